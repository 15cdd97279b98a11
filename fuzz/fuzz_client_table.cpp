// The client table reader, and the pin reader on each line.  A text either
// reads, and then every rule finds a kind for headers built from it, or it
// is refused with its line named and the table left as it was.
#include "fuzz_support.h"

#include "client_table.h"

using namespace server::clients;

namespace {

ClientHeaders example(const Rule &rule) {
    ClientHeaders h;
    for (const Condition &c : rule) {
        std::string *field = c.header == Header::kUserAgent      ? &h.user_agent
                             : c.header == Header::kClientInfo   ? &h.client_info
                             : c.header == Header::kFriendlyName ? &h.friendly_name
                                                                 : &h.device_id;
        *field += c.text;
    }
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    std::string text(reinterpret_cast<const char *>(bytes), size);

    ClientTable table;
    std::string error;
    if (!table.parse(text, "f", &error)) {
        FUZZ_CHECKF(error.compare(0, 2, "f:") == 0 && error.size() > 2 && error[2] >= '1' && error[2] <= '9',
                    "%s", error.c_str());
        FUZZ_CHECK(table.kinds().size() == 1 && table.generic().id == "generic");
    } else {
        FUZZ_CHECK(!table.kinds().empty() && table.kinds().back().id == "generic");
        for (const ClientKind &k : table.kinds()) {
            FUZZ_CHECKF(valid_kind_id(k.id), "%s", k.id.c_str());
            FUZZ_CHECK(!k.name.empty());
            for (const Rule &r : k.rules) FUZZ_CHECKF(table.match(example(r)) != nullptr, "%s", k.id.c_str());
        }
        // Read again on top: every kind is known now and replaced in place.
        size_t kinds = table.kinds().size();
        FUZZ_CHECK(table.parse(text, "f", &error));
        FUZZ_CHECK(table.kinds().size() == kinds);
    }

    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        ClientPin pin;
        if (parse_client_pin(text.substr(pos, end - pos), &pin, &error)) {
            FUZZ_CHECK(pin.ip.empty() != pin.mac.empty());
            FUZZ_CHECK(pin.mac.empty() || normal_mac(pin.mac) == pin.mac);
            FUZZ_CHECK(valid_kind_id(pin.kind));
        } else {
            FUZZ_CHECK(!error.empty());
        }
        pos = end + 1;
    }
    return 0;
}
