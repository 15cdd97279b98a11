/*
 * Checks the four functions that build the front part of a media URL from a kind, sizes and
 * numbers. Each call is wrapped in a Builder that takes only the place for the result, so that
 * functions with different parameters can share one loop. The first test compares the built text,
 * including lengths at the limit; the second makes the allocation fail and looks at what is
 * stored.
 */
#include "support/test_support.h"

#include <functional>
#include <string>

using upnpav_test::UpnpavTest;

namespace {

using UrlPrefixTest = UpnpavTest;

// Takes the pointer by value, so the caller's variable still holds the freed address afterwards
// and must not be read again.
std::string take(char *text) {
    std::string s = text != nullptr ? text : "(null)";
    slab_cbcontext_free(text, "test", __LINE__);
    return s;
}

using Builder = std::function<void(char **)>;

// Any flag other than 0 adds /ST, -3 included, and a NULL kind leaves an empty piece. Text that is
// too long is cut without an error, even in the middle of a number: "/ST/AUDIO/DLNA-" and
// 4294967295 take 25 characters, so a limit of 34 leaves room for the dash and eight more digits.
TEST_F(UrlPrefixTest, EveryForm) {
    const std::string k40(40, 'K');
    struct Case {
        Builder build;
        std::string expected;
    } cases[] = {
        {[](char **o) { libupnpav_create_url_prefix_default("AUDIO", 1, 0, o, 0); }, "/AUDIO/DLNA-1-0"},
        {[](char **o) { libupnpav_create_url_prefix_default("AUDIO", 1, 0, o, 1); }, "/ST/AUDIO/DLNA-1-0"},
        {[](char **o) { libupnpav_create_url_prefix_default("IMAGE", 17, 1, o, -3); }, "/ST/IMAGE/DLNA-17-1"},
        {[](char **o) { libupnpav_create_url_prefix_default(nullptr, 1, 0, o, 0); }, "//DLNA-1-0"},
        {[](char **o) { libupnpav_create_url_prefix_default_ex(512, "VIDEO", 11, 0, o); }, "/512/VIDEO/DLNA-11-0"},
        {[](char **o) { libupnpav_create_url_prefix_default_ex(UINT64_MAX, "VIDEO", UINT32_MAX, UINT32_MAX, o); },
         "/18446744073709551615/VIDEO/DLNA-4294967295-4294967295"},
        {[](char **o) { libupnpav_create_url_prefix_extractalbumart("mp3", 14, 0, o); },
         "/EXTRACTALBUMART/mp3/DLNA-14-0"},
        {[](char **o) { libupnpav_create_url_prefix_scaleimage(160, 120, 14, 1, o); }, "/SCALEIMAGE/160/120/DLNA-14-1"},
        // Cut to the buffer less one: 34, 127, 63 and 63 characters.
        {[](char **o) { libupnpav_create_url_prefix_default("AUDIO", 4294967295u, 4294967295u, o, 1); },
         "/ST/AUDIO/DLNA-4294967295-42949672"},
        {[&](char **o) { libupnpav_create_url_prefix_default_ex(7, std::string(200, 'K').c_str(), 1, 2, o); },
         "/7/" + std::string(124, 'K')},
        {[&](char **o) { libupnpav_create_url_prefix_extractalbumart(k40.c_str(), 1, 2, o); },
         "/EXTRACTALBUMART/" + k40 + "/DLNA-"},
        {[](char **o) { libupnpav_create_url_prefix_scaleimage(UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, o); },
         "/SCALEIMAGE/4294967295/4294967295/DLNA-4294967295-4294967295"},
    };
    for (const Case &c : cases) {
        char *out = nullptr;
        c.build(&out);
        EXPECT_EQ(take(out), c.expected);
    }
}

TEST_F(UrlPrefixTest, NoMemoryStoresNull) {
    Builder builders[] = {
        [](char **o) { libupnpav_create_url_prefix_default("AUDIO", 1, 0, o, 0); },
        [](char **o) { libupnpav_create_url_prefix_default_ex(1, "AUDIO", 1, 0, o); },
        [](char **o) { libupnpav_create_url_prefix_extractalbumart("mp3", 1, 0, o); },
        [](char **o) { libupnpav_create_url_prefix_scaleimage(1, 1, 1, 0, o); },
    };
    for (const Builder &build : builders) {
        // Starting from a pointer that is not NULL proves that the function stores NULL itself on
        // failure.
        char *out = reinterpret_cast<char *>(&out);  // anything but NULL
        // The failure is armed just before the one call under test and switched off right after
        // it, so that nothing later in the loop is affected.
        slab_fail_after(0);
        build(&out);
        slab_fail_after(-1);
        EXPECT_EQ(out, nullptr);
        build(nullptr);  // no place to store: nothing happens
    }
}

}  // namespace
