/*
 * Checks two path helpers: one rewrites backslashes as slashes in the caller's buffer, the other
 * finds the file name without copying it.
 */
#include "support/test_support.h"

#include <string>

using upnpav_test::UpnpavTest;

namespace {

class PathTest : public UpnpavTest {};

TEST_F(PathTest, BackslashesBecomeSlashesInPlace) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"\\music\\rock\\a.mp3", "/music/rock/a.mp3"},
        {"/music/a.mp3", "/music/a.mp3"},
        {"", ""},
        {"\\", "/"},
        {"a\\\\b", "a//b"},
    };
    for (const auto &c : cases) {
        // The function writes into its argument, so each literal is copied to a string first.
        // Every backslash is replaced singly; two in a row become two slashes.
        std::string text = c.in;
        libupnpav_BackslashOrSlash(&text[0]);
        EXPECT_EQ(text, c.out) << c.in;
    }
    libupnpav_BackslashOrSlash(nullptr);  // must not crash
}

TEST_F(PathTest, FileNamePointsIntoThePath) {
    const struct {
        const char *path;
        size_t offset;
    } cases[] = {
        {"/music/a.mp3", 7},  {"a.mp3", 0}, {"/music/", 7}, {"/", 1},
        {"C:\\music\\a.mp3", 0},  // a backslash does not separate
        {"x/y\\z", 2},
    };
    // Compares addresses, not text: a path ending in a slash must give its own terminator, offset
    // 7 for /music/.
    for (const auto &c : cases) EXPECT_EQ(libupnpav_get_file_name_from_path(c.path), c.path + c.offset) << c.path;
    EXPECT_EQ(libupnpav_get_file_name_from_path(nullptr), nullptr);
}

}  // namespace
