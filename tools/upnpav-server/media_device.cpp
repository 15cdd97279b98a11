#include "media_device.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <libupnpav.h>

#include "actions.h"
#include "answer_cache.h"
#include "client_kinds.h"
#include "device.h"
#include "element_cache.h"
#include "eventing.h"
#include "log.h"
#include "media_index.h"
#include "views.h"
#include "net/gena.h"
#include "net/http.h"
#include "net/rules.h"
#include "net/soap.h"
#include "net/ssdp.h"
#include "picture_cache.h"
#include "status_page.h"
#include "url_target.h"
#include "web_service.h"

namespace server {

namespace {

// The element texts kept for Browse and Search: a whole tree of 10,000
// tracks for one kind of client is about this much.
constexpr size_t kElementCacheBytes = 16u << 20;

constexpr uint64_t kPictureCacheBytes = 64ull * 1024 * 1024;
constexpr int kAdvertisementSeconds = 1800;
constexpr char kServerHeader[] = "Linux/1 UPnP/1.0 upnpav-server/1";
// How long a stop waits for the front's handlers once the transfers were
// told to end.
constexpr auto kFrontStopWait = std::chrono::seconds(3);

const char kControlDir[] = "/upnpav/control/";
const char kEventDir[] = "/upnpav/event/";

struct Service {
    const char *name, *type, *id;
};
const Service kServices[] = {
    {"ContentDirectory", kContentDirectoryType, kContentDirectoryId},
    {"ConnectionManager", kConnectionManagerType, kConnectionManagerId},
    {"X_MS_MediaReceiverRegistrar", kRegistrarType, kRegistrarId},
};

const Service *service_named(const std::string &name) {
    for (const Service &s : kServices)
        if (name == s.name) return &s;
    return nullptr;
}

bool starts_with(const std::string &text, const char *prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// The first IPv4 address of an interface, as text; empty when it has none.
std::string interface_address(const std::string &name) {
    struct ifaddrs *list = nullptr;
    std::string out;
    if (getifaddrs(&list) != 0) return out;
    for (struct ifaddrs *i = list; i != nullptr && out.empty(); i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || name != i->ifa_name) continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text))
            out = text;
    }
    freeifaddrs(list);
    return out;
}

HttpAnswer soap_reply(int status, std::string body, std::shared_ptr<const std::string> shared = nullptr) {
    HttpAnswer a;
    a.status = status;
    a.text = std::move(body);
    a.shared = std::move(shared);
    a.header("Content-Type", kSoapContentType);
    // EXT has no value; the HTTP library takes no empty one, and a blank is
    // what any reader trims away.
    a.header("EXT", " ");
    return a;
}

HttpAnswer soap_fault_reply(int code) { return soap_reply(500, soap_fault(code, upnp_error_text(code))); }

}  // namespace

struct MediaDevice::Impl {
    Settings settings;
    std::string udn;
    // Before the index, which tells it the changes, and gone after it.
    StatusBoard board;
    StatusFacts facts;
    std::unique_ptr<MediaIndex> index;
    std::unique_ptr<views::ViewSource> views;
    std::unique_ptr<PictureCache> cache;
    std::unique_ptr<WebService> web;
    std::unique_ptr<Eventing> eventing;
    std::mutex eventing_mutex;  // the index may call before the events run
    std::unique_ptr<Gena> gena;
    std::unique_ptr<HttpFront> front;
    std::unique_ptr<Ssdp> ssdp;
    std::unique_ptr<clients::ClientKinds> kinds;
    ServiceContext context;
    media::ElementCache element_cache{kElementCacheBytes};
    std::unique_ptr<AnswerCache> answer_cache;
    std::string ip;
    unsigned port = 0;
    // The description as each sort of client is given it: [wmc + 2 * samsung].
    std::string descriptions[4];
    bool running = false;

    HttpAnswer handle(HttpRequest &request);
    const clients::ClientKind &classify(const HttpRequest &request, const std::string &device_id = std::string());
    HttpAnswer control(HttpRequest &request, const Service &service, const clients::ClientKind &kind);
    HttpAnswer subscription(HttpRequest &request, const Service &service);
};

// Every request tells the kind of its client, or is given the one its
// address was last known by: a media GET seldom says who asks.
const clients::ClientKind &MediaDevice::Impl::classify(const HttpRequest &request, const std::string &device_id) {
    clients::ClientHeaders h;
    h.user_agent = request.headers.get("User-Agent");
    h.client_info = request.headers.get("X-AV-Client-Info");
    h.friendly_name = request.headers.get("FriendlyName.DLNA.ORG");
    h.device_id = device_id;
    clients::Found found = clients::Found::kGeneric;
    const clients::ClientKind &kind = kinds->classify(h, request.peer, &found);
    if (log_debug_enabled())
        log_debug(request.method + " " + request.path + ": " + clients::describe(request.peer, h, kind, found));
    return kind;
}

