// Boot-loader environment, kept in a plain file on this platform.  Read
// afresh at every call, as the boot environment can change under us.
#include "upnpav_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" const char *firmhold_getenv(const char *name) {
    static thread_local std::string value;
    if (name == nullptr || *name == '\0') return nullptr;
    const char *path = std::getenv("UPNPAV_BOOTENV");
    if (path == nullptr || *path == '\0') path = "/etc/upnpav/bootenv";
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return nullptr;
    size_t name_len = std::strlen(name);
    bool found = false;
    std::string line;
    int c;
    do {
        c = std::fgetc(f);
        if (c != EOF && c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t sep = line.find_first_of(" \t");
        if (sep == name_len && line.compare(0, sep, name) == 0) {
            value.assign(line, sep + 1, std::string::npos);
            found = true;
            break;
        }
        line.clear();
    } while (c != EOF);
    std::fclose(f);
    return found ? value.c_str() : nullptr;
}
