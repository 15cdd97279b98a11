/*
 * Reads the text of a client table into an ordered list of kinds and matches request headers
 * against it. parse() cuts the text into lines, hands each value to a small parser for its key,
 * and merges the finished kinds into the table only when the whole text has been read. The order
 * of the list is the order of matching, so the merge decides which kind wins. The small parsers
 * return false with a reason, to which parse() adds the source and line number. Pins and MAC
 * addresses are checked here too, and brought to one spelling so that they can be compared as
 * plain strings.
 */
#include "client_table.h"

#include <cstdlib>

namespace server {
namespace clients {

namespace {

// Serves both ways, from name to bit in parse_flags() and from bit to name for the log; the order
// here is the order in which quirk_names() prints.
const struct {
    Quirk quirk;
    const char *name;
} kQuirkNames[] = {
    {kNoDlna, "no-dlna"},
    {kForceSort, "force-sort"},
    {kCaptionRes, "caption-res"},
    {kCaptionSamsung, "caption-samsung"},
    {kSecNamespace, "sec-namespace"},
    {kAsciiOnly, "ascii"},
    {kStrictXml, "strict-xml"},
    {kXboxIds, "xbox-ids"},
    {kSamsungFeatures, "samsung-features"},
    {kWmcModel, "wmc-model"},
};

const struct {
    Header header;
    const char *name;
} kHeaderNames[] = {
    {Header::kUserAgent, "ua"},
    {Header::kClientInfo, "client-info"},
    {Header::kFriendlyName, "friendly-name"},
    {Header::kDeviceId, "device-id"},
};

const char kGeneric[] = "generic";
// Bounds what a table line can make us hold; no real rule comes near.
const size_t kMaxText = 256;

const std::string &header_value(const ClientHeaders &h, Header which) {
    switch (which) {
    case Header::kUserAgent: return h.user_agent;
    case Header::kClientInfo: return h.client_info;
    case Header::kFriendlyName: return h.friendly_name;
    case Header::kDeviceId: break;
    }
    return h.device_id;
}

// Carriage returns count as blanks, so a table with CRLF line ends reads the same.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A '#' outside quotes starts a comment.
std::string strip_comment(const std::string &line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside quotes a backslash hides the next character, as in parse_rule(), so in "a\"#b"
        // the escaped quote does not end the text and the '#' stays part of it.
        if (quoted && c == '\\') ++i;
        else if (c == '"') quoted = !quoted;
        else if (c == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > b) out.push_back(s.substr(b, i - b));
    }
    return out;
}

// Reads HEADER "text", repeated with 'and' between: ua "TV" and client-info "X" gives two
// conditions. The header name ends at a blank or at the quote, so ua"TV" reads as well. On failure
// the rule may already hold the earlier conditions, so the caller must discard it.
bool parse_rule(const std::string &text, Rule *rule, std::string *why) {
    size_t i = 0, n = text.size();
    auto skip_blanks = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    for (;;) {
        skip_blanks();
        size_t b = i;
        while (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != '"') ++i;
        std::string field = text.substr(b, i - b);
        Condition c{Header::kUserAgent, ""};
        bool known = false;
        for (const auto &h : kHeaderNames) {
            if (field == h.name) {
                c.header = h.header;
                known = true;
            }
        }
        if (!known) {
            *why = field.empty() ? "a rule needs a header and a quoted text"
                                 : "unknown header '" + field + "' (ua, client-info, friendly-name, device-id)";
            return false;
        }
        skip_blanks();
        if (i >= n || text[i] != '"') {
            *why = "the text after '" + field + "' must be quoted";
            return false;
        }
        ++i;
        bool closed = false;
        while (i < n) {
            char ch = text[i++];
            if (ch == '"') {
                closed = true;
                break;
            }
            if (ch == '\\') {
                if (i >= n || (text[i] != '"' && text[i] != '\\')) {
                    *why = "only \\\" and \\\\ escape inside quotes";
                    return false;
                }
                ch = text[i++];
            }
            c.text += ch;
        }
        if (!closed) {
            *why = "the quoted text is not closed";
            return false;
        }
        // An empty text would be found in every header value and make its condition always true.
        if (c.text.empty() || c.text.size() > kMaxText) {
            *why = "a match text is 1 to 256 bytes";
            return false;
        }
        rule->push_back(c);
        skip_blanks();
        if (i >= n) return true;
        // The word must end after three letters, so "android" is refused. A closing "and" passes
        // here and fails on the next round, where the header name is empty.
        if (text.compare(i, 3, "and") != 0 || (i + 3 < n && text[i + 3] != ' ' && text[i + 3] != '\t')) {
            *why = "conditions are joined by 'and'";
            return false;
        }
        i += 3;
    }
}

// Bits are added to what is already set, so several flags lines in one kind add up.
bool parse_flags(const std::string &text, uint32_t *quirks, std::string *why) {
    for (const auto &w : words(text)) {
        bool known = false;
        for (const auto &q : kQuirkNames) {
            if (w == q.name) {
                *quirks |= q.quirk;
                known = true;
            }
        }
        if (!known) {
            *why = "unknown flag '" + w + "'";
            return false;
        }
    }
    return true;
}

// For mkv=video/x-mkv, eq is 3 and slash is 9: the extension is the 3 characters before eq, and
// both sides of the slash hold something. The extension may have 1 to 16 characters. Since
// overrides gather in the kind, the check for a repeated extension also covers its earlier mime
// lines.
bool parse_mime(const std::string &text, ClientKind *k, std::string *why) {
    for (const auto &w : words(text)) {
        size_t eq = w.find('=');
        size_t slash = eq == std::string::npos ? eq : w.find('/', eq);
        bool ext_ok = eq != std::string::npos && eq > 0 && eq <= 16;
        for (size_t i = 0; ext_ok && i < eq; ++i)
            ext_ok = (w[i] >= 'a' && w[i] <= 'z') || (w[i] >= '0' && w[i] <= '9');
        if (!ext_ok || slash == std::string::npos || slash == eq + 1 || slash + 1 == w.size() || w.size() > kMaxText) {
            *why = "a MIME override is ext=type/subtype (the extension in lower case), not '" + w + "'";
            return false;
        }
        std::string ext = w.substr(0, eq);
        for (auto &m : k->mime) {
            if (m.first == ext) {
                *why = "extension '" + ext + "' is given twice";
                return false;
            }
        }
        k->mime.emplace_back(ext, w.substr(eq + 1));
    }
    return true;
}

bool parse_count(const std::string &text, unsigned *out) {
    // Six digits at most keep the value within 999999, so strtoul cannot overflow; a zero is
    // refused at the end.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *out = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
    return *out > 0;
}

ClientKind generic_kind() {
    ClientKind k;
    k.id = kGeneric;
    k.name = "Generic client";
    k.where = "built in";
    return k;
}

}  // namespace

const char *quirk_name(Quirk q) {
    for (const auto &n : kQuirkNames)
        if (n.quirk == q) return n.name;
    return nullptr;
}

std::string quirk_names(uint32_t quirks) {
    std::string out;
    for (const auto &n : kQuirkNames) {
        if ((quirks & n.quirk) == 0) continue;
        if (!out.empty()) out += ' ';
        out += n.name;
    }
    return out;
}

// The result refers either into this kind or to the caller's own string, so `ours` must outlive
// its use; a temporary would dangle.
const std::string &ClientKind::mime_for(const std::string &extension, const std::string &ours) const {
    for (const auto &m : mime)
        if (m.first == extension) return m.second;
    return ours;
}

// One rule is enough, but within it every condition must hold. A condition is a case-sensitive
// search for its text anywhere in the header. A rule without conditions matches nothing.
bool ClientKind::matches(const ClientHeaders &h) const {
    for (const auto &rule : rules) {
        bool all = !rule.empty();
        for (const auto &c : rule) {
            if (header_value(h, c.header).find(c.text) == std::string::npos) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

// The generic kind is there before any parse. New kinds are inserted at the front, so it stays
// last.
ClientTable::ClientTable() { kinds_.push_back(generic_kind()); }

// The pointer goes into kinds_, which a later parse() can move, so look kinds up only after the
// last parse().
const ClientKind *ClientTable::find(const std::string &id) const {
    for (const auto &k : kinds_)
        if (k.id == id) return &k;
    return nullptr;
}

// The first kind in list order wins. The generic kind never comes out of here, as it holds no
// rules; null tells the caller that nothing matched.
const ClientKind *ClientTable::match(const ClientHeaders &h) const {
    for (const auto &k : kinds_)
        if (k.matches(h)) return &k;
    return nullptr;
}

bool valid_kind_id(const std::string &id) {
    if (id.empty() || id.size() > 64 || id.front() == '-') return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

bool ClientTable::parse(const std::string &text, const std::string &source, std::string *error) {
    std::vector<ClientKind> read;
    std::vector<std::string> ids;
    ClientKind *cur = nullptr;
    bool has_name = false;
    size_t pos = 0;
    unsigned n = 0;
    auto fail = [&](const std::string &why) {
        *error = source + ":" + std::to_string(n) + ": " + why;
        return false;
    };
    // The <= gives text that ends in a newline one more, empty line, which is skipped; pos then
    // passes the size and ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(strip_comment(text.substr(pos, end - pos)));
        pos = end + 1;
        ++n;
        if (line.empty()) continue;
        if (line.front() == '[') {
            // This also refuses a lone "[", so the line has at least two characters and size() - 2
            // below cannot wrap.
            if (line.back() != ']') return fail("a kind starts with [kind-id]");
            std::string id = trim(line.substr(1, line.size() - 2));
            if (!valid_kind_id(id)) return fail("'" + id + "' is no kind id (a-z, 0-9 and '-')");
            for (const auto &seen : ids)
                if (seen == id) return fail("kind '" + id + "' is defined twice");
            // The previous kind is finished before emplace_back(), which may move the vector's
            // contents and leave cur pointing at freed memory.
            if (cur != nullptr && !has_name) cur->name = cur->id;
            ids.push_back(id);
            read.emplace_back();
            cur = &read.back();
            cur->id = id;
            cur->where = source + ":" + std::to_string(n);
            has_name = false;
            continue;
        }
        // Only the first '=' splits the line, so a MIME value keeps its own.
        size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("not a key = value line");
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (cur == nullptr) return fail("'" + key + "' before the first [kind-id]");
        std::string why;
        if (key == "name") {
            if (value.empty() || value.size() > kMaxText) return fail("a name is 1 to 256 bytes");
            cur->name = value;
            has_name = true;
        } else if (key == "match") {
            if (cur->id == kGeneric) return fail("the generic kind is what nothing matches: it takes no rule");
            Rule rule;
            if (!parse_rule(value, &rule, &why)) return fail(why);
            cur->rules.push_back(rule);
        } else if (key == "flags") {
            if (!parse_flags(value, &cur->quirks, &why)) return fail(why);
        } else if (key == "mime") {
            if (!parse_mime(value, cur, &why)) return fail(why);
        } else if (key == "max-page") {
            if (!parse_count(value, &cur->max_page)) return fail("max-page is a count from 1 to 999999");
        } else {
            return fail("unknown key '" + key + "' (name, match, flags, mime, max-page)");
        }
    }
    if (cur != nullptr && !has_name) cur->name = cur->id;

    // Known ids replace in place; new ones go first, in their own order.
    std::vector<ClientKind> fresh;
    // A kind with a known id replaces the old one whole, without merging fields: rules or flags
    // that it does not repeat are gone. It keeps the old place and so its rank in matching.
    for (auto &k : read) {
        bool replaced = false;
        for (auto &old : kinds_) {
            if (old.id == k.id) {
                old = std::move(k);
                replaced = true;
                break;
            }
        }
        if (!replaced) fresh.push_back(std::move(k));
    }
    // New kinds are tried before those already there. A table of a, generic that reads b and a new
    // a becomes b, a, generic.
    kinds_.insert(kinds_.begin(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    return true;
}

// Takes only six pairs of hex digits with colons between, 17 characters in all, the colons at 2,
// 5, 8, 11 and 14. Anything else gives "".
std::string normal_mac(const std::string &text) {
    if (text.size() != 17) return "";
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        char &c = out[i];
        if (i % 3 == 2) {
            if (c != ':') return "";
            continue;
        }
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
    }
    return out;
}

namespace {

// A leading zero is refused, so "0" and "10" pass but "010" does not; each address then has one
// spelling, and pins can be compared to it as strings. A closing dot fails because the loop runs
// once more and finds no digit.
bool dotted_ipv4(const std::string &s) {
    int parts = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t b = i;
        unsigned v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - b < 3) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
        if (i == b || v > 255 || (i - b > 1 && s[b] == '0')) return false;
        ++parts;
        if (i == s.size()) break;
        if (s[i] != '.') return false;
        ++i;
    }
    return parts == 4;
}

}  // namespace

// Just one of ip and mac is set on success, and *pin is written only then, keeping the `where` it
// came with. A second comma ends up in the kind id, which refuses it. Whether the table has that
// kind is left to the caller.
bool parse_client_pin(const std::string &value, ClientPin *pin, std::string *error) {
    size_t comma = value.find(',');
    if (comma == std::string::npos) {
        *error = "'" + value + "' is not ADDRESS,KIND";
        return false;
    }
    std::string addr = trim(value.substr(0, comma)), kind = trim(value.substr(comma + 1));
    ClientPin p;
    p.where = pin->where;
    if (dotted_ipv4(addr)) {
        p.ip = addr;
    } else {
        p.mac = normal_mac(addr);
        if (p.mac.empty()) {
            *error = "'" + addr + "' is neither an IPv4 address nor a MAC address (aa:bb:cc:dd:ee:ff)";
            return false;
        }
    }
    if (!valid_kind_id(kind)) {
        *error = "'" + kind + "' is no kind id";
        return false;
    }
    p.kind = kind;
    *pin = p;
    return true;
}

}  // namespace clients
}  // namespace server