HttpAnswer MediaDevice::Impl::handle(HttpRequest &request) {
    // A page of another site that a browser reaches through a name bound to
    // our address (DNS rebinding) names that site in Host.
    const std::string *host = request.headers.find("Host");
    if (host != nullptr && !host_names_us(*host, {ip}, port)) {
        log_debug("400 " + request.path + ": Host '" + *host + "' is not this server");
        return http_status(400);
    }
    std::string path = request.path.substr(0, request.path.find_first_of("?#"));
    const clients::ClientKind &kind = classify(request);
    board.heard(request.peer, request.headers.get("User-Agent"), kind.name, request.method, request.path);
    if (path == "/") {
        if (request.method != "GET" && request.method != "HEAD") {
            HttpAnswer refused = http_status(405);
            refused.header("Allow", "GET, HEAD");
            return refused;
        }
        HttpAnswer a;
        a.text = status_page(facts, *index, board);
        a.header("Content-Type", "text/html; charset=utf-8");
        a.header("Cache-Control", "no-store");
        a.header("X-Content-Type-Options", "nosniff");
        // Names and user agents are the page's hostile input: were one ever
        // written unescaped, nothing of it could run or load.
        a.header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
                 "frame-ancestors 'none'");
        return a;
    }
    if (path == "/description.xml") {
        if (request.method != "GET" && request.method != "HEAD") return http_status(405);
        HttpAnswer a;
        const std::string &description =
            descriptions[(kind.has(clients::kWmcModel) ? 1 : 0) + (kind.has(clients::kSamsungFeatures) ? 2 : 0)];
        a.static_body = description.data();
        a.static_size = description.size();
        a.header("Content-Type", kSoapContentType);
        return a;
    }
    if (starts_with(path, kControlDir)) {
        const Service *service = service_named(path.substr(sizeof kControlDir - 1));
        if (service == nullptr) return http_status(404);
        if (request.method != "POST") return http_status(405);
        return control(request, *service, kind);
    }
    if (starts_with(path, kEventDir)) {
        const Service *service = service_named(path.substr(sizeof kEventDir - 1));
        if (service == nullptr) return http_status(404);
        if (request.method != "SUBSCRIBE" && request.method != "UNSUBSCRIBE") return http_status(405);
        return subscription(request, *service);
    }
    return web->serve(request, &kind);
}

HttpAnswer MediaDevice::Impl::control(HttpRequest &request, const Service &service,
                                      const clients::ClientKind &kind) {
    SoapRequest soap;
    std::string why;
    if (!soap_read(request.body.data(), request.body.size(), &soap, &why)) {
        log_debug("400 " + request.path + ": the SOAP request is not read: " + why);
        return http_status(400);
    }
    std::string().swap(request.body);
    // SOAPACTION names the body's action, as "TYPE#ACTION", quoted as UPnP
    // writes it or not.
    std::string header_type, header_action;
    const std::string *header = request.headers.find("SOAPACTION");
    if (header == nullptr || !soap_action_header(*header, &header_type, &header_action)) {
        log_debug("400 " + request.path + ": no SOAPACTION naming the action");
        return http_status(400);
    }
    if (header_type != soap.service_type || header_action != soap.action || soap.service_type != service.type) {
        log_debug(soap.action + " refused with 401: SOAPACTION '" + *header + "' or the namespace '" +
                  soap.service_type + "' is not " + service.type + "#" + soap.action);
        return soap_fault_reply(401);
    }
    ActionCall call;
    call.request = &soap;
    call.reached_ip = request.local.empty() ? ip : request.local;
    if (const std::string *ua = request.headers.find("User-Agent")) {
        call.has_user_agent = true;
        call.user_agent = *ua;
    }
    if (const std::string *info = request.headers.find("X-AV-Client-Info")) {
        call.has_client_info = true;
        call.client_info = *info;
    }
    call.kind = &kind;
    // The registrar is told the client's device id: a kind may be known by it.
    std::string device_id;
    if (&service == &kServices[2] && action_argument(soap, "DeviceID", &device_id) && !device_id.empty())
        call.kind = &classify(request, device_id);
    ActionReply reply;
    try {
        if (&service == &kServices[0]) reply = content_directory_action(context, call);
        else if (&service == &kServices[1]) reply = connection_manager_action(context, call);
        else reply = registrar_action(call);
    } catch (const std::exception &e) {
        reply = refuse_action(soap, 501, e.what());
    }
    if (reply.error != 0) return soap_fault_reply(reply.error);
    return soap_reply(200, std::move(reply.body), std::move(reply.shared_body));
}

