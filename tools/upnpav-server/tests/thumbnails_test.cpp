// Pictures the server makes for items that carry none: a still of each
// video, and a folder's cover for its tracks; a hostile video gives none
// and takes nothing down.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <stb_image.h>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

// True only if the command ends with status 0 within 60 seconds, so a missing program and a hung
// one both count as failure. Its output is thrown away.
bool run(const std::string &command) { return std::system(("timeout 60 " + command + " >/dev/null 2>&1").c_str()) == 0; }

// A second of black, then three of a test pattern: a tenth in is black.
bool make_dark_start(const std::string &path) {
    // Four seconds at 10 frames a second make 40 frames, the first 10 of them black, so a tenth in
    // is frame 4. faststart puts the header before the frame data, which spoil_frames relies on.
    // The single quotes allow spaces in the path, but the path itself must not contain one.
    return run("ffmpeg -nostdin -v error -f lavfi -i color=black:s=640x360:r=10:d=1 -f lavfi -i "
               "testsrc=s=640x360:r=10:d=3 -filter_complex '[0][1]concat=n=2:v=1' -c:v mpeg4 -movflags +faststart "
               "-y '" + path + "'");
}

// A video whose header reads but whose frames are noise.
void spoil_frames(const std::string &path) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // "mdat" names the box that holds the frames. Everything from its first data byte to the end
    // of the file is overwritten, and the header before it stays as it was.
    size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    uint32_t seed = 7;
    for (size_t i = mdat + 4; i < bytes.size(); ++i) bytes[i] = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Picture {
    int width = 0, height = 0;
    // Mean brightness from 0 for black to 255 for white.
    double luma = 0;
};

bool read_jpeg(const std::string &body, Picture *p) {
    // stb_image reads other formats too, so the two JPEG start bytes are checked first; a PNG
    // would otherwise pass.
    if (body.size() < 3 || static_cast<unsigned char>(body[0]) != 0xFF || static_cast<unsigned char>(body[1]) != 0xD8)
        return false;
    int n = 0;
    // The final 3 asks for RGB whatever the file holds, which is what the 3 * i steps below count
    // on. The buffer must be given back with stbi_image_free.
    unsigned char *px = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(body.data()), static_cast<int>(body.size()),
                                              &p->width, &p->height, &n, 3);
    if (px == nullptr) return false;
    double sum = 0;
    for (int i = 0; i < p->width * p->height; ++i) sum += 0.299 * px[3 * i] + 0.587 * px[3 * i + 1] + 0.114 * px[3 * i + 2];
    p->luma = sum / (p->width * p->height);
    stbi_image_free(px);
    return true;
}

class Thumbnails : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!run("ffmpeg -version")) return;
        dir_ = new TempDir;
        std::string media = dir_->path + "/media";
        copy_samples(media);
        ASSERT_TRUE(make_dark_start(media + "/Videos/Dark Start.mp4"));
        // The order matters: the good video is copied first and only the copy is spoiled.
        fs::copy_file(media + "/Videos/Dark Start.mp4", media + "/Videos/Spoiled.mp4");
        spoil_frames(media + "/Videos/Spoiled.mp4");
        write_file(media + "/Videos/Garbage.mp4", std::string(4096, '\x5a'));
        fs::create_directory(media + "/Music/Covered");
        // Two tracks beside one cover: this one has no picture of its own, the MP3 has one.
        fs::copy_file(media + "/Music/Bells.m4a", media + "/Music/Covered/Bells.m4a");
        fs::copy_file(media + "/Music/Quiet Piano/01 Morning.mp3", media + "/Music/Covered/01 Morning.mp3");
        // The art expected for Bells.m4a comes from this file, so a cover's name has to be found
        // in this mix of capitals too.
        fs::copy_file(media + "/Photos/Lake (4000x3000).jpg", media + "/Music/Covered/Cover.JPG");
        // A cover that is a link to a picture outside: none.
        fs::create_directory(media + "/Music/Linked");
        fs::copy_file(media + "/Music/Bells.m4a", media + "/Music/Linked/Bells.m4a");
        fs::copy_file(media + "/Photos/Stamp (160x120).jpg", dir_->path + "/outside.jpg");
        fs::create_symlink(dir_->path + "/outside.jpg", media + "/Music/Linked/cover.jpg");
        server_ = new Server;
        start_suite_server(server_, *dir_, media, 20000);
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
    }
    void SetUp() override {
        if (server_ == nullptr) GTEST_SKIP() << "no ffmpeg to make the videos";
    }
    const Server &s() { return *server_; }
    std::string media() { return dir_->path + "/media"; }
    DidlObject item(const std::string &folder, const std::string &id) { return child_of(s(), folder, id); }
    static TempDir *dir_;
    static Server *server_;
};
TempDir *Thumbnails::dir_;
Server *Thumbnails::server_;

