/*
 * Checks the small helpers the media writers are built from: path repair with MIME lookup, the
 * protocolInfo text and the size text. Their order of use is visible in the last test, where
 * classify runs first and its MIME type then goes into ProtocolInfo::make. On failure each helper
 * must look empty, with a null MIME type or an empty text.
 */
#include "support/test_support.h"

#include "libupnpav_xml/xml_media.h"

#include <string>

using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

class MediaHelperTest : public UpnpavTest {};

// The flags are 32 digits: the eight written out and 24 zeros.
const std::string kMp3Fourth =
    "DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000" + std::string(24, '0');

TEST_F(MediaHelperTest, ClassifyRepairsThePathAndLogsTheWritersWording) {
    LogCapture log;
    // A writable array, not a literal, because classify turns the backslashes into slashes in the
    // caller's own buffer.
    char path[] = "C:\\music\\a.mp3";
    upnpav::MediaFile file;
    ASSERT_TRUE(file.classify(path, "w", " failed, item-properties not found", log.handle()));
    EXPECT_STREQ(path, "C:/music/a.mp3");
    EXPECT_STREQ(file.mime(), "audio/mpeg");
    EXPECT_TRUE(log.lines().empty());

    // The path is repaired even though classification then fails, so callers see the changed
    // buffer in both cases.
    char unknown[] = "\\notes.txt";
    upnpav::MediaFile other;
    EXPECT_FALSE(other.classify(unknown, "writer_x", " error item-properties not found", log.handle()));
    EXPECT_STREQ(unknown, "/notes.txt");
    EXPECT_EQ(other.mime(), nullptr);
    EXPECT_TRUE(log.has("writer_x error item-properties not found"));
    EXPECT_FALSE(other.classify(nullptr, "writer_x", " failed", log.handle()));
}

TEST_F(MediaHelperTest, ProtocolInfoForEachForm) {
    const struct {
        upnpav::DlnaParams params;
        const char *mime, *client_info;
        std::string text;
    } cases[] = {
        {upnpav::DlnaParams::audio("/a.mp3", nullptr), "audio/mpeg", nullptr,
         "http-get:*:audio/mpeg:" + kMp3Fourth},
        {upnpav::DlnaParams::audio("/a.flac", nullptr), "audio/flac", nullptr, "http-get:*:audio/flac:*"},
        {upnpav::DlnaParams::video("/v.ts", nullptr, "cn=\"Sony\"; mv=\"1.7\""),  "video/mpeg",
         "cn=\"Sony\"; mv=\"1.7\"", "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_EU_ISO;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"},
        {upnpav::DlnaParams::image("/p.jpg", nullptr, 1, 160, 160), "image/jpeg", nullptr,
         "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1;DLNA.ORG_FLAGS=00f00000" +
             std::string(24, '0')},
    };
    // The client info goes in twice, once when the params are made and once in make. In the Sony
    // case the flags are missing from the text.
    for (const auto &c : cases) {
        upnpav::ProtocolInfo pi;
        EXPECT_TRUE(pi.make(c.mime, c.params, c.client_info));
        EXPECT_EQ(pi.c_str(), c.text);
    }
    // The largest 64-bit value, 2^64 - 1, needs 20 digits.
    EXPECT_STREQ(upnpav::SizeText(18446744073709551615ull).c_str(), "18446744073709551615");
}

TEST_F(MediaHelperTest, FailuresLeaveNothingHeld) {
    LogCapture log;
    upnpav_test::sweep_allocation_failures([&] {
        char path[] = "/m/a.mp3";
        upnpav::MediaFile file;
        // A refused allocation may hit either helper. If classify fails there is no MIME type to
        // go on with, so the run ends here.
        if (!file.classify(path, "w", " failed", log.handle())) {
            EXPECT_EQ(file.mime(), nullptr);
            return;
        }
        upnpav::ProtocolInfo pi;
        if (!pi.make(file.mime(), upnpav::DlnaParams::audio(path, nullptr))) {
            EXPECT_STREQ(pi.c_str(), "");
        } else {
            EXPECT_EQ(pi.c_str(), "http-get:*:audio/mpeg:" + kMp3Fourth);
        }
    });
}

}  // namespace
