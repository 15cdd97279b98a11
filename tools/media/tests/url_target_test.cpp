// The file behind a URL is opened beneath its media folder: a symbolic link
// that appears between the realpath check and the open is not followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "url_target.h"

namespace {

struct Folder {
    Folder() {
        char tmpl[] = "/tmp/upnpav-url-target-XXXXXX";
        char *made = mkdtemp(tmpl);
        EXPECT_NE(made, nullptr);
        char real[PATH_MAX];
        path = made != nullptr && realpath(made, real) != nullptr ? real : "";
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

TEST(OpenBeneath, OpensTheFileAndNothingALinkLeadsTo) {
    Folder root, outside;
    ASSERT_EQ(mkdir((root.path + "/Music").c_str(), 0700), 0);
    write(root.path + "/Music/a.mp3", "inside");
    write(outside.path + "/secret.mp3", "outside");

    std::string real;
    ASSERT_EQ(media::real_path_beneath(root.path, root.path + "/Music/a.mp3", &real), media::UrlRefusal::None);
    int fd = media::open_beneath(root.path, real);
    ASSERT_GE(fd, 0) << strerror(errno);
    char buf[16] = {};
    EXPECT_EQ(read(fd, buf, sizeof buf), 6);
    close(fd);

    // The folder is swapped for a link after the check: the open fails
    // rather than read the file outside.
    ASSERT_EQ(rename((root.path + "/Music").c_str(), (root.path + "/Old").c_str()), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), (root.path + "/Music").c_str()), 0);
    ASSERT_EQ(rename((outside.path + "/secret.mp3").c_str(), (outside.path + "/a.mp3").c_str()), 0);
    fd = media::open_beneath(root.path, real);
    if (fd >= 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        // Where the kernel lacks openat2 only the last component is held.
        EXPECT_FALSE(media::open_beneath_has_openat2()) << "read " << n << " bytes through the link";
    }
    // A link as the file itself is never opened, and nothing outside the root.
    ASSERT_EQ(symlink((outside.path + "/a.mp3").c_str(), (root.path + "/Old/b.mp3").c_str()), 0);
    EXPECT_LT(media::open_beneath(root.path, root.path + "/Old/b.mp3"), 0);
    EXPECT_LT(media::open_beneath(root.path, outside.path + "/a.mp3"), 0);
    EXPECT_EQ(media::real_path_beneath(root.path, root.path + "/Music/a.mp3", &real), media::UrlRefusal::LeavesFolder);
    EXPECT_EQ(media::real_path_beneath(root.path, root.path + "/None.mp3", &real), media::UrlRefusal::NoSuchFile);
}

TEST(ReadUrl, FormsAndRefusals) {
    media::UrlRequest r;
    ASSERT_EQ(media::read_url("http://h:1/AUDIO/DLNA-1-0/srv/Music/100%25%20Pure.mp3?x=1", &r), media::UrlRefusal::None);
    EXPECT_EQ(r.form, media::UrlForm::Stored);
    EXPECT_EQ(r.segment, "AUDIO");
    EXPECT_EQ(r.profile, 1);
    EXPECT_EQ(r.file, "/srv/Music/100% Pure.mp3");
    EXPECT_TRUE(r.was_clean);
    ASSERT_EQ(media::read_url("/AUDIO/DLNA-1-0/srv/Music//a.mp3", &r), media::UrlRefusal::None);
    EXPECT_EQ(r.file, "/srv/Music/a.mp3");
    EXPECT_FALSE(r.was_clean);
    // Escaped once only: every byte a file name may hold comes back, and a
    // backslash is a byte of the name unless it makes a dot segment.
    const std::pair<const char *, const char *> names[] = {
        {"what%3f.mp3", "what?.mp3"},           {"hash%23tag.mp3", "hash#tag.mp3"},
        {"back%5cslash.mp3", "back\\slash.mp3"}, {"100%2541.mp3", "100%41.mp3"},
        {"new%0aline.mp3", "new\nline.mp3"},     {"bad%ff%fe.mp3", "bad\xff\xfe.mp3"},
    };
    for (const auto &n : names) {
        ASSERT_EQ(media::read_url(std::string("/AUDIO/DLNA-1-0/srv/") + n.first, &r), media::UrlRefusal::None);
        EXPECT_EQ(r.file, std::string("/srv/") + n.second);
        EXPECT_TRUE(r.was_clean) << n.first;
    }
    for (const char *climb : {"/srv/Music/..%5c..%5cetc%5cpasswd", "/srv/Music/..\\x.mp3", "/srv/a%5c.%5cb.mp3",
                              "/srv/Music/x%5c.."}) {
        media::UrlRefusal refusal = media::read_url(std::string("/AUDIO/DLNA-1-0") + climb, &r);
        EXPECT_TRUE(refusal != media::UrlRefusal::None || !r.was_clean) << climb;
    }
    ASSERT_EQ(media::read_url("/EXTRACTALBUMART/mp3/DLNA-14-0/srv/Music/a.jpg", &r), media::UrlRefusal::None);
    EXPECT_EQ(r.form, media::UrlForm::AlbumArt);
    EXPECT_EQ(r.file, "/srv/Music/a.mp3");
    EXPECT_EQ(media::read_url("/AUDIO/DLNA-1-0/srv/a%00.mp3", &r), media::UrlRefusal::BadEscape);
    EXPECT_EQ(media::read_url("/AUDIO/DLNA-1-0/../../etc/passwd", &r), media::UrlRefusal::LeavesFolder);
    EXPECT_EQ(media::read_url("/elsewhere", &r), media::UrlRefusal::NotOurs);
    EXPECT_EQ(media::read_url("AUDIO", &r), media::UrlRefusal::NotAUrlPath);
}

}  // namespace
