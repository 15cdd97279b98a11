// The scaled-picture cache on its own: copies of the named size, in the
// picture's format, and a folder that never outgrows its bound.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <stb_image.h>
#include <stb_image_write.h>

#include "jpeg_scale.h"
#include "picture_cache.h"
#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

// Builds the object by hand from the file's own size and mtime, as no scan runs here. The file
// must exist before the call. The kind starts as Image; a test that wants another kind overwrites
// it afterwards.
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
    // In bytes: 60 * 1024 = 61440. It is compared with bytes_kept() after every copy, not just at
    // the end, so a passing overshoot would show too.
    const uint64_t bound = 60 * 1024;
    server::PictureCache cache(dir.path + "/pictures", bound);
    std::string lake = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Lake (4000x3000).jpg";
    std::string chart = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Chart (200x100).png";
    std::string cached, why, last;
    // Ten sizes from 100x75 to 1000x750. The steps of 100 make side * 3 / 4 exact and keep the 4:3
    // shape of the source, so width and height can be compared without rounding.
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
    // Making room must cost older copies, not the one whose path has just been handed out.
    EXPECT_TRUE(fs::exists(last)) << "the newest copy is kept";
    ASSERT_TRUE(cache.scaled(chart, picture(chart), 50, 25, &cached, &why)) << why;
    EXPECT_EQ(cached.substr(cached.size() - 4), ".png");
    // Each bad side is paired with a good one, so width and height are shown to be checked
    // separately; the last pair is one past the largest side allowed.
    for (auto size : {std::pair<int, int>{0, 10}, {10, 0}, {server::kMaxScaledSide + 1, 10}})
        EXPECT_FALSE(cache.scaled(lake, picture(lake), size.first, size.second, &cached, &why));
    std::string track = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Stamp (160x120).jpg";
    // The same JPEG passed off as a track, so that album_art() is asked for a picture inside it.
    media::MediaObject audio = picture(track);
    audio.kind = media::Kind::Audio;
    EXPECT_FALSE(cache.album_art(track, audio, &cached, &why, &why)) << "a JPEG holds no embedded picture";
}

// The decoder's reduction is the largest that still covers the copy, and
// the pixels it gives are of the size libjpeg announces for it.
TEST(PictureCache, JpegsAreDecodedAtTheLargestReductionThatCoversTheCopy) {
    std::string lake = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Lake (4000x3000).jpg";
    // Each row is the wanted size, the eighths expected and the size they decode to. For 501x10,
    // 1/8 gives a width of 500, one too few, so 2/8 is taken although the height needs far less. A
    // copy larger than the source, 4096x4096, stays at 8/8.
    const struct {
        int want_w, want_h, eighths, got_w, got_h;
    } cases[] = {
        {160, 120, 1, 500, 375},     {500, 375, 1, 500, 375},     {501, 10, 2, 1000, 750},
        {1000, 750, 2, 1000, 750},   {1001, 750, 3, 1500, 1125},  {1280, 960, 3, 1500, 1125},
        {10, 2999, 8, 4000, 3000},   {4000, 3000, 8, 4000, 3000}, {4096, 4096, 8, 4000, 3000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.want_w) + "x" + std::to_string(c.want_h));
        EXPECT_EQ(server::jpeg_scale_eighths(4000, 3000, c.want_w, c.want_h), c.eighths);
        server::Pixels p;
        std::string why;
        ASSERT_TRUE(server::decode_jpeg_scaled(lake, c.want_w, c.want_h, 50u * 1000 * 1000, &p, &why)) << why;
        EXPECT_EQ(p.width, c.got_w);
        EXPECT_EQ(p.height, c.got_h);
        EXPECT_EQ(p.channels, 1) << "a grey picture stays grey";
        // One byte per pixel with no padding between rows.
        EXPECT_EQ(p.data.size(), static_cast<size_t>(c.got_w) * c.got_h);
    }
    // Odd sizes round up, as libjpeg does.
    EXPECT_EQ(server::jpeg_scale_eighths(161, 121, 21, 16), 1);
    // 161/8 = 20.1 rounds up to 21 and 121/8 = 15.1 to 16, so 21x16 is just covered by 1/8; a
    // width of 22 needs the next step.
    EXPECT_EQ(server::jpeg_scale_eighths(161, 121, 22, 16), 2);

    server::Pixels p;
    std::string why;
    // The bound applies to the picture as stored, 12 million pixels, not to the 500x375 that the
    // reduction would give.
    EXPECT_FALSE(server::decode_jpeg_scaled(lake, 160, 120, 1000 * 1000, &p, &why)) << "over the pixel bound";
    TempDir dir;
    std::string bytes = read_file(lake);
    write_file(dir.path + "/cut.jpg", bytes.substr(0, 600));
    write_file(dir.path + "/noise.jpg", std::string(5000, '\x33'));
    EXPECT_FALSE(server::decode_jpeg_scaled(dir.path + "/noise.jpg", 160, 120, 50u * 1000 * 1000, &p, &why));
    // A cut file decodes (libjpeg fills in grey) or fails, never past its end.
    if (server::decode_jpeg_scaled(dir.path + "/cut.jpg", 160, 120, 50u * 1000 * 1000, &p, &why)) {
        EXPECT_EQ(p.data.size(), static_cast<size_t>(p.width) * p.height * p.channels);
    }
    // A colour picture of odd size: 3/8 gives 125x95 (rounded up), 2/8
    // would be 84 wide.
    std::vector<unsigned char> rgb(333 * 251 * 3);
    // The remainder is at most 250, so the cast loses nothing.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>(i * 7 % 251);
    ASSERT_TRUE(stbi_write_jpg((dir.path + "/colour.jpg").c_str(), 333, 251, 3, rgb.data(), 90));
    ASSERT_TRUE(server::decode_jpeg_scaled(dir.path + "/colour.jpg", 100, 50, 50u * 1000 * 1000, &p, &why)) << why;
    EXPECT_EQ(p.width, 125);
    // 251 * 3/8 = 94.1, rounded up.
    EXPECT_EQ(p.height, 95);
    EXPECT_EQ(p.channels, 3);
    EXPECT_FALSE(server::decode_jpeg_scaled(dir.path + "/none.jpg", 160, 120, 50u * 1000 * 1000, &p, &why));

    // A cover fitted to the thumbnail keeps its aspect; a garbage video
    // gives no still.
    server::PictureCache cache(dir.path + "/pictures", 1 << 20);
    std::string cached;
    std::string tower = std::string(UPNPAV_SERVER_SAMPLES) + "/Photos/Tower (600x800).jpg";
    ASSERT_TRUE(cache.fitted(tower, &cached, &why)) << why;
    int w = 0, h = 0, n = 0;
    ASSERT_TRUE(stbi_info(cached.c_str(), &w, &h, &n));
    // The height decides: 160/800 is 1/5, and 600/5 = 120.
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 160);
    write_file(dir.path + "/garbage.mp4", std::string(5000, '\x00'));
    media::MediaObject video = picture(dir.path + "/garbage.mp4");
    video.kind = media::Kind::Video;
    EXPECT_FALSE(cache.thumbnail(dir.path + "/garbage.mp4", video, &cached, &why));
}

}  // namespace
