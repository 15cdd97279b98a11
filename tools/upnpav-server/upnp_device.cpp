#include "upnp_device.h"

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include <upnp.h>
#include <upnptools.h>

#include <libupnpav.h>

#include "actions.h"
#include "device.h"
#include "eventing.h"
#include "ixml_print.h"
#include "log.h"
#include "media_index.h"
#include "network_guard.h"
#include "picture_cache.h"
#include "web_service.h"

namespace server {

namespace {

// SOAP requests larger than this are refused by the stack.
constexpr size_t kMaxRequestBody = 64 * 1024;
constexpr uint64_t kPictureCacheBytes = 64ull * 1024 * 1024;
constexpr int kAdvertisementSeconds = 1800;
// How long a stop waits for the stack's threads after the transfers were
// told to end.
constexpr auto kStackStopWait = std::chrono::seconds(3);

// UpnpFinish waits for every sending thread, and one writing to a client
// that no longer reads (a paused renderer) waits for as long as the client
// does: past the wait the process goes on to exit without it.
void finish_stack() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([done] {
        UpnpFinish();
        done->set_value();
    }).detach();
    if (finished.wait_for(kStackStopWait) != std::future_status::ready)
        log_info("a client still holds a transfer: stopping without waiting for it");
}

}  // namespace

struct MediaDevice::Impl {
    Settings settings;
    std::string udn;
    std::unique_ptr<MediaIndex> index;
    std::unique_ptr<PictureCache> cache;
    std::unique_ptr<Eventing> eventing;
    std::mutex eventing_mutex;  // the index may call before the device is registered
    ServiceContext context;
    UpnpDevice_Handle handle = -1;
    bool stack_up = false;
    std::string ip;
    unsigned port = 0;

    static int callback(Upnp_EventType type, const void *event, void *cookie);
    void action(UpnpActionRequest *request);
};

int MediaDevice::Impl::callback(Upnp_EventType type, const void *event, void *cookie) {
    Impl *self = static_cast<Impl *>(cookie);
    switch (type) {
    case UPNP_CONTROL_ACTION_REQUEST:
        self->action(static_cast<UpnpActionRequest *>(const_cast<void *>(event)));
        break;
    case UPNP_EVENT_SUBSCRIPTION_REQUEST: {
        std::lock_guard<std::mutex> hold(self->eventing_mutex);
        if (self->eventing) self->eventing->subscribe(static_cast<const UpnpSubscriptionRequest *>(event));
        break;
    }
    case UPNP_CONTROL_GET_VAR_REQUEST: {
        // QueryStateVariable is deprecated; nothing is answered through it.
        auto *req = static_cast<UpnpStateVarRequest *>(const_cast<void *>(event));
        UpnpStateVarRequest_set_ErrCode(req, 404);
        UpnpStateVarRequest_strcpy_ErrStr(req, "Invalid Var");
        break;
    }
    default: break;
    }
    return 0;
}

void MediaDevice::Impl::action(UpnpActionRequest *request) {
    const char *service = UpnpActionRequest_get_ServiceID_cstr(request);
    ixml_print_verbatim(nullptr, nullptr);  // nothing left of an earlier action on this thread
    try {
        if (strcmp(service, kContentDirectoryId) == 0) content_directory_action(context, request);
        else if (strcmp(service, kConnectionManagerId) == 0) connection_manager_action(context, request);
        else if (strcmp(service, kRegistrarId) == 0) registrar_action(request);
        else refuse_action(request, 401, std::string("no service ") + service);
    } catch (const std::exception &e) {
        // Nothing may escape into the stack's C code.
        refuse_action(request, 501, e.what());
    }
}

MediaDevice::MediaDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaDevice::~MediaDevice() { stop(); }

