// What this process sends stays inside the served network.  Only libupnp
// opens connections and sends datagrams here: GENA connects to the callback
// URL of a SUBSCRIBE, and libupnp 1.8.4 neither checks that URL nor tells us
// it (CVE-2020-12695, "CallStranger"); SSDP answers an M-SEARCH to whoever
// sent it.  So connect() and sendto() themselves refuse every address
// outside the served interface's subnets (loopback alone when the server
// serves loopback), and bind() keeps the stack's wildcard sockets on the
// served interface.
#pragma once

#include <string>

namespace server {

// From now on connect() reaches only the networks of the interface that has
// `address`, or of the interface `interface`.  False when neither is found.
bool network_guard_arm(const std::string &interface, const std::string &address, std::string *described,
                       std::string *error);

}  // namespace server
