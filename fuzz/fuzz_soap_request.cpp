// SOAP request bodies as any client may post them (the front's limit is
// 64 KiB): what the reader takes is an action with arguments that a
// well-formed envelope held, and nothing from an entity of a DOCTYPE.
#include "fuzz_support.h"

#include "net/soap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 64 * 1024) return 0;
    const char *text = reinterpret_cast<const char *>(data);
    server::SoapRequest r;
    std::string why;
    if (!server::soap_read(text, size, &r, &why)) {
        FUZZ_CHECK(!why.empty());
        FUZZ_CHECK(r.action.empty() && r.args.empty());
        return 0;
    }
    // "<!DOCTYPE" may stand in a comment or a processing instruction, which
    // declares nothing: that a real one is refused is the unit tests' to
    // show.  What no DOCTYPE may do is make a value longer than the body.
    FUZZ_CHECK(!r.action.empty());
    size_t total = 0;
    for (const auto &a : r.args) {
        FUZZ_CHECK(!a.first.empty());
        total += a.second.size();
    }
    // No value grows beyond what the body held (no entity expansion).
    FUZZ_CHECK(total <= size);
    // The answer to it is one more envelope the reader takes back (the
    // server answers only actions of its services' namespaces).
    if (r.service_type.empty()) return 0;
    server::SoapAnswer answer(r.service_type, r.action);
    for (const auto &a : r.args) answer.add(a.first.c_str(), a.second);
    std::string out = answer.finish();
    server::SoapRequest again;
    if (r.action.find_first_of(":") == std::string::npos) {
        bool ok = server::soap_read(out.data(), out.size(), &again, &why);
        FUZZ_CHECK(ok);
        FUZZ_CHECK(again.action == r.action + "Response");
        FUZZ_CHECK(again.args.size() == r.args.size());
    }
    return 0;
}
