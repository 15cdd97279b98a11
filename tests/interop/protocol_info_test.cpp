// Every fourth protocolInfo field we can write, read by GUPnP-AV's
// protocolInfo parser: the profile name, conversion indicator, operations
// and flags a renderer decides on.
#include "interop_harness.h"

#include <libgupnp-av/gupnp-av.h>

#include "libupnpav.h"
#include "support/test_support.h"

namespace {

class ProtocolInfoInterop : public upnpav_test::UpnpavTest {
protected:
    // The whole attribute as a writer composes it, read by the peer.
    interop::PeerResource read(const char *client_info, uint32_t profile, uint32_t ci,
                               uint32_t flags) {
        char *fourth = nullptr;
        libupnpav_get_resource_string_for_dlna_params(client_info, profile, ci, flags, &fourth);
        EXPECT_NE(fourth, nullptr);
        std::string text = std::string("http-get:*:video/mpeg:") + (fourth != nullptr ? fourth : "");
        slab_cbcontext_free(fourth, "test", __LINE__);
        interop::PeerResource peer;
        EXPECT_TRUE(interop::read_protocol_info(text, &peer));
        EXPECT_EQ(peer.protocol, "http-get");
        EXPECT_EQ(peer.network, "*");
        EXPECT_EQ(peer.mime, "video/mpeg");
        return peer;
    }
};

// The DLNA names, as the guidelines spell them, by profile number.
const char *const kProfileNames[] = {
    nullptr,       "MP3",         "WMABASE",     "AAC_ISO",     "AC3",
    "AMR_3GPP",    "MPEG1",       "WMVMED_BASE", "AVI",         "MPEG_TS_SD_EU",
    "MPEG_TS_SD_EU_ISO", "MPEG4_P2_MP4_SP_AAC", "JPEG_SM_ICO", "JPEG_LRG_ICO", "JPEG_TN",
    "JPEG_SM",     "JPEG_MED",    "JPEG_LRG",    "PNG_SM_ICO",  "PNG_LRG_ICO",
    "PNG_TN",      "PNG_LRG",     "GIF_LRG",
};

constexpr const char *kOldSony =
    "av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-40EX500\"; mv=\"1.7\";";

TEST_F(ProtocolInfoInterop, EveryProfileReadsBackWithItsDefaultFlags) {
    for (uint32_t profile = 0; profile <= 22; ++profile) {
        for (uint32_t ci = 0; ci <= 1; ++ci) {
            SCOPED_TRACE("profile " + std::to_string(profile) + " ci " + std::to_string(ci));
            interop::PeerResource peer = read(nullptr, profile, ci, 0);
            if (profile == 0) {
                // "*": the renderer sees no DLNA parameters at all.
                EXPECT_EQ(peer.dlna_profile, std::nullopt);
                EXPECT_EQ(peer.operation, GUPNP_DLNA_OPERATION_NONE);
                EXPECT_EQ(peer.flags, GUPNP_DLNA_FLAGS_NONE);
                continue;
            }
            EXPECT_EQ(peer.dlna_profile, std::string(kProfileNames[profile]));
            EXPECT_EQ(peer.conversion, static_cast<int>(ci));
            EXPECT_EQ(peer.operation, GUPNP_DLNA_OPERATION_RANGE);
            uint32_t streaming = GUPNP_DLNA_FLAGS_STREAMING_TRANSFER_MODE |
                                 GUPNP_DLNA_FLAGS_BACKGROUND_TRANSFER_MODE |
                                 GUPNP_DLNA_FLAGS_CONNECTION_STALL | GUPNP_DLNA_FLAGS_DLNA_V15;
            uint32_t interactive = GUPNP_DLNA_FLAGS_INTERACTIVE_TRANSFER_MODE |
                                   GUPNP_DLNA_FLAGS_BACKGROUND_TRANSFER_MODE |
                                   GUPNP_DLNA_FLAGS_CONNECTION_STALL | GUPNP_DLNA_FLAGS_DLNA_V15;
            EXPECT_EQ(peer.flags, profile <= 11 ? streaming : interactive);
        }
    }
}

TEST_F(ProtocolInfoInterop, GivenFlagsAndTheOldSonyFormReadBack) {
    interop::PeerResource peer = read(nullptr, DLNA_PROFILE_JPEG_TN, 1, 0x80f00000u);
    EXPECT_EQ(peer.flags, 0x80f00000u);

    // Without DLNA.ORG_FLAGS the field ends in a semicolon; the peer must
    // still take the profile, and finds no flags.
    peer = read(kOldSony, DLNA_PROFILE_MPEG_TS_SD_EU_ISO, 0, DLNA_FLAGS_AUDIO_VIDEO);
    EXPECT_EQ(peer.dlna_profile, std::string("MPEG_TS_SD_EU_ISO"));
    EXPECT_EQ(peer.conversion, 0);
    EXPECT_EQ(peer.operation, GUPNP_DLNA_OPERATION_RANGE);
    EXPECT_EQ(peer.flags, GUPNP_DLNA_FLAGS_NONE);
}

}  // namespace
