/*
 * Checks the ring of 16 scratch buffers and the functions that return text in them. Such text is
 * not freed; it stays intact until the ring comes round to its buffer again. The tests therefore
 * count calls: the 17th call from any starting point returns the first buffer again.
 */
#include "support/test_support.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "libupnpav_util/util_scratch.h"

using upnpav_test::UpnpavTest;

namespace {

class ScratchTest : public UpnpavTest {};

TEST_F(ScratchTest, RingHandsOutEntryTwoFirstAndGoesRound) {
    upnpav::ScratchRing ring;  // a fresh ring, as after loading
    int expected[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1, 2};
    for (int want : expected) EXPECT_EQ(ring.entry_of(ring.next()), want);
}

// The shared ring may stand anywhere when this starts, so the test relies on distinct addresses
// and not on entry numbers.
TEST_F(ScratchTest, SeventeenCallsGiveSixteenBuffersThenTheFirstAgain) {
    std::set<char *> seen;
    char *first = libupnpav_tmp128();
    std::strcpy(first, "kept");
    seen.insert(first);
    for (int i = 0; i < 15; ++i) seen.insert(libupnpav_tmp128());
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_STREQ(first, "kept");  // untouched by the 15 calls in between
    EXPECT_EQ(libupnpav_tmp128(), first);
}

// Hours are neither padded nor limited to a day: 4294967295 seconds are 1193046 hours and 1695
// seconds, which is 28:15.
TEST_F(ScratchTest, DurationFormat) {
    const struct {
        uint32_t seconds;
        const char *text;
    } cases[] = {
        {0, "0:00:00.000"},        {59, "0:00:59.000"},      {3599, "0:59:59.000"},
        {3600, "1:00:00.000"},     {3659, "1:00:59.000"},    {3661, "1:01:01.000"},
        {36000, "10:00:00.000"},   {4294967295u, "1193046:28:15.000"},
    };
    for (const auto &c : cases) EXPECT_STREQ(convert_to_upnpav_duration_format(c.seconds), c.text) << c.seconds;
}

// The two conversions and the 14 calls use up all 16 buffers, so the next one must be a again. A
// conversion that took two buffers would shift that.
TEST_F(ScratchTest, DurationUsesOneRingBufferPerCall) {
    char *a = convert_to_upnpav_duration_format(1);
    char *b = convert_to_upnpav_duration_format(2);
    EXPECT_NE(a, b);
    EXPECT_STREQ(a, "0:00:01.000");
    for (int i = 0; i < 14; ++i) libupnpav_tmp128();
    EXPECT_EQ(libupnpav_tmp128(), a);
}

// Sets or clears OEM for one test and puts the old value back.
class OemEnv {
public:
    // The old value is copied, since the pointer from getenv may not survive the setenv below.
    // had_ keeps an unset variable apart from an empty one.
    explicit OemEnv(const char *value) {
        const char *old = std::getenv("OEM");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr)
            setenv("OEM", value, 1);
        else
            unsetenv("OEM");
    }
    ~OemEnv() {
        if (had_)
            setenv("OEM", old_.c_str(), 1);
        else
            unsetenv("OEM");
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST_F(ScratchTest, OemPath) {
    const struct {
        const char *oem;
        const char *path;
    } cases[] = {
        {nullptr, "/etc/default/tavrin/upnpav"},
        {"", "/etc/default/tavrin/upnpav"},
        {"acme", "/etc/default/acme/upnpav"},
    };
    for (const auto &c : cases) {
        OemEnv env(c.oem);
        EXPECT_STREQ(libupnpav_get_oem_path("upnpav"), c.path) << (c.oem ? c.oem : "(unset)");
    }
}

// "/etc/default/acme/" takes 18 characters, which leaves 109 of the 300 for the name.
TEST_F(ScratchTest, OemPathIsCutToTheScratchBuffer) {
    OemEnv env("acme");
    std::string name(300, 'n');
    const char *path = libupnpav_get_oem_path(name.c_str());
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::strlen(path), 127u);
    EXPECT_EQ(std::string(path), ("/etc/default/acme/" + name).substr(0, 127));
}

// Counting from before, the NULL call takes the 2nd buffer, after is the 3rd and the loop ends at
// the 16th. Had the NULL call taken none, the last call would return the 16th buffer and not the
// first.
TEST_F(ScratchTest, OemPathOfNullIsNullAndStillUsesABuffer) {
    char *before = libupnpav_tmp128();
    EXPECT_EQ(libupnpav_get_oem_path(nullptr), nullptr);
    char *after = libupnpav_tmp128();
    // Two buffers on from `before`: one went to the NULL call.
    for (int i = 0; i < 13; ++i) libupnpav_tmp128();
    EXPECT_EQ(libupnpav_tmp128(), before);
    EXPECT_NE(after, before);
}

}  // namespace
