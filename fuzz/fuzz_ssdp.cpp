// SSDP datagrams as anyone on the link may send them.  What the reader takes
// must be what a datagram could say: no line breaks or NULs in a value, no
// blanks around it, and the same fields when written out and read again.
#include "fuzz_support.h"

#include "net/ssdp.h"

namespace {

void check_value(const std::string &v, size_t size) {
    FUZZ_CHECK(v.size() <= size);
    FUZZ_CHECK(v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    if (!v.empty()) {
        FUZZ_CHECK(v.front() != ' ' && v.front() != '\t');
        FUZZ_CHECK(v.back() != ' ' && v.back() != '\t');
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    server::SsdpMessage m;
    const char *text = reinterpret_cast<const char *>(data);
    if (!server::ssdp_parse(text, size, &m)) return 0;
    FUZZ_CHECK(std::string(text, size).find("\r\n\r\n") != std::string::npos);
    FUZZ_CHECK(m.mx >= -1);
    const std::string *fields[] = {&m.host, &m.man, &m.st, &m.nt, &m.nts, &m.usn, &m.location};
    for (const std::string *f : fields) check_value(*f, size);

    static const char *const starts[] = {"M-SEARCH * HTTP/1.1", "NOTIFY * HTTP/1.1", "HTTP/1.1 200 OK"};
    static const char *const names[] = {"HOST", "MAN", "ST", "NT", "NTS", "USN", "LOCATION"};
    std::string again = std::string(starts[m.kind]) + "\r\n";
    for (size_t i = 0; i < 7; ++i)
        if (!fields[i]->empty()) again += std::string(names[i]) + ": " + *fields[i] + "\r\n";
    if (m.mx >= 0) again += "MX: " + std::to_string(m.mx) + "\r\n";
    again += "\r\n";
    server::SsdpMessage n;
    if (again.size() > 8192) return 0;  // longer than what the reader takes
    FUZZ_CHECKF(server::ssdp_parse(again.data(), again.size(), &n), "%s", again.c_str());
    FUZZ_CHECK(n.kind == m.kind && n.host == m.host && n.man == m.man && n.st == m.st && n.nt == m.nt &&
               n.nts == m.nts && n.usn == m.usn && n.location == m.location && n.mx == m.mx);
    return 0;
}
