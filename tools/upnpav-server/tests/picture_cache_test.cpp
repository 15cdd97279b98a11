// The scaled-picture cache on its own: copies of the named size, in the
// picture's format, and a folder that never outgrows its bound.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <stb_image.h>

#include "picture_cache.h"
#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

media::MediaObject picture(const std::string &path) {
    media::MediaObject o;
    o.kind = media::Kind::Image;
    o.path = path;
    struct stat st;
    stat(path.c_str(), &st);
    o.size = static_cast<uint64_t>(st.st_size);
    o.mtime = st.st_mtime;
    return o;
}

TEST(PictureCache, ScalesToTheSizeAndStaysWithinItsBound) {
    TempDir dir;
    const uint64_t bound = 60 * 1024;
    server::PictureCache cache(dir.path + "/pictures", bound);
    std::string lake = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Lake (4000x3000).jpg";
    std::string chart = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Chart (200x100).png";
    std::string cached, why, last;
    for (int side = 100; side <= 1000; side += 100) {
        ASSERT_TRUE(cache.scaled(lake, picture(lake), side, side * 3 / 4, &cached, &why)) << why;
        int w = 0, h = 0, n = 0;
        ASSERT_TRUE(stbi_info(cached.c_str(), &w, &h, &n)) << cached;
        EXPECT_EQ(w, side);
        EXPECT_EQ(h, side * 3 / 4);
        EXPECT_EQ(cached.substr(cached.size() - 4), ".jpg");
        EXPECT_LE(cache.bytes_kept(), bound) << "after " << side;
        last = cached;
    }
    EXPECT_TRUE(fs::exists(last)) << "the newest copy is kept";
    ASSERT_TRUE(cache.scaled(chart, picture(chart), 50, 25, &cached, &why)) << why;
    EXPECT_EQ(cached.substr(cached.size() - 4), ".png");
    for (auto size : {std::pair<int, int>{0, 10}, {10, 0}, {server::kMaxScaledSide + 1, 10}})
        EXPECT_FALSE(cache.scaled(lake, picture(lake), size.first, size.second, &cached, &why));
    std::string track = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Stamp (160x120).jpg";
    media::MediaObject audio = picture(track);
    audio.kind = media::Kind::Audio;
    EXPECT_FALSE(cache.album_art(track, audio, &cached, &why, &why)) << "a JPEG holds no embedded picture";
}

}  // namespace
