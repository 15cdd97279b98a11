/*
 * Table-driven checks of the two steps that turn a URL's path into a file path: undoing percent
 * escapes, then resolving dot segments and doubled slashes.
 */
#include <gtest/gtest.h>

#include <string>

#include "url_path.h"

namespace {

using media::normalize_path;
using media::percent_decode;

TEST(PercentDecode, EscapesAreUndoneAndBadOnesRefused) {
    struct {
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {{"/a%20b%26c", true, "/a b&c"},
                 {"/caf%c3%a9", true, "/caf\xc3\xa9"},
                 {"/%2E%2e/x", true, "/../x"},
                 {"/plain", true, "/plain"},
                 {"/cut%2", false, ""},
                 {"/cut%", false, ""},
                 {"/bad%zz", false, ""},
                 {"/nul%00byte", false, ""}};
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(percent_decode(c.in, &out), c.ok) << c.in;
        // Text is compared only on success: a refused escape returns early and leaves the part
        // decoded so far in out, such as "/cut" for "/cut%2".
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

TEST(NormalizePath, DotSegmentsAndDoubleSlashesGo) {
    // In "/a/../.." the first ".." removes a and the second finds nothing left, so the path is
    // refused.
    struct {
        const char *in;
        bool ok;
        const char *out;
    } cases[] = {{"/a/./b//c/../d", true, "/a/b/d"},
                 {"/a/b/../../c", true, "/c"},
                 {"/a/..", true, "/"},
                 {"/a/../..", false, ""},
                 {"/../etc", false, ""}};
    for (const auto &c : cases) {
        std::string out;
        EXPECT_EQ(normalize_path(c.in, &out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

}  // namespace
