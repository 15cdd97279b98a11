/*
 * Checks resolve_url against the sample media: which URL forms lead to which file, and which are
 * refused with what reason. The Resolve fixture scans the samples once and shares the tree, while
 * its resolve method empties the output and error strings before each call. Expected file paths
 * are built from the root node's own path, then escaped to make the URL. The last test works
 * outside the fixture with a temporary folder, because it needs a symbolic link.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "media_tree.h"
#include "url_resolve.h"

namespace {

using browse::resolve_url;

// Paths are escaped the way the URL builders escape them.
std::string escaped(const std::string &path) {
    // Characters besides letters and digits that stay as they are. The slash is among them, so a
    // whole path can be escaped at once and keep its separators; a space becomes %20.
    static const char kSafe[] = "!$()*+,-./:_";
    std::string out;
    // The byte must be unsigned: as a negative char, e9 would be widened and printed as ffffffe9
    // and then cut to fit the buffer, instead of giving %e9.
    for (unsigned char c : path) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || std::strchr(kSafe, c)) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

// The tree is shared and only read; out_ and error_ belong to the single test.
class Resolve : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        tree_ = browse::MediaTree::scan(UPNPAV_BROWSE_MEDIA, [](const std::string &) {}, &error, false).release();
        ASSERT_NE(tree_, nullptr) << error;
    }
    static void TearDownTestSuite() { delete tree_; }
    // Builds an absolute path from the root the tree holds, not from the UPNPAV_BROWSE_MEDIA
    // setting, so it has the same spelling as the file line that resolve_url prints. Valid only
    // once the tree is scanned.
    static std::string media(const std::string &rel) { return tree_->root()->path + "/" + rel; }

    // Clearing first means that a text found afterwards comes from this call, which matters to the
    // tests that loop over many URLs with the same strings.
    int resolve(const std::string &url) {
        out_.clear();
        error_.clear();
        return resolve_url(*tree_, url, &out_, &error_);
    }
    static browse::MediaTree *tree_;
    std::string out_, error_;
};
browse::MediaTree *Resolve::tree_ = nullptr;

TEST_F(Resolve, EveryFormTheServerWritesNamesItsFile) {
    std::string mp3 = media("Music/Quiet Piano/01 Morning.mp3");
    std::string lake = media("Photos/Lake (4000x3000).jpg");
    std::string clip = media("Videos/Test Card.mp4");
    // The absolute path follows the DLNA part directly, since it brings its own slash. In
    // DLNA-17-1 the 17 is printed as the profile and the 1 as ci. The cases also show that a
    // scheme and host in front and a query behind do not change the file found.
    struct {
        std::string url;
        std::string expect;
    } cases[] = {
        {"/AUDIO/DLNA-1-0" + escaped(mp3), "form: stored file\nprofile: 1 (MP3)\nci: 0\nfile: " + mp3 + "\n"},
        {"http://127.0.0.1:49152/13779/VIDEO/DLNA-11-0" + escaped(clip),
         "form: stored file, numbered\nprofile: 11 (MPEG4_P2_MP4_SP_AAC)\nci: 0\nnumber: 13779\nfile: " + clip + "\n"},
        {"/SCALEIMAGE/1280/960/DLNA-17-1" + escaped(lake),
         "form: scaled image\nprofile: 17 (JPEG_LRG)\nci: 1\nscaled: 1280x960\nfile: " + lake + "\n"},
        {"/IMAGE/DLNA-17-0" + escaped(lake) + "?x=1", "form: stored file\nprofile: 17 (JPEG_LRG)\nci: 0\nfile: " + lake + "\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resolve(c.url), browse::RESOLVED) << c.url << ": " << error_;
        EXPECT_EQ(out_, c.expect) << c.url;
    }
}

TEST_F(Resolve, AlbumArtNamesTheAudioFileThatHoldsThePicture) {
    std::string picture = media("Music/Quiet Piano/02 Evening.png");
    // The URL already has a slash before the path, so substr(1) drops the path's own. It names 02
    // Evening.png, yet the answer must be 02 Evening.mp3: the mp3 segment says which kind of audio
    // file holds the picture.
    ASSERT_EQ(resolve("/EXTRACTALBUMART/mp3/DLNA-20-0/" + escaped(picture.substr(1))), browse::RESOLVED) << error_;
    // The text stops before the byte count, so the test does not depend on the picture's exact
    // size.
    EXPECT_NE(out_.find("album-art source: mp3 (embedded image/png, "), std::string::npos) << out_;
    EXPECT_NE(out_.find("file: " + media("Music/Quiet Piano/02 Evening.mp3") + "\n"), std::string::npos) << out_;

    // An audio file without a picture has no album art to give.
    std::string none = media("Music/Bells.jpg");
    EXPECT_EQ(resolve("/EXTRACTALBUMART/m4a/DLNA-14-0/" + escaped(none.substr(1))), browse::REFUSED);
    EXPECT_NE(error_.find("holds no embedded picture"), std::string::npos) << error_;
}

TEST_F(Resolve, PathsThatLeaveTheMediaFolderAreRefused) {
    std::string root = tree_->root()->path;
    // Dot segments are tried both plain and percent-escaped, in either letter case. The -other
    // case begins with the root's characters but names a sibling folder, so comparing prefixes
    // without the following slash would wrongly accept it.
    const std::string cases[] = {
        "/AUDIO/DLNA-1-0" + escaped(root) + "/../../../etc/passwd",
        "/AUDIO/DLNA-1-0" + escaped(root) + "/%2e%2e/%2E%2E/etc/passwd",
        "/AUDIO/DLNA-1-0/etc/passwd",
        "/AUDIO/DLNA-1-0" + escaped(root) + "-other/a.mp3",
        "/SCALEIMAGE/160/160/DLNA-14-1/../../etc/passwd",
        "/EXTRACTALBUMART/mp3/DLNA-14-0/etc/passwd.jpg",
    };
    for (const std::string &url : cases) {
        EXPECT_EQ(resolve(url), browse::REFUSED) << url;
        EXPECT_NE(error_.find("leaves the media folder"), std::string::npos) << url << ": " << error_;
        // A refused path must leave no partial description in the output.
        EXPECT_TRUE(out_.empty()) << url;
    }
}

TEST_F(Resolve, OtherRefusalsSayWhy) {
    // The reasons are fragments of the messages. README.txt and the Music folder both exist on
    // disk, so they get past the file check and are refused by the tree lookup. The %00 case would
    // end a C string right after Rain.flac.
    struct {
        std::string url;
        const char *reason;
    } cases[] = {
        {"AUDIO/DLNA-1-0/x.mp3", "must begin with a slash"},
        {"/AUDIO/JPEG-1-0/x.mp3", "not a resource URL"},
        {"/AUDIO/DLNA-1-0", "not a resource URL"},
        {"/AUDIO/DLNA-1-0" + escaped(media("Music/Missing.mp3")), "no such file"},
        {"/AUDIO/DLNA-1-0" + escaped(media("README.txt")), "not a media file the server shares"},
        {"/AUDIO/DLNA-1-0" + escaped(media("Music")), "not a media file the server shares"},
        {"/AUDIO/DLNA-1-0" + escaped(media("Music/Rain.flac")) + "%00.mp3", "percent-escape"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(resolve(c.url), browse::REFUSED) << c.url;
        EXPECT_NE(error_.find(c.reason), std::string::npos) << c.url << ": " << error_;
    }
}

TEST(ResolveLinks, ALinkOutOfTheFolderIsRefused) {
    char tmpl[] = "/tmp/upnpav-browse-link-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::ofstream(dir + "/outside.mp3") << "x";
    ::mkdir((dir + "/media").c_str(), 0755);
    // The link's own path lies inside the media folder and its target outside, so only following
    // the link shows that the file leaves the folder.
    ASSERT_EQ(::symlink((dir + "/outside.mp3").c_str(), (dir + "/media/inside.mp3").c_str()), 0);
    std::string error, out;
    auto tree = browse::MediaTree::scan(dir + "/media", [](const std::string &) {}, &error, false);
    ASSERT_TRUE(tree) << error;
    // The path goes in without escaping, as the folder template and the file name use only
    // characters that need none.
    EXPECT_EQ(resolve_url(*tree, "/AUDIO/DLNA-1-0" + tree->root()->path + "/inside.mp3", &out, &error),
              browse::REFUSED);
    EXPECT_NE(error.find("leaves the media folder"), std::string::npos) << error;
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
