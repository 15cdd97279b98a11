// The evented variables: SystemUpdateID and ContainerUpdateIDs of the
// ContentDirectory when the index changes, at most one event every two
// seconds, and every service's values for a subscription's initial event.
// What is sent, and to whom, is GENA's (net/gena.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_index.h"
#include "net/gena.h"

namespace server {

class Eventing {
public:
    using Clock = std::chrono::steady_clock;
    using Send = std::function<void(const std::string &service, const GenaProperties &properties)>;
    // `source_protocol_info` gives ConnectionManager's Source list; `send`
    // queues an event to a service's subscribers.
    Eventing(Send send, std::function<std::string()> source_protocol_info, uint32_t system_update_id,
             Clock::duration interval = std::chrono::seconds(2));
    ~Eventing();

    // From the index's threads, after each committed batch.
    void changed(uint32_t system_update_id, const std::vector<ContainerUpdate> &updates);
    // A service's current values, for the initial event; none for another service.
    GenaProperties initial_state(const std::string &service);
    void stop();

private:
    void run();

    Send send_;
    std::function<std::string()> source_protocol_info_;
    Clock::duration interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool pending_ = false;
    uint32_t system_update_id_;
    std::map<std::string, uint32_t> containers_;  // changed since the last event
    bool overflow_ = false;  // too many of them: none is listed
    Clock::time_point last_sent_;
    std::thread thread_;
};

}  // namespace server
