// The device: the index, the HTTP front on the served address, SSDP and
// GENA of our own, and the services the front's requests go to.
#pragma once

#include <memory>
#include <string>

#include "settings.h"

namespace server {

class MediaDevice {
public:
    // Opens the index, starts the front and announces the device; null with
    // *error when any of it fails.
    static std::unique_ptr<MediaDevice> start(const Settings &settings, std::string *error);
    ~MediaDevice();  // stop()

    std::string address() const;
    unsigned port() const;
    std::string description_url() const;
    // Sends byebye, ends the transfers, stops the front, the events and the index.
    void stop();

    struct Impl;

private:
    explicit MediaDevice(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace server
