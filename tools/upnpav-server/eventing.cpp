#include "eventing.h"

#include <cstring>

#include "device.h"
#include "log.h"

namespace server {

namespace {

// A flood of changes is told by SystemUpdateID alone past this many
// containers: clients then browse again anyway.
constexpr size_t kMaxContainers = 256;

// ContainerUpdateIDs is a comma-separated list: a comma or backslash of an
// id (from a file name) is escaped so that clients split it where we meant.
void append_csv(std::string *out, const std::string &value) {
    for (char c : value) {
        if (c == ',' || c == '\\') *out += '\\';
        *out += c;
    }
}

}  // namespace

Eventing::Eventing(UpnpDevice_Handle handle, std::string udn, std::function<std::string()> source_protocol_info,
                   uint32_t system_update_id, Clock::duration interval)
    : handle_(handle),
      udn_("uuid:" + udn),
      source_protocol_info_(std::move(source_protocol_info)),
      interval_(interval),
      system_update_id_(system_update_id),
      last_sent_(Clock::now() - interval) {
    thread_ = std::thread([this] { run(); });
}

Eventing::~Eventing() { stop(); }

void Eventing::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Eventing::changed(uint32_t system_update_id, const std::vector<ContainerUpdate> &updates) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        system_update_id_ = system_update_id;
        for (const ContainerUpdate &u : updates) {
            if (overflow_) break;
            if (containers_.size() >= kMaxContainers && containers_.count(u.id) == 0) {
                // A partial list would tell clients the others are unchanged.
                overflow_ = true;
                containers_.clear();
                break;
            }
            containers_[u.id] = u.update_id;
        }
        pending_ = true;
    }
    wake_.notify_all();
}

void Eventing::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!pending_) {
            wake_.wait(lock);
            continue;
        }
        Clock::time_point due = last_sent_ + interval_;
        if (Clock::now() < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        uint32_t id = system_update_id_;
        std::string containers;
        for (const auto &c : containers_) {
            if (!containers.empty()) containers += ",";
            append_csv(&containers, c.first);
            containers += "," + std::to_string(c.second);
        }
        containers_.clear();
        overflow_ = false;
        pending_ = false;
        last_sent_ = Clock::now();
        lock.unlock();
        notify(id, containers);
        lock.lock();
    }
}

void Eventing::notify(uint32_t system_update_id, const std::string &container_update_ids) {
    std::string id = std::to_string(system_update_id);
    const char *names[] = {"SystemUpdateID", "ContainerUpdateIDs"};
    const char *values[] = {id.c_str(), container_update_ids.c_str()};
    int rc = UpnpNotify(handle_, udn_.c_str(), kContentDirectoryId, names, values, 2);
    log_debug("event SystemUpdateID " + id + " ContainerUpdateIDs '" + container_update_ids + "': " +
              (rc == UPNP_E_SUCCESS ? "sent" : "failed (" + std::to_string(rc) + ")"));
}

void Eventing::subscribe(const UpnpSubscriptionRequest *request) {
    const char *service = UpnpSubscriptionRequest_get_ServiceId_cstr(request);
    const char *sid = UpnpSubscriptionRequest_get_SID_cstr(request);
    std::vector<std::string> names, values;
    if (strcmp(service, kContentDirectoryId) == 0) {
        std::lock_guard<std::mutex> hold(mutex_);
        names = {"SystemUpdateID", "ContainerUpdateIDs"};
        values = {std::to_string(system_update_id_), ""};
    } else if (strcmp(service, kConnectionManagerId) == 0) {
        names = {"SourceProtocolInfo", "SinkProtocolInfo", "CurrentConnectionIDs"};
        values = {source_protocol_info_(), "", "0"};
    } else if (strcmp(service, kRegistrarId) == 0) {
        names = {"AuthorizationGrantedUpdateID", "AuthorizationDeniedUpdateID", "ValidationSucceededUpdateID",
                 "ValidationRevokedUpdateID"};
        values = {"0", "0", "0", "0"};
    } else {
        return;
    }
    std::vector<const char *> n, v;
    for (size_t i = 0; i < names.size(); ++i) {
        n.push_back(names[i].c_str());
        v.push_back(values[i].c_str());
    }
    int rc = UpnpAcceptSubscription(handle_, udn_.c_str(), service, n.data(), v.data(), static_cast<int>(n.size()),
                                    sid);
    log_debug(std::string("subscription ") + sid + " to " + service +
              (rc == UPNP_E_SUCCESS ? " accepted" : " not accepted (" + std::to_string(rc) + ")"));
}

}  // namespace server