std::unique_ptr<MediaDevice> MediaDevice::start(const Settings &settings, std::string *error) {
    auto impl = std::make_unique<Impl>();
    Impl *d = impl.get();
    d->settings = settings;
    if (!load_or_make_udn(settings.state_dir, &d->udn, error)) return nullptr;

    MediaIndex::Options options;
    options.db_path = settings.db;
    options.folders = settings.folders;
    options.log = [](const std::string &line) { log_info(line); };
    options.on_change = [d](uint32_t id, const std::vector<ContainerUpdate> &updates) {
        std::lock_guard<std::mutex> hold(d->eventing_mutex);
        if (d->eventing) d->eventing->changed(id, updates);
    };
    d->index = MediaIndex::open(options, error);
    if (!d->index) return nullptr;
    d->cache = std::make_unique<PictureCache>(settings.state_dir + "/pictures", kPictureCacheBytes);

    // Only the served network may be reached from here on (network_guard.h).
    std::string served;
    if (!network_guard_arm(settings.interface, settings.address.empty() && settings.interface.empty()
                                                   ? std::string("127.0.0.1")
                                                   : settings.address,
                           &served, error))
        return nullptr;

    int rc;
    if (settings.interface.empty()) {
        rc = UpnpInit(settings.address.empty() ? "127.0.0.1" : settings.address.c_str(),
                      static_cast<unsigned short>(settings.port));
    } else {
        // libupnp binds the interface's IPv6 link-local address, which cannot
        // be bound while it is still tentative (for a second or two after the
        // link comes up): a few more tries.
        for (int attempt = 0;; ++attempt) {
            rc = UpnpInit2(settings.interface.c_str(), static_cast<unsigned short>(settings.port));
            if (rc != UPNP_E_SOCKET_BIND || attempt == 10) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }
    if (rc != UPNP_E_SUCCESS) {
        *error = std::string("the UPnP stack did not start: ") + UpnpGetErrorMessage(rc) + " (" +
                 std::to_string(rc) + ")";
        return nullptr;
    }
    d->stack_up = true;
    d->ip = UpnpGetServerIpAddress() ? UpnpGetServerIpAddress() : "";
    d->port = UpnpGetServerPort();
    UpnpSetMaxContentLength(kMaxRequestBody);
    // Without a root folder libupnp answers every other path with 500: an
    // empty one of ours makes that 404.
    std::string www = settings.state_dir + "/www";
    if (!make_state_dir(www, error) || UpnpSetWebServerRootDir(www.c_str()) != UPNP_E_SUCCESS ||
        UpnpEnableWebserver(1) != UPNP_E_SUCCESS || !web_service_start(d->index.get(), d->cache.get(), error)) {
        if (error->empty()) *error = "the web server did not start";
        UpnpFinish();
        d->stack_up = false;
        return nullptr;
    }
    d->context.index = d->index.get();
    d->context.port = std::to_string(d->port);
    d->context.fallback_ip = d->ip;
    d->context.max_count = settings.max_count;

    std::string description = device_description(settings.name, d->udn);
    rc = UpnpRegisterRootDevice2(UPNPREG_BUF_DESC, description.c_str(), description.size(), 1, Impl::callback, d,
                                 &d->handle);
    if (rc != UPNP_E_SUCCESS) {
        *error = std::string("the device could not be registered: ") + UpnpGetErrorMessage(rc);
        UpnpFinish();
        d->stack_up = false;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> hold(d->eventing_mutex);
        MediaIndex *index = d->index.get();
        d->eventing = std::make_unique<Eventing>(
            d->handle, d->udn, [index] { return source_protocol_info(*index); }, index->system_update_id());
    }
    d->index->start();
    rc = UpnpSendAdvertisement(d->handle, kAdvertisementSeconds);
    if (rc != UPNP_E_SUCCESS) log_info(std::string("the first announcement failed: ") + UpnpGetErrorMessage(rc));
    if (!ixml_printer_is_ours()) log_info("libupnp prints the answers with libixml's printer: the same bytes, slower");
    log_info("serving " + served + "; UDN uuid:" + d->udn + "; state in " + settings.state_dir + ", index " +
             settings.db);
    return std::unique_ptr<MediaDevice>(new MediaDevice(std::move(impl)));
}

std::string MediaDevice::address() const { return impl_->ip; }
unsigned MediaDevice::port() const { return impl_->port; }
std::string MediaDevice::description_url() const {
    return "http://" + impl_->ip + ":" + std::to_string(impl_->port) + "/description.xml";
}

void MediaDevice::stop() {
    Impl *d = impl_.get();
    if (d == nullptr || !d->stack_up) return;
    {
        std::lock_guard<std::mutex> hold(d->eventing_mutex);
        if (d->eventing) d->eventing->stop();
    }
    // Byebye, while the stack still runs.
    if (d->handle >= 0) UpnpUnRegisterRootDevice(d->handle);
    web_service_stop();
    finish_stack();
    d->stack_up = false;
    d->index->stop();
    std::lock_guard<std::mutex> hold(d->eventing_mutex);
    d->eventing.reset();
}

}  // namespace server