TEST_F(Thumbnails, AVideoGetsAStillPastItsBlackStart) {
    Soap answer = browse(s(), "0/Videos");
    ASSERT_EQ(answer.status, 200);
    EXPECT_NE(answer.out["Result"].find("dlna:profileID=\"JPEG_TN\""), std::string::npos);
    DidlObject video = item("0/Videos", "0/Videos/Dark Start.mp4");
    ASSERT_NE(video.album_art.find("/EXTRACTALBUMART/mp4/DLNA-14-1/"), std::string::npos) << video.album_art;
    Http h = http("GET", video.album_art);
    ASSERT_EQ(h.status, 200) << video.album_art;
    EXPECT_EQ(h.headers["content-type"], "image/jpeg");
    EXPECT_NE(h.headers["contentfeatures.dlna.org"].find("DLNA.ORG_PN=JPEG_TN"), std::string::npos)
        << h.headers["contentfeatures.dlna.org"];
    Picture p;
    ASSERT_TRUE(read_jpeg(h.body, &p));
    // 640 becomes 160, a quarter, and so 360 becomes 90.
    EXPECT_EQ(p.width, 160);  // 640x360, the longer side to 160
    EXPECT_EQ(p.height, 90);
    // A black frame has a mean near 0 and the test pattern is far brighter, so 40 tells them
    // apart.
    EXPECT_GT(p.luma, 40) << "the frame a tenth in is black: a later one is taken";
    EXPECT_TRUE(http("GET", video.album_art).body == h.body) << "made once, then from the cache";

    // The sample videos too, whatever their size.
    for (const DidlObject &o : browse_objects(s(), "0/Videos")) {
        // The spoiled video is left out because its art URL answers 404, which the next test
        // checks.
        if (o.id == "0/Videos/Spoiled.mp4" || o.upnp_class != "object.item.videoItem") continue;
        Http t = http("GET", o.album_art);
        ASSERT_EQ(t.status, 200) << o.album_art;
        ASSERT_TRUE(read_jpeg(t.body, &p)) << o.id;
        // Only the upper bound is checked, as the shape of these videos isn't fixed here.
        EXPECT_LE(p.width, 160) << o.id;
        EXPECT_LE(p.height, 160) << o.id;
    }
}

TEST_F(Thumbnails, AHostileVideoGetsNoThumbnailAndNoCrash) {
    unsigned total = 0;
    std::vector<DidlObject> videos = browse_objects(s(), "0/Videos", &total);
    for (const DidlObject &o : videos) EXPECT_NE(o.id, "0/Videos/Garbage.mp4") << "not a video: not listed";
    DidlObject spoiled = item("0/Videos", "0/Videos/Spoiled.mp4");
    // The listing still offers an art URL for the spoiled video; that no picture can be made shows
    // only when it is requested.
    ASSERT_FALSE(spoiled.album_art.empty());
    EXPECT_EQ(http("GET", spoiled.album_art).status, 404);
    // The second request comes after a failed attempt and must give the same answer, not an empty
    // or half-made picture.
    EXPECT_EQ(http("GET", spoiled.album_art).status, 404) << "asked again";
    // Its own URL form for a file that is no video, and one that is not indexed.
    std::string garbage = spoiled.album_art;
    // Both names have seven letters, and searching from the end finds the file name, the last part
    // of the path.
    garbage.replace(garbage.rfind("Spoiled"), 7, "Garbage");
    EXPECT_EQ(http("GET", garbage).status, 404) << garbage;
    EXPECT_EQ(browse(s(), "0/Videos").status, 200) << "still serving";
}

