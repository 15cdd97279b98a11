/*
 * Picks a client kind for each request and remembers it by the peer's address. The table is loaded
 * first, from the shipped text and then the user's file, and moved into a ClientKinds, where it
 * stays constant; pins are checked against it as they are added. classify() tries the pins, then
 * the headers, then what the address was last given, and falls back to the generic kind.
 * Remembered addresses sit in a list ordered by last use, with a map from address to list node;
 * the two must change together, under the one mutex that also covers the pins.
 */
#include "client_kinds.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "builtin_table.h"

namespace server {
namespace clients {

namespace {

// A client sends what it likes; the memory keeps a bounded part of it.
const size_t kMaxUserAgent = 256;

std::string read_file(const std::string &path, bool *ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::ostringstream s;
    if (*ok) s << in.rdbuf();
    return s.str();
}

bool identifies(const ClientHeaders &h) {
    return !h.user_agent.empty() || !h.client_info.empty() || !h.friendly_name.empty() || !h.device_id.empty();
}

}  // namespace

const std::string &builtin_table_text() {
    // Built once, on the first call; the language lets only one thread run this initialiser. The
    // files are joined with nothing between them, so one without a final newline would run its
    // last line into the next file's first.
    static const std::string text = [] {
        std::string t;
        for (unsigned i = 0; i < kClientTableFileCount; ++i)
            t.append(reinterpret_cast<const char *>(kClientTableFiles[i].data), kClientTableFiles[i].size);
        return t;
    }();
    return text;
}

bool load_client_table(const std::string &user_path, ClientTable *table, std::string *error) {
    // Parsing fills a local table, so a failure in either text leaves *table as it was. The
    // built-in text goes first because a later parse() replaces or precedes the kinds already
    // there.
    ClientTable t;
    if (!t.parse(builtin_table_text(), "clients.table", error)) return false;
    if (!user_path.empty()) {
        bool ok = false;
        std::string text = read_file(user_path, &ok);
        if (!ok) {
            *error = "cannot read the client table " + user_path;
            return false;
        }
        if (!t.parse(text, user_path, error)) return false;
    }
    *table = std::move(t);
    return true;
}

std::string mac_from_arp(const std::string &arp_path, const std::string &ipv4) {
    std::ifstream in(arp_path);
    std::string line;
    std::getline(in, line);  // the column titles
    // IP address  HW type  Flags  HW address  Mask  Device
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string ip, type, flags, mac;
        if (!(f >> ip >> type >> flags >> mac) || ip != ipv4) continue;
        // Flags 0x0: the kernel is still asking, the address is not known.
        if (flags == "0x0") continue;
        // normal_mac() also lower-cases, which lets pinned() compare the result to a pin with ==.
        std::string m = normal_mac(mac);
        if (!m.empty() && m != "00:00:00:00:00:00") return m;
    }
    return "";
}

const char *found_name(Found f) {
    switch (f) {
    case Found::kPinnedAddress: return "pinned by address";
    case Found::kPinnedMac: return "pinned by MAC";
    case Found::kHeaders: return "by its headers";
    case Found::kRemembered: return "remembered for its address";
    case Found::kGeneric: break;
    }
    return "not identified";
}

std::string describe(const std::string &peer_ip, const ClientHeaders &headers, const ClientKind &kind, Found found) {
    std::string out = "client " + peer_ip;
    auto add = [&out](const char *what, const std::string &value) {
        if (!value.empty()) out += std::string(" ") + what + " \"" + value.substr(0, kMaxUserAgent) + "\"";
    };
    add("user agent", headers.user_agent);
    add("client info", headers.client_info);
    add("friendly name", headers.friendly_name);
    add("device id", headers.device_id);
    out += ": " + kind.id + " (" + found_name(found) + ")";
    std::string flags = quirk_names(kind.quirks);
    if (!flags.empty()) out += ", " + flags;
    return out;
}

ClientKinds::ClientKinds(ClientTable table) : ClientKinds(std::move(table), Options()) {}

ClientKinds::ClientKinds(ClientTable table, Options options) : table_(std::move(table)), options_(std::move(options)) {}

std::chrono::steady_clock::time_point ClientKinds::now() const {
    return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

// Nothing is stored until the pin has parsed and its kind is found. As table_ is const, the later
// find() in pinned() then finds that kind too.
bool ClientKinds::add_pin(const std::string &value, const std::string &where, std::string *error) {
    ClientPin pin;
    pin.where = where;
    std::string why;
    if (!parse_client_pin(value, &pin, &why)) {
        *error = where + ": " + why;
        return false;
    }
    if (table_.find(pin.kind) == nullptr) {
        *error = where + ": no client kind '" + pin.kind + "' in the table";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pins_.push_back(pin);
    mac_pins_ |= !pin.mac.empty();
    return true;
}

// The caller holds mutex_, as this reads pins_ and writes to the entry. The pins are walked twice
// so that an address pin wins even over a MAC pin added before it. *found is set only on a match.
const ClientKind *ClientKinds::pinned(const std::string &ip, Entry *e, Found *found) {
    for (const auto &p : pins_) {
        if (p.ip == ip) {
            *found = Found::kPinnedAddress;
            return table_.find(p.kind);
        }
    }
    if (!mac_pins_) return nullptr;
    // The ARP table is read once per remembered address, not per request.
    if (!e->mac_looked) {
        e->mac = mac_from_arp(options_.arp_path, ip);
        // Set for an empty answer too: the ARP table is read again for this address only after its
        // entry has been dropped and made anew.
        e->mac_looked = true;
    }
    if (e->mac.empty()) return nullptr;
    for (const auto &p : pins_) {
        if (!p.mac.empty() && p.mac == e->mac) {
            *found = Found::kPinnedMac;
            return table_.find(p.kind);
        }
    }
    return nullptr;
}

const ClientKind &ClientKinds::classify(const ClientHeaders &headers, const std::string &peer_ip, Found *found) {
    Found how = Found::kGeneric;
    // The table does not change: match it before taking the lock.
    const ClientKind *by_headers = identifies(headers) ? table_.match(headers) : nullptr;

    std::lock_guard<std::mutex> lock(mutex_);
    auto t = now();
    auto it = by_address_.find(peer_ip);
    // An expired entry goes as a whole, with its kind and MAC. With the default of 3600 s, an
    // address last heard 3601 s ago starts afresh, while one at exactly 3600 s is kept.
    if (it != by_address_.end() && t - it->second->last > options_.max_age) {
        lru_.erase(it->second);
        by_address_.erase(it);
        it = by_address_.end();
    }
    if (it == by_address_.end()) {
        Entry fresh;
        fresh.address = peer_ip;
        lru_.push_front(std::move(fresh));
        it = by_address_.emplace(peer_ip, lru_.begin()).first;
    } else if (it->second != lru_.begin()) {
        // splice() moves the node without copying it, so the iterator held in by_address_ stays
        // valid. Either way the current entry is now at the front.
        lru_.splice(lru_.begin(), lru_, it->second);
    }
    Entry &e = lru_.front();

    const ClientKind *kind = pinned(peer_ip, &e, &how);
    if (kind == nullptr && by_headers != nullptr) {
        kind = by_headers;
        how = Found::kHeaders;
    }
    if (kind != nullptr) {
        e.kind = kind;
        if (!headers.user_agent.empty()) e.user_agent = headers.user_agent.substr(0, kMaxUserAgent);
    } else if (e.kind != nullptr) {
        // A TV's GET carries no header, or another one than its SOAP requests.
        kind = e.kind;
        how = Found::kRemembered;
    } else {
        kind = &table_.generic();
        // With no kind known, the first user agent seen is kept; a later request that is pinned or
        // matched overwrites it.
        if (e.user_agent.empty()) e.user_agent = headers.user_agent.substr(0, kMaxUserAgent);
    }
    e.last = t;
    e.wall = std::chrono::system_clock::now();

    // The current entry is at the front and the size never drops below one, so e is not evicted
    // even with a capacity of 0. The map goes first because its key is read from the node.
    while (lru_.size() > options_.capacity && lru_.size() > 1) {
        by_address_.erase(lru_.back().address);
        lru_.pop_back();
    }
    if (found != nullptr) *found = how;
    return *kind;
}

std::vector<SeenClient> ClientKinds::recent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SeenClient> out;
    auto t = now();
    for (const auto &e : lru_) {
        // This method is const, so expired entries are passed over here and stay in the list until
        // classify() drops them.
        if (t - e.last > options_.max_age) continue;
        out.push_back({e.address, e.mac, e.user_agent, e.kind ? e.kind->id : table_.generic().id, e.wall});
    }
    return out;
}

}  // namespace clients
}  // namespace server
