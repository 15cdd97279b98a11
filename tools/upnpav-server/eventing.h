// GENA events: SystemUpdateID and ContainerUpdateIDs of the
// ContentDirectory when the index changes, at most one every two seconds;
// the initial event of every subscription.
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

#include <upnp.h>

#include "media_index.h"

namespace server {

class Eventing {
public:
    using Clock = std::chrono::steady_clock;
    // `source_protocol_info` gives ConnectionManager's Source list.
    Eventing(UpnpDevice_Handle handle, std::string udn, std::function<std::string()> source_protocol_info,
             uint32_t system_update_id, Clock::duration interval = std::chrono::seconds(2));
    ~Eventing();

    // From the index's threads, after each committed batch.
    void changed(uint32_t system_update_id, const std::vector<ContainerUpdate> &updates);
    // A SUBSCRIBE libupnp has taken in: accepted with the current values.
    void subscribe(const UpnpSubscriptionRequest *request);
    void stop();

private:
    void run();
    void notify(uint32_t system_update_id, const std::string &container_update_ids);

    UpnpDevice_Handle handle_;
    std::string udn_;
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
