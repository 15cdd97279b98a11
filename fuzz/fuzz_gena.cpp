// GENA's header readers on what any subscriber may send: lines of TIMEOUT,
// CALLBACK, SID and the peer's address.  What they take must hold what the
// module relies on: a timeout within its bounds, callback URLs that read the
// same when written out again, a callback allowed only at the peer itself, a
// SID without blanks, and event values that cannot add markup.
#include "fuzz_support.h"

#include <arpa/inet.h>

#include <vector>

#include "net/gena.h"

namespace {

std::string line(const std::string &text, size_t *at) {
    size_t end = text.find('\n', *at);
    if (end == std::string::npos) end = text.size();
    std::string out = text.substr(*at, end - *at);
    *at = end < text.size() ? end + 1 : end;
    return out;
}

size_t count(const std::string &s, char c) {
    size_t n = 0;
    for (char x : s) n += x == c;
    return n;
}

void check_callback(const std::string &url, const std::string &peer) {
    if (!server::gena_callback_allowed(url, peer)) return;
    FUZZ_CHECKF(strncasecmp(url.c_str(), "http://", 7) == 0, "%s", url.c_str());
    size_t host_end = url.find_first_of(":/?#", 7);
    std::string host = url.substr(7, host_end == std::string::npos ? std::string::npos : host_end - 7);
    struct in_addr a {}, b {};
    FUZZ_CHECKF(inet_pton(AF_INET, host.c_str(), &a) == 1, "%s", url.c_str());
    FUZZ_CHECK(inet_pton(AF_INET, peer.c_str(), &b) == 1);
    FUZZ_CHECKF(a.s_addr == b.s_addr, "%s for %s", url.c_str(), peer.c_str());
    size_t authority_end = url.find_first_of("/?#", 7);
    FUZZ_CHECKF(url.substr(0, authority_end).find('@') == std::string::npos, "%s", url.c_str());
    for (char c : url) FUZZ_CHECK(static_cast<unsigned char>(c) > ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t at = 0;
    const std::string timeout = line(text, &at);
    const std::string callback = line(text, &at);
    const std::string sid = line(text, &at);
    std::string peer = line(text, &at);
    if (peer.empty()) peer = "127.0.0.1";

    const unsigned t = server::gena_parse_timeout(timeout, 600, 1800);
    FUZZ_CHECKF(t >= 1 && t <= 1800, "%u for %s", t, timeout.c_str());
    FUZZ_CHECK(server::gena_parse_timeout(timeout, 600, 7) <= 7);

    std::vector<std::string> urls;
    if (server::gena_parse_callbacks(callback, &urls)) {
        FUZZ_CHECK(!urls.empty());
        std::string again;
        for (const auto &u : urls) {
            FUZZ_CHECK(u.find('>') == std::string::npos);
            again += "<" + u + ">";
            check_callback(u, peer);
        }
        std::vector<std::string> urls_again;
        FUZZ_CHECK(server::gena_parse_callbacks(again, &urls_again));
        FUZZ_CHECK(urls_again == urls);
    } else {
        FUZZ_CHECK(urls.empty());
    }
    check_callback(callback, peer);

    const std::string s = server::gena_parse_sid(sid);
    if (!s.empty()) {
        FUZZ_CHECK(strncasecmp(s.c_str(), "uuid:", 5) == 0);
        for (char c : s) FUZZ_CHECK(static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f);
        FUZZ_CHECK(server::gena_parse_sid(s) == s);
    }

    const std::string body = server::gena_propertyset({{"V", callback}});
    FUZZ_CHECKF(count(body, '<') == 7 && count(body, '>') == 7, "%s", body.c_str());
    return 0;
}
