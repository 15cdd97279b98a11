// The Sony client test on any client description.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    std::string info = data.ConsumeRemainingBytesAsString();
    int r = libupnpav_is_incompatible_sony_client(info.c_str());
    FUZZ_CHECK(r == 0 || r == 1);
    return 0;
}
