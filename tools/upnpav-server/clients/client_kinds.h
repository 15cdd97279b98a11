// The kind of each client, per request: the user's pins first, then the
// headers against the table, then what this address was last told to be.
// Safe to call from the front's threads at once.
//
// At start: load_client_table(settings.clients_table, ...), a ClientKinds on
// it, add_pin() for each of settings.client_pins (a bad one stops the start
// with its line).  Per request: classify() with the User-Agent,
// X-AV-Client-Info and FriendlyName.DLNA.ORG headers (and the registrar's
// DeviceID when there is one); the same User-Agent and X-AV-Client-Info
// still go to the library unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client_table.h"

namespace server {
namespace clients {

// The table shipped in the binary.
const std::string &builtin_table_text();

// The built-in table, then the user's file when `user_path` is not empty
// (its kinds override or extend the built-in ones; see ClientTable::parse).
bool load_client_table(const std::string &user_path, ClientTable *table, std::string *error);

// The MAC address (lower case) that the ARP table at `arp_path` (the
// kernel's /proc/net/arp) holds for an IPv4 address, or "" when it holds
// none that is complete.
std::string mac_from_arp(const std::string &arp_path, const std::string &ipv4);

// How a request's kind was found, for the --debug log.
enum class Found { kPinnedAddress, kPinnedMac, kHeaders, kRemembered, kGeneric };
const char *found_name(Found f);

// The --debug line for one request's choice: address, what it sent, kind,
// how found and the kind's flags.
std::string describe(const std::string &peer_ip, const ClientHeaders &headers, const ClientKind &kind, Found found);

// A client seen lately, for the status page and the log.
struct SeenClient {
    std::string address;
    std::string mac;         // when a MAC pin made us look
    std::string user_agent;  // the last one that told its kind
    std::string kind;        // kind id
    std::chrono::system_clock::time_point last;
};

class ClientKinds {
public:
    struct Options {
        size_t capacity = 256;                    // addresses remembered
        std::chrono::seconds max_age{3600};       // forgotten after this long unheard
        std::string arp_path = "/proc/net/arp";
        // The clock the age is measured with; tests give their own.
        std::function<std::chrono::steady_clock::time_point()> now;
    };

    explicit ClientKinds(ClientTable table);
    ClientKinds(ClientTable table, Options options);

    // Adds a user's pin ("ADDRESS,KIND", see parse_client_pin) given at
    // `where` (for example "server.conf:7"); false with "where: what" in
    // *error when it does not read or names no kind of the table.  An
    // address pin wins over a MAC pin; among pins of one sort the first
    // given wins.
    bool add_pin(const std::string &value, const std::string &where, std::string *error);

    // The kind of this request from `peer_ip`.  The reference stays valid as
    // long as this object.
    const ClientKind &classify(const ClientHeaders &headers, const std::string &peer_ip, Found *found = nullptr);

    // The clients remembered now, the most recent first.
    std::vector<SeenClient> recent() const;

    const ClientTable &table() const { return table_; }

private:
    struct Entry {
        std::string address, mac, user_agent;
        const ClientKind *kind = nullptr;  // null: seen, never identified
        std::chrono::steady_clock::time_point last;
        std::chrono::system_clock::time_point wall;
        bool mac_looked = false;
    };
    using Lru = std::list<Entry>;

    std::chrono::steady_clock::time_point now() const;
    const ClientKind *pinned(const std::string &ip, Entry *e, Found *found);

    const ClientTable table_;
    const Options options_;
    std::vector<ClientPin> pins_;
    bool mac_pins_ = false;
    mutable std::mutex mutex_;
    Lru lru_;  // the most recent first
    std::unordered_map<std::string, Lru::iterator> by_address_;
};

}  // namespace clients
}  // namespace server
