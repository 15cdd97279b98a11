/*
 * Collects index changes and sends them as ContentDirectory events from a thread of its own,
 * spaced by a minimum interval. changed() records the newest id and the changed containers under
 * the mutex and wakes run(), which waits out the interval, empties the record and calls the send
 * callback with the lock released. Changes that arrive meanwhile merge into the next event, so a
 * burst costs one event. stop() ends and joins the thread, and the destructor calls it.
 */
#include "eventing.h"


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

// last_sent_ starts one interval in the past, so the first change goes out without a wait. The
// thread starts in the body, once every member it reads is set.
Eventing::Eventing(Send send, std::function<std::string()> source_protocol_info, uint32_t system_update_id,
                   Clock::duration interval)
    : send_(std::move(send)),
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
            // A container changed twice before an event keeps one entry, with the later update id.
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
            // A wake-up here goes back to the checks above: stop() cuts the wait short, while a
            // further change joins this event.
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
        // send_ runs unlocked so that changed() and initial_state() need not wait for it. What
        // comes in meanwhile sets pending_ again and is sent in a later round.
        lock.unlock();
        log_debug("event SystemUpdateID " + std::to_string(id) + " ContainerUpdateIDs '" + containers + "'");
        send_(kContentDirectoryId, {{"SystemUpdateID", std::to_string(id)}, {"ContainerUpdateIDs", containers}});
        lock.lock();
    }
}

GenaProperties Eventing::initial_state(const std::string &service) {
    if (service == kContentDirectoryId) {
        std::lock_guard<std::mutex> hold(mutex_);
        return {{"SystemUpdateID", std::to_string(system_update_id_)}, {"ContainerUpdateIDs", ""}};
    }
    if (service == kConnectionManagerId)
        return {{"SourceProtocolInfo", source_protocol_info_()}, {"SinkProtocolInfo", ""}, {"CurrentConnectionIDs", "0"}};
    if (service == kRegistrarId)
        return {{"AuthorizationGrantedUpdateID", "0"}, {"AuthorizationDeniedUpdateID", "0"},
                {"ValidationSucceededUpdateID", "0"}, {"ValidationRevokedUpdateID", "0"}};
    return {};
}

}  // namespace server