HttpAnswer MediaDevice::Impl::subscription(HttpRequest &request, const Service &service) {
    GenaRequest g;
    g.method = request.method;
    g.service = service.id;
    g.peer = request.peer;
    auto take = [&](const char *name, std::string *value, bool *present) {
        const std::string *v = request.headers.find(name);
        if (v != nullptr) *value = *v;
        if (present != nullptr) *present = v != nullptr;
    };
    take("CALLBACK", &g.callback, &g.callback_present);
    take("NT", &g.nt, &g.nt_present);
    take("SID", &g.sid, &g.sid_present);
    take("TIMEOUT", &g.timeout, nullptr);
    GenaAnswer answer = gena->handle(g);
    if (answer.status != 200) {
        log_debug(request.method + " " + request.path + " from " + request.peer + ": " +
                  std::to_string(answer.status));
        return http_status(answer.status);
    }
    HttpAnswer a;
    if (request.method == "SUBSCRIBE") {
        a.header("SID", answer.sid);
        a.header("TIMEOUT", "Second-" + std::to_string(answer.timeout_s));
        if (!g.sid_present) {
            log_debug("subscription " + answer.sid + " to " + service.id + " accepted");
            Gena *events = gena.get();
            std::string sid = answer.sid;
            a.sent = [events, sid] { events->response_sent(sid); };
        }
    }
    return a;
}

MediaDevice::MediaDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaDevice::~MediaDevice() { stop(); }

