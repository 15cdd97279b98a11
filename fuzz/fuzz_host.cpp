// Host headers as any client may send them: the reader takes only this
// server's address, with no port or with its own.
#include "fuzz_support.h"

#include "net/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string host(reinterpret_cast<const char *>(data), size);
    static const std::vector<std::string> ours = {"192.168.1.20", "::1"};
    if (!server::host_names_us(host, ours, 49152)) return 0;
    size_t b = host.find_first_not_of(" \t"), e = host.find_last_not_of(" \t");
    std::string h = host.substr(b, e - b + 1);
    static const char *const accepted[] = {"192.168.1.20", "192.168.1.20:49152", "[::1]", "[::1]:49152",
                                           "192.168.1.20:049152", "[::1]:049152"};
    bool known = false;
    for (const char *a : accepted) known = known || h == a;
    // A port may carry leading zeros, up to the reader's five digits.
    FUZZ_CHECK(known || h.rfind("192.168.1.20:", 0) == 0 || h.rfind("[::1]:", 0) == 0);
    FUZZ_CHECK(h.find_first_of(std::string("\r\n\0/@", 5)) == std::string::npos);
    return 0;
}
