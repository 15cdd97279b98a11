/*
 * Checks how a file name is turned into a MIME type and a UPnP class, through the exported call
 * with its optional fallback and through the lookup that WriterMimetype offers. The fixture holds
 * the two returned strings so that teardown can release what a stopped test left behind. Slab
 * counters, read per tag before and after a call, show which component allocated each string, and
 * a sweep of failing allocations checks the partial results.
 */
#include "support/test_support.h"

#include "libupnpav_contenttype/ct_mimetype.h"

#include <string>

using upnpav_test::UpnpavTest;

namespace {

const char kCt[] = "libupnpav_contenttype";
const char kPlatform[] = "libmediautils";

class MimetypeTest : public UpnpavTest {
protected:
    // A failed ASSERT leaves the test body early, and the strings are then released here. A test
    // that frees them itself must set both pointers to null afterwards, or they would be freed
    // twice.
    void TearDown() override {
        slab_cbcontext_free(mime, kCt, __LINE__);
        slab_cbcontext_free(cls, kCt, __LINE__);
        UpnpavTest::TearDown();
    }
    char *mime = nullptr;
    char *cls = nullptr;
};

TEST_F(MimetypeTest, KindCodeGivesTheClassAndKeepsThePlatformMimeType) {
    struct Case {
        const char *name, *mime, *cls;
    } cases[] = {
        {"/music/a.MP3", "audio/mpeg", "object.item.audioItem.musicTrack"},
        {"film.mkv", "video/x-matroska", "object.item.videoItem.movie"},
        {"dir.d/p.jpg", "image/jpeg", "object.item.imageItem.photo"},
        {"list.pls", "audio/x-scpls", "object.item.playlistItem"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t ct = slab_live_blocks(kCt), platform = slab_live_blocks(kPlatform);
        mime = nullptr;
        cls = nullptr;
        ASSERT_EQ(libupnpav_get_mimetype_by_filename(c.name, &mime, &cls, 0), 0);
        EXPECT_STREQ(mime, c.mime);
        EXPECT_STREQ(cls, c.cls);
        // The MIME text is the platform's block, the class our own copy.
        EXPECT_EQ(slab_live_blocks(kPlatform), platform + 1);
        EXPECT_EQ(slab_live_blocks(kCt), ct + 1);
        slab_cbcontext_free(mime, kCt, __LINE__);
        slab_cbcontext_free(cls, kCt, __LINE__);
    }
    mime = cls = nullptr;
}

TEST_F(MimetypeTest, FailedLookupFallsBackOnlyWhenAsked) {
    for (const char *name : {"notes.doc", "noextension", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(name ? name : "(null)");
        char sentinel[] = "untouched";
        // An address that no allocation can return shows whether cls was written at all. It has to
        // be replaced before the body ends, since teardown would hand this stack array to the
        // slab.
        cls = sentinel;
        EXPECT_EQ(libupnpav_get_mimetype_by_filename(name, &mime, &cls, 0), -1);
        EXPECT_EQ(mime, nullptr);
        EXPECT_EQ(cls, sentinel);  // written only on success

        cls = nullptr;
        size_t ct = slab_live_blocks(kCt);
        ASSERT_EQ(libupnpav_get_mimetype_by_filename(name, &mime, &cls, 1), 0);
        EXPECT_STREQ(mime, "audio/mpeg");
        EXPECT_STREQ(cls, "object.item.audioItem.musicTrack");
        // Both strings are now blocks of the library's own tag, where a normal lookup adds one
        // there and one under the platform's.
        EXPECT_EQ(slab_live_blocks(kCt), ct + 2);
        slab_cbcontext_free(mime, kCt, __LINE__);
        slab_cbcontext_free(cls, kCt, __LINE__);
        mime = cls = nullptr;
    }
}

// The fallback stands in for a lookup that failed. Here the platform does have an answer, but of a
// kind without a class, so the result is -1 with either setting.
TEST_F(MimetypeTest, LookupWithoutMediaKindNeverFallsBack) {
    // The platform knows subtitles (kind 5) but they are no UPnP item.
    for (int fallback : {0, 1}) {
        char sentinel[] = "untouched";
        cls = sentinel;
        EXPECT_EQ(libupnpav_get_mimetype_by_filename("movie.srt", &mime, &cls, fallback), -1);
        EXPECT_EQ(mime, nullptr);
        EXPECT_EQ(cls, sentinel);
    }
    cls = nullptr;
}

TEST_F(MimetypeTest, AllocationFailuresLeaveConsistentResults) {
    // A failed platform copy is a failed lookup; a failed class copy is NULL
    // with result 0.
    for (const char *name : {"a.mp3", "a.doc"}) {
        for (int fallback : {0, 1}) {
            SCOPED_TRACE(std::string(name) + (fallback ? " fallback" : ""));
            upnpav_test::sweep_allocation_failures([&] {
                char *m = nullptr, *c = nullptr;
                int rc = libupnpav_get_mimetype_by_filename(name, &m, &c, fallback);
                if (rc == -1) {
                    EXPECT_EQ(fallback, 0);
                    EXPECT_EQ(m, nullptr);
                } else {
                    EXPECT_EQ(rc, 0);
                    // Only the fallback's own copy may be missing.
                    if (m != nullptr || !fallback) {
                        // One literal serves both names, as audio/mpeg is the real type of a.mp3
                        // and also the fallback's. Without the fallback a result of 0 must come
                        // with a MIME text, so null fails here.
                        EXPECT_STREQ(m, "audio/mpeg");
                    }
                }
                if (c != nullptr) {
                    EXPECT_STREQ(c, "object.item.audioItem.musicTrack");
                }
                slab_cbcontext_free(m, kCt, __LINE__);
                slab_cbcontext_free(c, kCt, __LINE__);
            });
        }
    }
}

TEST_F(MimetypeTest, WriterLookupAgreesWithTheExportedOne) {
    // Two orders and both letter cases.
    const char *names[] = {"/a.mp3", "/b.MP3", "/c.jpg", "/d.png", "/e.mp4", "/f.ts",  "/g.wma",
                           "/h.avi", "/i.gif", "/j.mkv", "/k.flac", "/l.m3u", "/m.JPG"};
    for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < sizeof names / sizeof names[0]; ++k) {
            // The second round walks backwards: with 13 names, k = 0 picks index 12, which is
            // /m.JPG. An answer that depended on earlier lookups could then differ.
            const char *name = names[round == 0 ? k : sizeof names / sizeof names[0] - 1 - k];
            SCOPED_TRACE(name);
            mime = nullptr;
            cls = nullptr;
            ASSERT_EQ(libupnpav_get_mimetype_by_filename(name, &mime, &cls, 0), 0);
            upnpav::WriterMimetype lookup;
            EXPECT_STREQ(lookup.find(name), mime);
            slab_cbcontext_free(mime, kCt, __LINE__);
            slab_cbcontext_free(cls, kCt, __LINE__);
            mime = cls = nullptr;
        }
    }
    // The platform is asked for every file (it may look at more than the
    // name); files of no media kind have no answer.
    upnpav::WriterMimetype lookup;
    ASSERT_STREQ(lookup.find("/x/song.mp3"), "audio/mpeg");
    unsigned long calls = slab_alloc_calls();
    EXPECT_STREQ(lookup.find("/y/other.mp3"), "audio/mpeg");
    // One more allocation for a second .mp3 shows that the earlier answer is not reused.
    EXPECT_EQ(slab_alloc_calls(), calls + 1);
    EXPECT_EQ(lookup.find("/notes.txt"), nullptr);
    EXPECT_EQ(lookup.find("/sub.srt"), nullptr);
    EXPECT_EQ(lookup.find("/no_extension"), nullptr);
}

TEST_F(MimetypeTest, UpnpResourceIsAnyOfTheFourKinds) {
    // The rows expecting 1 cover audio, video, image and playlist. Among the others, mp3 has no
    // dot and the dot in dir.mp3/file belongs to the directory, so neither name has an extension.
    struct Case {
        const char *name;
        int expected;
    } cases[] = {
        {nullptr, 0},   {"", 0},        {"a.flac", 1},   {"a.webm", 1}, {"a.tiff", 1},
        {"a.m3u8", 1},  {"a.srt", 0},   {"a.doc", 0},    {"mp3", 0},    {"dir.mp3/file", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(libupnpav_is_upnp_resource(c.name), c.expected) << (c.name ? c.name : "(null)");
    }
}

}  // namespace
