// The table of client kinds: which TV, console or player is asking, told by
// its request headers, and the named quirks the server answers it with.
//
// The table is text (clients.table beside this file, compiled in; a user's
// file of the same form overrides or extends it).  Its form:
//
//   # a comment, up to the end of the line
//   [kind-id]                       a new kind: lower-case letters, digits, '-'
//   name     = Display name         for the log and the status page
//   match    = ua "SEC_HHP_[PC]"    one rule a line; any rule matches (or)
//   match    = client-info "BRAVIA" and client-info "mv=\"1."
//   flags    = caption-res force-sort
//   mime     = avi=video/avi wav=audio/wav    file extension = MIME sent
//   max-page = 100                  the largest page this client is given
//
// A rule is one or more conditions joined by "and"; a condition is a header
// and a quoted text (\" and \\ escape inside) that must occur in it,
// compared byte for byte, letter case included, as the peers' tables do.
// Headers: ua (User-Agent), client-info (X-AV-Client-Info), friendly-name
// (FriendlyName.DLNA.ORG) and device-id (the DeviceID the registrar is
// given).  Kinds are tried in table order; the first rule that matches wins.
//
// What the library decides from these headers itself is not a flag here:
// the Xbox rule (a Browse without ObjectID, from the User-Agent), the old
// Sony rule (no DLNA.ORG_FLAGS and another TS profile, from
// X-AV-Client-Info) and the LG duration estimate (from the User-Agent).  The
// front hands those headers to the library on every request, whatever kind
// the table gives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace server {
namespace clients {

// The quirks a kind may carry, by the names the table uses.
enum Quirk : uint32_t {
    kNoDlna = 1u << 0,           // no-dlna: protocolInfo's fourth field is "*"
    kForceSort = 1u << 1,        // force-sort: class, track, title when no SortCriteria
    kCaptionRes = 1u << 2,       // caption-res: a caption is one more res of the video
    kCaptionSamsung = 1u << 3,   // caption-samsung: sec:CaptionInfoEx, CaptionInfo.sec header
    kSecNamespace = 1u << 4,     // sec-namespace: DIDL-Lite declares xmlns:sec
    kAsciiOnly = 1u << 5,        // ascii: text beyond ASCII written as character references
    kStrictXml = 1u << 6,        // strict-xml: no control character, U+FFFD for what is not UTF-8
    kXboxIds = 1u << 7,          // xbox-ids: the fixed containers 4 5 6 7 F, Search in 15 and 16
    kSamsungFeatures = 1u << 8,  // samsung-features: X_GetFeatureList, sec:ProductCap
    kWmcModel = 1u << 9,         // wmc-model: the description names Windows Media Connect
};

// The flag's name in the table, or null for a value that is no one flag.
const char *quirk_name(Quirk q);
// The names of the flags set in `quirks`, blank-separated, in bit order.
std::string quirk_names(uint32_t quirks);

struct ClientHeaders {
    std::string user_agent;     // User-Agent
    std::string client_info;    // X-AV-Client-Info
    std::string friendly_name;  // FriendlyName.DLNA.ORG
    std::string device_id;      // the registrar's DeviceID argument
};

enum class Header { kUserAgent, kClientInfo, kFriendlyName, kDeviceId };

struct Condition {
    Header header;
    std::string text;
};
using Rule = std::vector<Condition>;  // every condition holds

struct ClientKind {
    std::string id;
    std::string name;
    uint32_t quirks = 0;
    unsigned max_page = 0;  // 0: the server's own limit
    std::vector<std::pair<std::string, std::string>> mime;  // extension, MIME
    std::vector<Rule> rules;
    std::string where;  // "clients.table:12": where the kind was defined

    bool has(Quirk q) const { return (quirks & q) != 0; }
    // The MIME type this client is sent for a file of this extension (lower
    // case, no dot): the table's override, or `ours`.
    const std::string &mime_for(const std::string &extension, const std::string &ours) const;
    bool matches(const ClientHeaders &h) const;
};

// The kinds in matching order.  The last one is always "generic", the kind
// of a client that nothing matches; a table may give it flags, never rules.
class ClientTable {
public:
    ClientTable();

    // Reads one table text.  Kinds whose id is new go before every kind read
    // so far (so that a user's file, read after the built-in one, comes
    // first); a kind whose id is known replaces that kind where it stands.
    // `source` names the text in messages.  False, with "source:line: what"
    // in *error and the table as it was, for a line that is not understood.
    bool parse(const std::string &text, const std::string &source, std::string *error);

    const std::vector<ClientKind> &kinds() const { return kinds_; }
    const ClientKind *find(const std::string &id) const;
    const ClientKind &generic() const { return kinds_.back(); }
    // The first kind whose rules match, or null.
    const ClientKind *match(const ClientHeaders &h) const;

private:
    std::vector<ClientKind> kinds_;
};

// True for a kind id as the table writes it.
bool valid_kind_id(const std::string &id);

// A user's pin: a client told by its address, whatever it sends.  The
// value is "ADDRESS,KIND": an IPv4 address in dotted form or a MAC address
// (six pairs of hex digits with ':'), then a kind id.  False with the
// reason in *error for anything else; the kind is not looked up here.
struct ClientPin {
    std::string ip;   // set for an address pin ...
    std::string mac;  // ... or this, lower case, for a MAC pin
    std::string kind;
    std::string where;  // where the user gave it, for messages
};
bool parse_client_pin(const std::string &value, ClientPin *pin, std::string *error);

// "aa:bb:cc:dd:ee:ff" in lower case for a MAC in either case, else "".
std::string normal_mac(const std::string &text);

}  // namespace clients
}  // namespace server
