// Tells systemd how the service is doing (Type=notify): nothing happens
// outside a service, or in a build without libsystemd.
#pragma once

#include <string>

namespace server {

// Once the server serves; status: one line for "systemctl status".
void notify_ready(const std::string &status);
// When it begins to stop.
void notify_stopping();

}  // namespace server