TEST_F(Thumbnails, ATrackWithoutAPictureGetsItsFoldersCover) {
    DidlObject bells = item("0/Music/Covered", "0/Music/Covered/Bells.m4a");
    ASSERT_NE(bells.album_art.find("/EXTRACTALBUMART/m4a/"), std::string::npos) << bells.album_art;
    Http h = http("GET", bells.album_art);
    ASSERT_EQ(h.status, 200) << bells.album_art;
    EXPECT_EQ(h.headers["content-type"], "image/jpeg");
    Picture p;
    ASSERT_TRUE(read_jpeg(h.body, &p));
    // 4000 and 3000 are both divided by 25, giving 160x120.
    EXPECT_EQ(p.width, 160) << "the 4000x3000 cover fitted to the thumbnail";
    EXPECT_EQ(p.height, 120);

    // One with a picture of its own keeps it.
    DidlObject own = item("0/Music/Covered", "0/Music/Covered/01 Morning.mp3");
    DidlObject original = item("0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3");
    Http mine = http("GET", own.album_art), theirs = http("GET", original.album_art);
    ASSERT_EQ(mine.status, 200);
    EXPECT_TRUE(mine.body == theirs.body) << "the embedded picture, not the cover";
    // The same track elsewhere, without a cover or with a link for one, has none.
    EXPECT_TRUE(item("0/Music", "0/Music/Bells.m4a").album_art.empty());
    EXPECT_TRUE(item("0/Music/Linked", "0/Music/Linked/Bells.m4a").album_art.empty());
    std::string linked = bells.album_art;
    // "/Covered/" is 9 characters long. The result is the art URL that the track beside the linked
    // cover would have, though the listing gives none.
    linked.replace(linked.find("/Covered/"), 9, "/Linked/");
    EXPECT_EQ(http("GET", linked).status, 404) << linked;

    // The cover goes: so does the art, with an event's update; it comes
    // back under another of the names.
    auto art_of_bells = [&](bool want) {
        // Asks up to 200 times, 100 ms apart, so at least 20 seconds pass before it gives up. With
        // want true it returns once album_art is no longer empty, with want false once it is.
        for (int i = 0; i < 200; ++i) {
            if (item("0/Music/Covered", "0/Music/Covered/Bells.m4a").album_art.empty() != want) return true;
            usleep(100 * 1000);
        }
        return false;
    };
    // The new extension means the file no longer counts as a picture, while the track itself isn't
    // touched.
    fs::rename(media() + "/Music/Covered/Cover.JPG", media() + "/Music/Covered/Cover.old");
    ASSERT_TRUE(art_of_bells(false)) << "the art stays after the cover went";
    fs::copy_file(media() + "/Photos/Stamp (160x120).jpg", media() + "/Music/Covered/AlbumArtSmall.jpg");
    ASSERT_TRUE(art_of_bells(true)) << "no art from the new cover";
    // The item is fetched again because bells still holds the listing from before the cover
    // changed.
    bells = item("0/Music/Covered", "0/Music/Covered/Bells.m4a");
    h = http("GET", bells.album_art);
    ASSERT_EQ(h.status, 200);
    ASSERT_TRUE(read_jpeg(h.body, &p));
    // The new cover is 160x120 already, so it keeps its size.
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
}

}  // namespace