std::unique_ptr<MediaDevice> MediaDevice::start(const Settings &settings, std::string *error) {
    auto impl = std::make_unique<Impl>();
    Impl *d = impl.get();
    d->settings = settings;
    if (!load_or_make_udn(settings.state_dir, &d->udn, error)) return nullptr;

    // The served address: given, the interface's, or loopback.
    if (!settings.address.empty()) {
        d->ip = settings.address;
    } else if (!settings.interface.empty()) {
        // An interface just brought up may get its address a moment later.
        for (int attempt = 0; d->ip.empty() && attempt <= 10; ++attempt) {
            d->ip = interface_address(settings.interface);
            if (d->ip.empty() && attempt < 10) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (d->ip.empty()) {
            *error = "the interface " + settings.interface + " has no IPv4 address";
            return nullptr;
        }
    } else {
        d->ip = "127.0.0.1";
    }

    // The client kinds first: a pin that names no kind stops the start
    // before anything is opened.
    clients::ClientTable table;
    if (!clients::load_client_table(settings.clients_table, &table, error)) return nullptr;
    d->kinds = std::make_unique<clients::ClientKinds>(std::move(table));
    for (const Settings::ClientPin &pin : settings.client_pins)
        if (!d->kinds->add_pin(pin.value, pin.where, error)) return nullptr;

    MediaIndex::Options options;
    options.db_path = settings.db;
    options.folders = settings.folders;
    options.log = [](const std::string &line) { log_info(line); };
    bool full = settings.full_tree;
    options.on_change = [d, full](uint32_t id, const std::vector<ContainerUpdate> &updates) {
        std::vector<ContainerUpdate> named = full ? views::full_tree_updates(updates) : views::folder_tree_updates(updates);
        std::lock_guard<std::mutex> hold(d->eventing_mutex);
        if (d->eventing) d->eventing->changed(id, named);
    };
    options.on_files = [d](const std::vector<FileChange> &changes) { d->board.files_changed(changes); };
    d->index = MediaIndex::open(options, error);
    if (!d->index) return nullptr;
    d->views = views::ViewSource::open(*d->index, settings.db, error);
    if (!d->views) return nullptr;
    d->cache = std::make_unique<PictureCache>(settings.state_dir + "/pictures", kPictureCacheBytes);
    d->web = std::make_unique<WebService>(*d->index, *d->cache, settings.folders);

    Gena::Options gena_options;
    gena_options.user_agent = kServerHeader;
    gena_options.log = [](const std::string &line) { log_debug(line); };
    d->gena = std::make_unique<Gena>(gena_options, [d](const std::string &service) {
        std::lock_guard<std::mutex> hold(d->eventing_mutex);
        return d->eventing ? d->eventing->initial_state(service) : GenaProperties();
    });
    {
        std::lock_guard<std::mutex> hold(d->eventing_mutex);
        MediaIndex *index = d->index.get();
        Gena *gena = d->gena.get();
        d->eventing = std::make_unique<Eventing>(
            [gena](const std::string &service, const GenaProperties &p) { gena->notify(service, p); },
            [index] { return source_protocol_info(*index); }, index->system_update_id());
    }

    d->facts.name = settings.name;
    d->facts.version = LIBUPNPAV_VERSION_STRING;
    d->facts.interface = settings.interface;
    d->facts.address = d->ip;
    // As the index names its files: real paths.
    for (MediaFolder f : settings.folders) {
        char real[PATH_MAX];
        if (::realpath(f.path.c_str(), real) != nullptr) f.path = real;
        d->facts.folders.push_back(f);
    }

    HttpFront::Options front;
    front.address = d->ip;
    front.port = settings.port;
    front.server = kServerHeader;
    // Each connection costs a thread and a descriptor: as many as the
    // descriptors allow, with room left for the index, the files being sent
    // and the events.  One address holds at most a few dozen of them.
    struct rlimit files {};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 2 * 1024)
        front.connection_limit = files.rlim_cur > 256 ? static_cast<unsigned>(files.rlim_cur / 2) : 64;
    front.per_ip_limit = 64;
    front.per_ip_busy = 48;
    front.busy_limit = std::max(16u, front.connection_limit / 4);
    // Handlers parse one SOAP envelope and run SQLite: every server test
    // passes with 64 KiB (not with 40), so half a megabyte leaves eight
    // times that, and a thousand threads stay small.  The sanitizers' frames
    // are several times bigger: theirs is the system's.
#if defined(__SANITIZE_ADDRESS__)
    front.thread_stack = 0;
#else
    front.thread_stack = 512 * 1024;
#endif
    front.log = [](const std::string &line) { log_info(line); };
    d->front = HttpFront::start(front, [d](HttpRequest &r) { return d->handle(r); }, error);
    if (!d->front) return nullptr;
    d->port = d->front->port();
    d->facts.port = d->port;
    d->running = true;
    d->context.index = d->index.get();
    d->context.views = d->views.get();
    d->context.tree = full ? d->context.views : d->index.get();
    d->context.port = std::to_string(d->port);
    d->context.max_count = settings.max_count;
    for (int i = 0; i < 4; ++i) {
        DescriptionExtras extras;
        extras.wmc_model = (i & 1) != 0;
        extras.samsung_cap = (i & 2) != 0;
        d->descriptions[i] = device_description(settings.name, d->udn,
                                                "http://" + d->ip + ":" + std::to_string(d->port) + "/", extras);
    }
    d->context.element_cache = &d->element_cache;
    AnswerCache::Options answers;
    answers.max_bytes = settings.answer_cache_bytes;
    d->answer_cache = std::make_unique<AnswerCache>(answers);
    d->context.answer_cache = d->answer_cache.get();

    d->index->start();
    SsdpConfig ssdp;
    ssdp.address = d->ip;
    ssdp.interface = settings.interface;
    ssdp.location = "http://" + d->ip + ":" + std::to_string(d->port) + "/description.xml";
    ssdp.udn = "uuid:" + d->udn;
    ssdp.device_type = "urn:schemas-upnp-org:device:MediaServer:1";
    for (const Service &s : kServices) ssdp.service_types.push_back(s.type);
    ssdp.server = kServerHeader;
    ssdp.max_age = kAdvertisementSeconds;
    ssdp.log = [](const std::string &line) { log_debug(line); };
    d->ssdp = Ssdp::start(ssdp, error);
    if (!d->ssdp) {
        MediaDevice stopping(std::move(impl));
        return nullptr;
    }
    if (!media::open_beneath_has_openat2())
        log_info("this kernel has no openat2: media files are opened by their checked real path, "
                 "with O_NOFOLLOW");
    log_info("serving " + d->ip + (settings.interface.empty() ? "" : " on " + settings.interface) + "; UDN uuid:" +
             d->udn + "; state in " + settings.state_dir + ", index " + settings.db);
    return std::unique_ptr<MediaDevice>(new MediaDevice(std::move(impl)));
}

std::string MediaDevice::address() const { return impl_->ip; }
unsigned MediaDevice::port() const { return impl_->port; }
std::string MediaDevice::description_url() const {
    return "http://" + impl_->ip + ":" + std::to_string(impl_->port) + "/description.xml";
}

void MediaDevice::stop() {
    Impl *d = impl_.get();
    if (d == nullptr || !d->running) return;
    d->running = false;
    // Byebye first, while everything still answers.
    if (d->ssdp) d->ssdp->stop();
    {
        std::lock_guard<std::mutex> hold(d->eventing_mutex);
        if (d->eventing) d->eventing->stop();
    }
    d->gena->stop();
    d->web->stop();
    if (!d->front->stop(kFrontStopWait)) {
        // A handler still runs: what it may touch stays as it is, and the
        // process goes on to exit without it.
        d->front.release();
        impl_.release();
        return;
    }
    d->front.reset();
    d->index->stop();
    std::lock_guard<std::mutex> hold(d->eventing_mutex);
    d->eventing.reset();
}

}  // namespace server
