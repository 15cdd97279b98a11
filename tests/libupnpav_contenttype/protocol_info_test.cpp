/*
 * Checks the text of the protocol info field that is built from a profile id, a CI value, flags
 * and the client's description. The helper field() makes the call and releases the block, so most
 * tests only compare strings. The text has three shapes: a star for profile 0, the full form with
 * flags, and a shorter one without them for an older Sony client. Failing allocations are then
 * swept over all three.
 */
#include "support/test_support.h"

#include <cstring>
#include <string>

using upnpav_test::UpnpavTest;

namespace {

const char kCt[] = "libupnpav_contenttype";
const char kOldSony[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"BDP\"; mv=\"1.7\"";
const char kNewSony[] = "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"BDP\"; mv=\"2.0\"";
// Fills up the 8 digits of the flag word to the 32 hex digits of the flags part.
const std::string kZeros24(24, '0');

class ProtocolInfoTest : public UpnpavTest {
protected:
    // The field as text; the block is released here.
    static std::string field(const char *client_info, uint32_t profile, uint32_t ci, uint32_t flags) {
        // Starts at a value that is not null, so a null seen below was stored by the call and is
        // not left over from here.
        char *out = reinterpret_cast<char *>(1);
        libupnpav_get_resource_string_for_dlna_params(client_info, profile, ci, flags, &out);
        std::string text = out != nullptr ? out : "(null)";
        slab_cbcontext_free(out, kCt, __LINE__);
        return text;
    }
};

// Neither flags nor client matter here, unlike in libupnpav_get_resource_string_for_media_params,
// which keeps the other parts when it gets flags without a profile.
TEST_F(ProtocolInfoTest, NoProfileIsAStar) {
    for (const char *client : {static_cast<const char *>(nullptr), kOldSony, "x"})
        EXPECT_EQ(field(client, 0, 1, 0xffffffffu), "*");
}

// Flags of 0 ask for the profile's default: 01700000 for ids 1 and 11, 00f00000 for 12, 14 and 22.
// Ids 23 and 30 have no name in this table, so PN stays empty and the default is zero.
TEST_F(ProtocolInfoTest, FlagsFormWithDefaultAndGivenFlags) {
    struct Case {
        uint32_t profile, ci, flags;
        std::string expected;
    } cases[] = {
        {1, 0, 0, "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000" + kZeros24},
        {11, 0, 0, "DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000" + kZeros24},
        {12, 0, 0, "DLNA.ORG_PN=JPEG_SM_ICO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00f00000" + kZeros24},
        {14, 1, 0, "DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=00f00000" + kZeros24},
        {22, 0, 0, "DLNA.ORG_PN=GIF_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00f00000" + kZeros24},
        {23, 0, 0, "DLNA.ORG_PN=;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00000000" + kZeros24},
        {30, 0, 0, "DLNA.ORG_PN=;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00000000" + kZeros24},
        // Given flags are kept, in lower-case hex, whatever the profile.
        {1, 0, DLNA_FLAGS_IMAGE, "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00f00000" + kZeros24},
        {30, 2, 0xABCDEF12u, "DLNA.ORG_PN=;DLNA.ORG_OP=01;DLNA.ORG_CI=2;DLNA.ORG_FLAGS=abcdef12" + kZeros24},
        {9, 0, 0x10u, "DLNA.ORG_PN=MPEG_TS_SD_EU;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00000010" + kZeros24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        EXPECT_EQ(field(nullptr, c.profile, c.ci, c.flags), c.expected);
        EXPECT_EQ(field(kNewSony, c.profile, c.ci, c.flags), c.expected);
    }
}

TEST_F(ProtocolInfoTest, IncompatibleSonyGetsNoFlags) {
    EXPECT_EQ(field(kOldSony, 10, 0, 0), "DLNA.ORG_PN=MPEG_TS_SD_EU_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;");
    EXPECT_EQ(field(kOldSony, 15, 1, DLNA_FLAGS_IMAGE), "DLNA.ORG_PN=JPEG_SM;DLNA.ORG_OP=01;DLNA.ORG_CI=1;");
}

TEST_F(ProtocolInfoTest, LongestFieldFitsTheBufferUncut) {
    size_t before = slab_live_bytes(kCt);
    char *out = nullptr;
    libupnpav_get_resource_string_for_dlna_params(nullptr, DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC,
                                                  4294967295u, 0xffffffffu, &out);
    ASSERT_NE(out, nullptr);
    // The block takes 128 bytes. PN, OP, CI and flags need 32 + 15 + 23 + 47 = 117 characters, 118
    // with the terminator.
    EXPECT_EQ(slab_live_bytes(kCt), before + 128);
    EXPECT_EQ(std::string(out), "DLNA.ORG_PN=MPEG4_P2_MP4_SP_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=4294967295;"
                                "DLNA.ORG_FLAGS=ffffffff" + kZeros24);
    EXPECT_EQ(std::strlen(out), 117u);
    slab_cbcontext_free(out, kCt, __LINE__);
}

TEST_F(ProtocolInfoTest, AllocationFailureStoresNull) {
    const std::string sony = "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;";
    const std::string flags = sony + "DLNA.ORG_FLAGS=01700000" + kZeros24;
    struct Case {
        const char *client;
        uint32_t profile;
    } cases[] = {{nullptr, 0}, {nullptr, 1}, {kOldSony, 1}};
    for (const Case &c : cases) {
        // Counts the runs in which an allocation failed and a full text still came out. The Sony
        // case must see at least one, or the last branch was never reached and the sweep proved
        // nothing about it.
        int outcomes_seen = 0;
        int calls = upnpav_test::sweep_allocation_failures([&] {
            unsigned long before = slab_injected_failures();
            std::string text = field(c.client, c.profile, 0, 0);
            bool failed = slab_injected_failures() != before;
            if (text == "(null)") {
                EXPECT_TRUE(failed);
            } else if (c.profile == 0) {
                EXPECT_EQ(text, "*");
            } else if (!failed) {
                EXPECT_EQ(text, c.client ? sony : flags);
            } else {
                // The Sony test could not split the description: flags are sent.
                EXPECT_EQ(text, flags);
                ++outcomes_seen;
            }
        });
        EXPECT_GE(calls, 1);
        if (c.client != nullptr) {
            EXPECT_GT(outcomes_seen, 0);
        }
    }
}

}  // namespace
