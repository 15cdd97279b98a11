/*
 * Checks the three readers that split a media URL path into numbers, an optional kind and the
 * remaining path. Table cases preset the out-parameters to a marker, call a reader and compare the
 * result code, the numbers and the returned texts. Returned texts are allocated, so each one goes
 * through take, which copies and frees it. A further test puts one list of remainders behind all
 * three URL forms by way of read_any, and the last test repeats the calls while allocations fail.
 */
#include "support/test_support.h"

#include <climits>
#include <string>

using upnpav_test::UpnpavTest;

namespace {

// No case expects -99 as a number, so a parameter that was left alone can be told from one that
// was set to 0.
constexpr int kUnset = -99;  // what the out-parameters hold before a call
constexpr const char *kNone = nullptr;

using UrlParamsTest = UpnpavTest;

// Takes a text the reader handed back; NULL reads as "(null)".
std::string take(char *&text) {
    // The copy has to be made before the free below, and the caller's pointer is cleared
    // afterwards so that it cannot be used or freed a second time.
    std::string s = text != nullptr ? text : "(null)";
    slab_cbcontext_free(text, "test", __LINE__);
    text = nullptr;
    return s;
}
// Spells a NULL expectation the way take does, so a missing remainder "(null)" and an empty one ""
// stay different in a comparison.
std::string expect_text(const char *text) { return text != nullptr ? text : "(null)"; }

// Dashes separate the numbers and repeated ones count once: DLNA--5-1 gives 5 and 1. Text without
// leading digits reads as 0, so DLNA-x-9z gives 0 and 9, while an absent number leaves its
// parameter alone, as DLNA-7 does with ci. A third number is ignored. A path that ends before the
// remainder is refused and stores nothing, even where the numbers are readable, as in
// /AUDIO/DLNA-1-0.
TEST_F(UrlParamsTest, RegularReader) {
    struct Case {
        const char *path;
        int result, profile, ci;
        const char *rest;
    } cases[] = {
        {"/AUDIO/DLNA-1-0/var/media/a.mp3", 0, 1, 0, "/var/media/a.mp3"},
        {"/VIDEO/DLNA-11-0/a%20b.mp4", 0, 11, 0, "/a%20b.mp4"},  // read as handed over
        {"/ST/AUDIO/DLNA-1-0/x", 1, kUnset, kUnset, kNone},
        {"/AUDIO/DLNA-1-0", 1, kUnset, kUnset, kNone},
        {"/AUDIO/DLNA--5-1/x", 0, 5, 1, "/x"},
        {"/AUDIO/-DLNA-3-4-/x", 0, 3, 4, "/x"},
        {"/AUDIO/DLNA-7/x", 0, 7, kUnset, "/x"},
        {"/AUDIO/DLNA-1-0-9/x", 0, 1, 0, "/x"},
        {"/AUDIO/dlna-1-0/x", 1, kUnset, kUnset, kNone},
        {"/AUDIO/DLNAX-1-0/x", 1, kUnset, kUnset, kNone},
        {"/AUDIO//x", 0, kUnset, kUnset, "/x"},
        {"/AUDIO/DLNA-+12- 7/x", 0, 12, 7, "/x"},
        {"/AUDIO/DLNA-x-9z/x", 0, 0, 9, "/x"},
        {"/AUDIO/DLNA-99999999999-2147483648/x", 0, INT_MAX, INT_MAX, "/x"},  // clamped
        {"//DLNA-2-1/x", 0, 2, 1, "/x"},
        {"A/DLNA-2-1/", 0, 2, 1, "/"},  // the first character is not examined
        {"", 1, kUnset, kUnset, kNone},
        {"/", 1, kUnset, kUnset, kNone},
        {"/AUDIO", 1, kUnset, kUnset, kNone},
    };
    for (const Case &c : cases) {
        // Fresh markers for each case keep the values of an earlier path from satisfying a later
        // one.
        int profile = kUnset, ci = kUnset;
        char *rest = nullptr;
        EXPECT_EQ(libupnpav_get_params_from_url_regular(c.path, &profile, &ci, &rest), c.result) << c.path;
        EXPECT_EQ(profile, c.profile) << c.path;
        EXPECT_EQ(ci, c.ci) << c.path;
        EXPECT_EQ(take(rest), expect_text(c.rest)) << c.path;
        // Without rest_out the numbers are the same.
        int p2 = kUnset, c2 = kUnset;
        EXPECT_EQ(libupnpav_get_params_from_url_regular(c.path, &p2, &c2, nullptr), c.result) << c.path;
        EXPECT_EQ(p2, c.profile);
        EXPECT_EQ(c2, c.ci);
    }
    EXPECT_EQ(libupnpav_get_params_from_url_regular(nullptr, nullptr, nullptr, nullptr), 1);
}

// Unlike the regular reader, this one returns 0 for a path that simply stops early:
// /SCALEIMAGE/160 stores the width and leaves the rest alone, so a caller must also look at what
// was filled in. A refusal can likewise come after a store: /SCALEIMAGE/160/-120/... returns 1
// with the width already 160. The remainder starts right after the second number, which is why
// DLNA--14-1-x/y leaves "-x/y" and DLNA-14-1 at the very end leaves an empty text instead of NULL.
TEST_F(UrlParamsTest, ScaleImageReader) {
    struct Case {
        const char *path;
        int result, width, height, profile, ci;
        const char *rest;
    } cases[] = {
        {"/SCALEIMAGE/160/120/DLNA-14-1/var/media/p.jpg", 0, 160, 120, 14, 1, "/var/media/p.jpg"},
        {"/SCALEIMAGE/160/120/JPEG-14-1/x", 1, 160, 120, kUnset, kUnset, kNone},
        {"/SCALEIMAGE/160", 0, 160, kUnset, kUnset, kUnset, kNone},
        {"/SCALEIMAGE/160/120/DLNA-14", 0, 160, 120, 14, kUnset, kNone},
        {"/SCALEIMAGE/160/120/DLNA-14-1", 0, 160, 120, 14, 1, ""},
        {"SCALEIMAGE//160//120/-DLNA--14-1-x/y", 0, 160, 120, 14, 1, "-x/y"},
        {"/OTHER/1/2/DLNA-3-4/x", 0, 1, 2, 3, 4, "/x"},  // the first piece is not examined
        {"/SCALEIMAGE/ +5/99999999999999999999/DLNA-0-0/x", 0, 5, INT_MAX, 0, 0, "/x"},
        // A dash separates, but not in front of a size: -5 would read as 5.
        {"/SCALEIMAGE/-5/-5/DLNA-14-1/p.jpg", 1, kUnset, kUnset, kUnset, kUnset, kNone},
        {"/SCALEIMAGE/160/-120/DLNA-14-1/p.jpg", 1, 160, kUnset, kUnset, kUnset, kNone},
        {"/SCALEIMAGE/160-120/DLNA-14-1/p.jpg", 1, 160, kUnset, kUnset, kUnset, kNone},
        {"/SCALEIMAGE/--0/0/DLNA-14-1/p.jpg", 1, kUnset, kUnset, kUnset, kUnset, kNone},
        // Zero reads as zero: the server refuses a size it cannot scale to.
        {"/SCALEIMAGE/0/0/DLNA-14-1/p.jpg", 0, 0, 0, 14, 1, "/p.jpg"},
        {"", 0, kUnset, kUnset, kUnset, kUnset, kNone},
        {"///", 0, kUnset, kUnset, kUnset, kUnset, kNone},
    };
    for (const Case &c : cases) {
        int w = kUnset, h = kUnset, profile = kUnset, ci = kUnset;
        char *rest = nullptr;
        EXPECT_EQ(libupnpav_get_params_from_url_scaleimage(c.path, &w, &h, &profile, &ci, &rest), c.result)
            << c.path;
        EXPECT_EQ(w, c.width) << c.path;
        EXPECT_EQ(h, c.height) << c.path;
        EXPECT_EQ(profile, c.profile) << c.path;
        EXPECT_EQ(ci, c.ci) << c.path;
        EXPECT_EQ(take(rest), expect_text(c.rest)) << c.path;
    }
}

// A path that stops early is accepted here too, with only the parts present filled in:
// /EXTRACTALBUMART/mp3 gives the kind and nothing else. A third piece that does not begin with
// DLNA is refused, and then even the kind that was readable in front of it is not handed back.
TEST_F(UrlParamsTest, AlbumArtReader) {
    struct Case {
        const char *path;
        int result;
        const char *kind;
        int profile, ci;
        const char *rest;
    } cases[] = {
        {"/EXTRACTALBUMART/mp3/DLNA-14-0/var/media/a.jpg", 0, "mp3", 14, 0, "/var/media/a.jpg"},
        {"/EXTRACTALBUMART/mp3/XLNA-14-0/x", 1, kNone, kUnset, kUnset, kNone},
        {"/EXTRACTALBUMART/mp3", 0, "mp3", kUnset, kUnset, kNone},
        {"/EXTRACTALBUMART/mp3/DLNA-20", 0, "mp3", 20, kUnset, kNone},
        {"/EXTRACTALBUMART/m4a/DLNA-20-1/my-music/a.png", 0, "m4a", 20, 1, "/my-music/a.png"},
    };
    for (const Case &c : cases) {
        // Each path runs once with and once without a place for the kind; the result, the numbers
        // and the remainder must not depend on it.
        for (bool want_kind : {true, false}) {
            int profile = kUnset, ci = kUnset;
            char *kind = nullptr, *rest = nullptr;
            EXPECT_EQ(libupnpav_get_params_from_url_extractalbumart(c.path, want_kind ? &kind : nullptr, &profile,
                                                                    &ci, &rest),
                      c.result)
                << c.path;
            // When no kind was asked for, the local pointer is still NULL, so "(null)" is expected
            // whatever the table says.
            EXPECT_EQ(take(kind), expect_text(want_kind ? c.kind : kNone)) << c.path;
            EXPECT_EQ(profile, c.profile) << c.path;
            EXPECT_EQ(ci, c.ci) << c.path;
            EXPECT_EQ(take(rest), expect_text(c.rest)) << c.path;
        }
    }
}

// What one reader handed back for a path, whichever form it has.
struct Read {
    int result;
    // The markers stay in place for values a form does not carry, so the width can be checked even
    // after the regular reader ran.
    int w = kUnset, h = kUnset, pn = kUnset, ci = kUnset;
    std::string kind, rest;
};

// Picks the reader by the start of the path and gathers its output in one struct, so that a caller
// can treat the three forms alike. Ownership of the returned texts ends here: the struct holds
// copies.
Read read_any(const std::string &path) {
    Read r{};
    char *kind = nullptr, *rest = nullptr;
    // A search limited to position 0 is a plain "begins with" test; the same words further along
    // the path do not count.
    if (path.rfind("/SCALEIMAGE/", 0) == 0)
        r.result = libupnpav_get_params_from_url_scaleimage(path.c_str(), &r.w, &r.h, &r.pn, &r.ci, &rest);
    else if (path.rfind("/EXTRACTALBUMART/", 0) == 0)
        r.result = libupnpav_get_params_from_url_extractalbumart(path.c_str(), &kind, &r.pn, &r.ci, &rest);
    else
        r.result = libupnpav_get_params_from_url_regular(path.c_str(), &r.pn, &r.ci, &rest);
    r.kind = take(kind);
    r.rest = take(rest);
    return r;
}

// A remainder is refused when any piece of it, after one round of unescaping, is exactly two dots.
// Three dots, or dots next to other characters as in /..a, pass. Only one round counts:
// /%252e%252e/x becomes /%2e%2e/x, which has no such piece. Pieces are not cancelled against each
// other, so /a/.. is refused although it would only lead back to the start.
TEST_F(UrlParamsTest, RemaindersThatClimbOutAreRefused) {
    const char *refused[] = {
        "/..", "/../etc/passwd", "/a/../../etc/passwd", "/a/..", "/%2e%2e/x", "/%2E%2E/x", "/.%2E/x",
        "/%2e./x", "/a%2f..%2fb", "/a%2F%2e%2e", "/..%00.jpg",
        // A backslash separates as a slash does, raw and escaped, in any case.
        "/..\\x", "/a\\..", "/a\\..\\b", "/x\\..\\..\\etc", "/..%5cx", "/..%5Cx", "/%2e%2e%5cx",
        "/%2E%2E%5Cx", "/%2e.%5C", "/.%2E\\x", "/a%5c..", "/a%5C%2e%2e", "/a\\%2e%2e", "/a%5c..%5cb",
    };
    const char *accepted[] = {"/a..b", "/.../x", "/..a", "/.", "/./x", "/%2e%2e%2e", "/%252e%252e/x", "/%2e", "/x%2",
                              "/a..\\b", "/...\\x", "/x\\..a", "/.\\x", "/..%255c", "/%5c.%5c"};
    // All three prefixes carry DLNA-1-0, so one expected profile of 1 serves every form in the
    // accepted loop.
    const std::string prefixes[] = {"/AUDIO/DLNA-1-0", "/SCALEIMAGE/1/2/DLNA-1-0", "/EXTRACTALBUMART/mp3/DLNA-1-0"};
    for (const std::string &prefix : prefixes) {
        for (const char *rest : refused) {
            Read r = read_any(prefix + rest);
            // The prefix itself is well formed in each form, so a result of 1 can only be due to
            // the remainder.
            EXPECT_EQ(r.result, 1) << prefix + rest;
            // Nothing at all is handed back.
            EXPECT_EQ(r.rest, "(null)");
            EXPECT_EQ(r.kind, "(null)");
            EXPECT_EQ(r.pn, kUnset);
            EXPECT_EQ(r.ci, kUnset);
            EXPECT_EQ(r.w, kUnset);
        }
        for (const char *rest : accepted) {
            Read r = read_any(prefix + rest);
            EXPECT_EQ(r.result, 0) << prefix + rest;
            // The remainder comes back still escaped: unescaping serves the check alone, and /%2e
            // is returned as /%2e.
            EXPECT_EQ(r.rest, rest);
            EXPECT_EQ(r.pn, 1);
        }
    }
    // Refused also when the caller does not take the remainder.
    int pn = kUnset;
    // The three calls share one variable, so the single check after them shows that none of them
    // stored a profile before refusing.
    EXPECT_EQ(libupnpav_get_params_from_url_regular("/AUDIO/DLNA-1-0/../x", &pn, nullptr, nullptr), 1);
    EXPECT_EQ(libupnpav_get_params_from_url_scaleimage("/SCALEIMAGE/1/2/DLNA-1-0/../x", nullptr, nullptr, &pn,
                                                       nullptr, nullptr),
              1);
    EXPECT_EQ(libupnpav_get_params_from_url_extractalbumart("/EXTRACTALBUMART/mp3/DLNA-1-0/../x", nullptr, &pn,
                                                            nullptr, nullptr),
              1);
    EXPECT_EQ(pn, kUnset);
}

// Each body accepts two outcomes, a result of 0 with everything filled in or another result with
// nothing stored, because it runs both with and without a failed allocation. The variables are
// local to the body, so every run starts from the markers.
TEST_F(UrlParamsTest, AllocationFailuresHandBackNothing) {
    upnpav_test::sweep_allocation_failures([] {
        int pn = kUnset, ci = kUnset;
        char *rest = nullptr;
        int result = libupnpav_get_params_from_url_regular("/AUDIO/DLNA-1-0/a.mp3", &pn, &ci, &rest);
        EXPECT_EQ(take(rest), result == 0 ? "/a.mp3" : "(null)");
        EXPECT_EQ(pn, result == 0 ? 1 : kUnset);
    });
    upnpav_test::sweep_allocation_failures([] {
        int w = kUnset, h = kUnset, pn = kUnset, ci = kUnset;
        char *rest = nullptr;
        int result = libupnpav_get_params_from_url_scaleimage("/SCALEIMAGE/1/2/DLNA-3-4/p.jpg", &w, &h, &pn, &ci, &rest);
        EXPECT_EQ(take(rest), result == 0 ? "/p.jpg" : "(null)");
        EXPECT_EQ(w, result == 0 ? 1 : kUnset);
    });
    int allocations = upnpav_test::sweep_allocation_failures([] {
        int pn = kUnset, ci = kUnset;
        char *kind = nullptr, *rest = nullptr;
        int result = libupnpav_get_params_from_url_extractalbumart("/EXTRACTALBUMART/mp3/DLNA-14-0/a.jpg", &kind,
                                                                   &pn, &ci, &rest);
        // The kind and the remainder are separate allocations. If one succeeds and the other
        // fails, the text already made must not reach the caller, so both are expected to be NULL
        // after any failure.
        EXPECT_EQ(take(kind), result == 0 ? "mp3" : "(null)");
        EXPECT_EQ(take(rest), result == 0 ? "/a.jpg" : "(null)");
        EXPECT_EQ(ci, result == 0 ? 0 : kUnset);
    });
    EXPECT_EQ(allocations, 2);  // the kind and the remainder
}

}  // namespace
