// A file above 4 GB, as the media server stats it on a 32-bit device: its
// size reaches the res element and the numbered URL whole.
#include "libupnpav_xml/media_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using upnpav_test::UpnpavTest;

namespace {

using media_test::AudioFields;
using media_test::AudioRecord;
using media_test::VideoFields;
using media_test::VideoRecord;

class LargeFileTest : public UpnpavTest {};

TEST_F(LargeFileTest, SizeAbove4GiBReachesResAndNumberedUrl) {
    char path[] = "/tmp/upnpav-large-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Sparse: no block is written.  Past 2^32, and odd, so no low word of it
    // passes for the whole.
    const uint64_t big = (uint64_t{1} << 32) + 4099;
    ASSERT_EQ(static_cast<uint64_t>(static_cast<off_t>(big)), big) << "32-bit off_t";
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(big)), 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    std::remove(path);
    ASSERT_EQ(static_cast<uint64_t>(st.st_size), big);

    const std::string size = std::to_string(static_cast<uint64_t>(st.st_size));
    ASSERT_EQ(size, "4294971395");
    const std::string res_size = "size=&quot;" + size + "&quot;";
    upnpav_test::Filter all("*");

    AudioFields af;
    af.size = static_cast<uint64_t>(st.st_size);
    AudioRecord audio(af);
    std::string a = media_test::take(libupnpav_xml_create_audio_item_tag(
        audio.get(), media_test::kIp, media_test::kPort, all, nullptr, 1, nullptr));
    EXPECT_NE(a.find(res_size), std::string::npos) << a;
    EXPECT_NE(a.find(std::string(media_test::kHost) + "/" + size + "/AUDIO/"), std::string::npos) << a;

    VideoFields vf;
    vf.size = static_cast<uint64_t>(st.st_size);
    VideoRecord video(vf);
    std::string v = media_test::take(libupnpav_xml_create_video_item_tag(
        video.get(), media_test::kIp, media_test::kPort, all, nullptr, nullptr, 1, nullptr));
    EXPECT_NE(v.find(res_size), std::string::npos) << v;
    EXPECT_NE(v.find(std::string(media_test::kHost) + "/" + size + "/VIDEO/"), std::string::npos) << v;
}

}  // namespace
