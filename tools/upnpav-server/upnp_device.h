// The device on libupnp: the stack started on the served address, the root
// device registered and announced, actions and subscriptions dispatched to
// the services, and byebye on the way out.
#pragma once

#include <memory>
#include <string>

#include "settings.h"

namespace server {

class MediaDevice {
public:
    // Opens the index, starts the stack and announces the device; null with
    // *error when any of it fails.
    static std::unique_ptr<MediaDevice> start(const Settings &settings, std::string *error);
    ~MediaDevice();  // stop()

    std::string address() const;
    unsigned port() const;
    std::string description_url() const;
    // Sends byebye, stops the stack, the events and the index.
    void stop();

    struct Impl;

private:
    explicit MediaDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace server
