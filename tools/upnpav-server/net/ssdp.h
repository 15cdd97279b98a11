// SSDP of our own: the device announced (alive at start and well before
// max-age runs out, byebye at stop) and M-SEARCH answered, on sockets bound
// to the served interface alone.  Answers go only to senders inside the
// served networks, after a random delay within MX (capped), and are
// rate-limited; a malformed datagram is ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server {

// One datagram as read.  Header names are matched without regard to case;
// the values are as sent, without surrounding blanks.
struct SsdpMessage {
    enum Kind { MSearch, Notify, Response };
    Kind kind = MSearch;
    std::string host, man, st, nt, nts, usn, location;
    int mx = -1;  // -1 when absent or not a number
};

// False for anything that is not a well-formed SSDP request or answer
// (start line, CRLF-terminated headers, the blank line), bounded in work
// by the datagram's size.
bool ssdp_parse(const char *data, size_t size, SsdpMessage *out);

struct SsdpConfig {
    std::string address;    // the served IPv4 address (127.0.0.1 on loopback)
    std::string interface;  // its interface's name; empty: the one that holds `address`
    std::string location;   // http://ADDRESS:PORT/description.xml
    std::string udn;        // "uuid:..."
    std::string device_type;                 // urn:schemas-upnp-org:device:MediaServer:1
    std::vector<std::string> service_types;  // urn:schemas-upnp-org:service:ContentDirectory:1, ...
    std::string server;     // the SERVER header: "OS/version UPnP/1.0 product/version"
    int max_age = 1800;
    std::function<void(const std::string &)> log;  // may be empty
};

class Ssdp {
public:
    // Opens the sockets and sends the first alive set; null with *error when
    // the served interface cannot be used.
    static std::unique_ptr<Ssdp> start(const SsdpConfig &config, std::string *error);
    ~Ssdp();  // stop()
    // Sends byebye for every announced target and closes the sockets; idempotent.
    void stop();

    struct Impl;

private:
    explicit Ssdp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace server
