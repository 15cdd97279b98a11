/*
 * Tests the platform layer under the library: the counting allocator, string lists, media types by
 * extension, text and address helpers, the log file, the boot environment and timers. The tests do
 * not depend on one another, but they run on UpnpavTest, whose TearDown compares the number of
 * live blocks with that at the start, so each must free what it is given. Failure injection, the
 * log clock and UPNPAV_BOOTENV are global settings, and a test that changes one puts it back
 * before it ends.
 */
#include "support/test_support.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

class PlatformTest : public UpnpavTest {};

TEST_F(PlatformTest, AllocatorCountsPerModuleAndInjectsFailures) {
    size_t before = slab_live_blocks("mod_a");
    void *a = slab_dmalloc(10, "mod_a", __LINE__);
    void *b = slab_dcalloc(4, 4, "mod_b", __LINE__);
    char *c = slab_dstrdup("text", "mod_a", __LINE__);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(slab_live_blocks("mod_a"), before + 2);
    // Compared with a plain 1 and not with an earlier count, so no other block tagged mod_b may be
    // live at this point.
    EXPECT_EQ(slab_live_blocks("mod_b"), 1u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<unsigned char *>(b)[i], 0);
    EXPECT_STREQ(c, "text");
    slab_cbcontext_free(a, "other", __LINE__);  // counted under the allocating tag
    slab_cbcontext_free(b, "mod_b", __LINE__);
    slab_cbcontext_free(c, "mod_a", __LINE__);
    slab_cbcontext_free(nullptr, "mod_a", __LINE__);
    EXPECT_EQ(slab_live_blocks("mod_a"), before);

    // Three times SIZE_MAX / 2 does not fit in size_t. The call must refuse it rather than hand
    // out a block sized by the wrapped product.
    EXPECT_EQ(slab_dcalloc(SIZE_MAX / 2, 3, "mod_a", __LINE__), nullptr);
    EXPECT_EQ(slab_dstrdup(nullptr, "mod_a", __LINE__), nullptr);

    // One more allocation succeeds and the ones after it fail, not just the next: both the second
    // slab_dmalloc and the slab_dstrdup return null. Passing -1 turns the failures off.
    slab_fail_after(1);
    void *ok = slab_dmalloc(1, "mod_a", __LINE__);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(slab_dmalloc(1, "mod_a", __LINE__), nullptr);
    EXPECT_EQ(slab_dstrdup("x", "mod_a", __LINE__), nullptr);
    slab_fail_after(-1);
    void *again = slab_dmalloc(1, "mod_a", __LINE__);
    EXPECT_NE(again, nullptr);
    slab_cbcontext_free(ok, "mod_a", __LINE__);
    slab_cbcontext_free(again, "mod_a", __LINE__);
}

TEST_F(PlatformTest, AllocatorCountsATagByItsTextNotItsAddress) {
    // One buffer holds one tag, then another: the blocks go to the module
    // the text names at each call.
    char tag[16];
    std::strcpy(tag, "mod_reused_a");
    size_t a_before = slab_live_blocks("mod_reused_a"), b_before = slab_live_blocks("mod_reused_b");
    void *a = slab_dmalloc(4, tag, __LINE__);
    void *a2 = slab_dmalloc(4, tag, __LINE__);
    std::strcpy(tag, "mod_reused_b");
    void *b = slab_dmalloc(4, tag, __LINE__);
    ASSERT_TRUE(a && a2 && b);
    EXPECT_EQ(slab_live_blocks("mod_reused_a"), a_before + 2);
    EXPECT_EQ(slab_live_blocks("mod_reused_b"), b_before + 1);
    // Queries go by the text as well: the same pointer reports the blocks of mod_reused_b now and
    // those of mod_reused_a after the next strcpy.
    EXPECT_EQ(slab_live_blocks(tag), b_before + 1);
    std::strcpy(tag, "mod_reused_a");
    EXPECT_EQ(slab_live_blocks(tag), a_before + 2);
    slab_cbcontext_free(a, tag, __LINE__);
    slab_cbcontext_free(a2, tag, __LINE__);
    // tag reads mod_reused_a here, yet the block leaves the count of mod_reused_b, under which it
    // was allocated.
    slab_cbcontext_free(b, tag, __LINE__);
    EXPECT_EQ(slab_live_blocks("mod_reused_a"), a_before);
    EXPECT_EQ(slab_live_blocks("mod_reused_b"), b_before);
}

TEST_F(PlatformTest, DoubleReleaseIsCaughtLoudly) {
    // The statement runs in a child process, so neither the abort nor the block reaches the counts
    // of this one. The text is matched against what the child writes to stderr.
    EXPECT_DEATH(
        {
            void *p = slab_dmalloc(8, "mod_a", __LINE__);
            slab_cbcontext_free(p, "mod_a", __LINE__);
            slab_cbcontext_free(p, "mod_a", __LINE__);
        },
        "block released twice");
}

TEST_F(PlatformTest, StringListAppendsJoinsAndSplits) {
    stringlist *head = nullptr;
    EXPECT_EQ(stringlist_append_string(&head, "a"), 0);
    stringlist *copy = head;  // appending through a copy of the head
    EXPECT_EQ(stringlist_append_string(&copy, "b"), 0);
    EXPECT_EQ(stringlist_append_string(&head, "c"), 0);
    // A null text is refused and leaves the list as it was, as the joined text below shows.
    EXPECT_EQ(stringlist_append_string(&head, nullptr), -1);
    // The list is a, b, c here, and starting from a later node still adds at the end. The append
    // of e through head must then find d as the last node.
    EXPECT_EQ(stringlist_append_string(&head->next, "d"), 0);  // through a middle node
    EXPECT_EQ(stringlist_append_string(&head, "e"), 0);
    char *joined = stringlist_join(head, "");
    EXPECT_STREQ(joined, "abcde");
    slab_cbcontext_free(joined, "test", __LINE__);
    joined = stringlist_join(head, ", ");
    EXPECT_STREQ(joined, "a, b, c, d, e");
    slab_cbcontext_free(joined, "test", __LINE__);
    stringlist_free(&head);
    EXPECT_EQ(head, nullptr);

    // An empty list joins to an allocated empty string, not to null, so the result has to be freed
    // like the others.
    joined = stringlist_join(nullptr, "");
    EXPECT_STREQ(joined, "");
    slab_cbcontext_free(joined, "test", __LINE__);

    // Empty pieces make no node: leading, doubled and trailing separators vanish, and a text of
    // separators alone gives a null list.
    stringlist *parts = stringlist_split(";;a;bc;;d;", ";");
    std::string seen;
    for (stringlist *n = parts; n != nullptr; n = n->next) seen += std::string("[") + n->text + "]";
    EXPECT_EQ(seen, "[a][bc][d]");
    stringlist_free(&parts);
    EXPECT_EQ(stringlist_split(";;;", ";"), nullptr);
    EXPECT_EQ(stringlist_split("", ";"), nullptr);

    // The first allocation fails, and head must stay null rather than point to a half-made node.
    slab_fail_after(0);
    EXPECT_EQ(stringlist_append_string(&head, "x"), -1);
    EXPECT_EQ(head, nullptr);
    slab_fail_after(1);
    EXPECT_EQ(stringlist_split("a;b;c", ";"), nullptr);  // no half list, no leak
    slab_fail_after(-1);
    stringlist_free(nullptr);
}

TEST_F(PlatformTest, MediaTypesFollowTheExtensionTable) {
    // In these rows kind 1 goes with audio, 2 with video, 3 with images, 4 with playlists and 5
    // with a subtitle file. It does not follow from the MIME prefix: l.m3u8 is audio/x-mpegurl but
    // of kind 4. Upper and lower case in the extension are treated alike.
    struct Case {
        const char *name;
        const char *mime;
        int kind;
    } cases[] = {
        {"/m/a.MP3", "audio/mpeg", 1},     {"a.m4a", "audio/mp4", 1},
        {"x.FLAC", "audio/flac", 1},       {"v.vob", "video/mpeg", 2},
        {"v.m2ts", "video/mpeg", 2},       {"v.asf", "video/x-ms-asf", 2},
        {"v.MKV", "video/x-matroska", 2},  {"p.Jpe", "image/jpeg", 3},
        {"p.webp", "image/webp", 3},       {"l.m3u8", "audio/x-mpegurl", 4},
        {"l.wpl", "application/vnd.ms-wpl", 4}, {"s.srt", "application/x-subrip", 5},
    };
    for (const Case &c : cases) {
        char *mime = nullptr;
        int kind = 0;
        // Nonzero means found. The MIME text is then a block the caller must free.
        ASSERT_NE(libmediautils_get_mimetype(c.name, &mime, &kind), 0) << c.name;
        EXPECT_STREQ(mime, c.mime) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        slab_cbcontext_free(mime, "test", __LINE__);
    }
    // Just the last part of the path is searched for an extension, so /dir.mp3/file has none. On
    // failure mime stays null and there is nothing to free.
    for (const char *bad : {"noext", "a.xyz", "/dir.mp3/file", "trailing.", ""}) {
        char *mime = nullptr;
        int kind = 0;
        EXPECT_EQ(libmediautils_get_mimetype(bad, &mime, &kind), 0) << bad;
        EXPECT_EQ(mime, nullptr);
    }
    EXPECT_TRUE(libmediautils_is_wmv_file("a.ASF"));
    EXPECT_TRUE(libmediautils_is_ts_file("a.trp"));
    EXPECT_TRUE(libmediautils_is_mpeg_file("a.m1v"));
    EXPECT_TRUE(libmediautils_is_mp4_file("a.m4v"));
    // m4a has the MIME type audio/mp4 but does not count as an MP4 file, whereas m4v does.
    EXPECT_FALSE(libmediautils_is_mp4_file("a.m4a"));
    EXPECT_TRUE(libmediautils_is_playlist_file("a.pls"));
    EXPECT_FALSE(libmediautils_is_audio_file("a.srt"));
    EXPECT_FALSE(libmediautils_is_video_file(nullptr));
}

TEST_F(PlatformTest, ExtensionAndTextHelpers) {
    // No dot gives null, but a dot at the very end gives an empty string, so callers have to tell
    // the two apart. A dot in a directory name does not count.
    EXPECT_STREQ(get_file_extension("/a/b.c/song.tar.mp3"), "mp3");
    EXPECT_EQ(get_file_extension("/a/b.c/song"), nullptr);
    EXPECT_STREQ(get_file_extension("dot."), "");
    EXPECT_EQ(get_file_extension(nullptr), nullptr);

    char text[] = "a.b.c";
    // Putting a zero byte in place of the last dot cuts the text there, in place. The return value
    // tells whether the character was found.
    EXPECT_EQ(replace_last_char(text, '.', '\0'), 1);
    EXPECT_STREQ(text, "a.b");
    char none[] = "abc";
    EXPECT_EQ(replace_last_char(none, '.', '\0'), 0);
    EXPECT_STREQ(none, "abc");

    char mixed[] = "AbC:0F";
    EXPECT_EQ(_strlwr(mixed), mixed);
    EXPECT_STREQ(mixed, "abc:0f");
}

TEST_F(PlatformTest, SocketAddressText) {
    csock_inaddr a;
    ASSERT_EQ(csock_str2inaddr("192.168.1.2", &a), 0);
    // The IPv6 form gets brackets so that the port can be told from the address. Host names are
    // not looked up; they fail with a negative result, like empty and null text.
    EXPECT_STREQ(csock_inaddr2urlstr(&a, 49000), "192.168.1.2:49000");
    ASSERT_EQ(csock_str2inaddr("fe80::1", &a), 0);
    EXPECT_STREQ(csock_inaddr2urlstr(&a, 80), "[fe80::1]:80");
    EXPECT_LT(csock_str2inaddr("example.org", &a), 0);
    EXPECT_LT(csock_str2inaddr("", &a), 0);
    EXPECT_LT(csock_str2inaddr(nullptr, &a), 0);
}

TEST_F(PlatformTest, LoggerWritesOneStampedLinePerMessage) {
    LogCapture log;
    libupnpav_log_msg(log.handle(), "%s failed: %d", "f", 7);
    // Line breaks inside a value are written as a backslash and a letter, so one message stays one
    // line and lines() below returns two entries.
    libupnpav_log_msg(log.handle(), "value %s", "a\nforged line\rx");
    libupnpav_log_msg(nullptr, "dropped");  // a NULL handle writes nothing
    std::ifstream in(log.path());
    std::string first;
    std::getline(in, first);
    // The stamp takes 20 characters, indexes 0 to 19, and a blank follows at 20, so the message
    // starts at 21. The size is asserted first because substr throws when its start lies beyond
    // the end.
    ASSERT_GE(first.size(), 21u);
    EXPECT_EQ(first[4], '-');
    EXPECT_EQ(first[10], 'T');
    EXPECT_EQ(first[19], 'Z');
    EXPECT_EQ(first.substr(21), "f failed: 7");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "value a\\nforged line\\rx");

    // Far longer than a usual line, to show that a message is not cut to a fixed size.
    std::string long_value(5000, 'x');
    libupnpav_log_msg(log.handle(), "%s", long_value.c_str());
    EXPECT_EQ(log.lines().back(), long_value);
    EXPECT_EQ(clog2file_init("/nonexistent-dir/x.log"), nullptr);
}

// The clock function takes no argument, so the time it should report is handed over through this
// global.
int64_t g_fixed_now;
int64_t fixed_clock() { return g_fixed_now; }

// A device whose clock has passed 2038: the seconds leave the signed and then
// the unsigned 32-bit range, and the stamps must still name the right moment.
TEST_F(PlatformTest, LogStampsStayRightPast2038) {
    const struct {
        int64_t now;
        const char *stamp;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {INT32_MAX, "2038-01-19T03:14:07Z"},
        {int64_t{INT32_MAX} + 1, "2038-01-19T03:14:08Z"},
        {4102444800, "2100-01-01T00:00:00Z"},
        {int64_t{UINT32_MAX} + 1, "2106-02-07T06:28:16Z"},
    };
    clog2file_set_clock(fixed_clock);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now);
        g_fixed_now = c.now;
        // A new log for each case, so that the first two lines of its file belong to the current
        // time value.
        LogCapture log;
        libupnpav_log_msg(log.handle(), "%s", "message");
        clog2file_buf(log.handle(), "dump", "ab", 2);
        // Read directly, since LogCapture::lines() strips the stamp that is being compared. The
        // dump is expected to begin with a header line giving its byte count.
        std::ifstream in(log.path());
        std::string message, dump;
        std::getline(in, message);
        std::getline(in, dump);
        EXPECT_EQ(message, std::string(c.stamp) + " message");
        EXPECT_EQ(dump, std::string(c.stamp) + " dump (2 bytes)");
    }
    // If the fixed clock were still in use, the stamp would now begin with 1970-, which is what
    // the last check rejects.
    g_fixed_now = 0;
    clog2file_set_clock(nullptr);  // the system clock again
    LogCapture log;
    libupnpav_log_msg(log.handle(), "now");
    std::ifstream in(log.path());
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line.rfind("1970-", 0), std::string::npos) << line;
}

TEST_F(PlatformTest, BootEnvironmentIsReadAfreshEachTime) {
    char path[] = "/tmp/upnpav-bootenv-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("UPNPAV_BOOTENV", path, 1);
    {
        // The inner scope closes the stream, so the text is in the file before the first lookup.
        std::ofstream out(path);
        // A name ends at the first blank or tab and the rest of the line is its value. Names must
        // match in full: mac finds nothing although maca and macb begin with it. A name with
        // nothing after the blank gives an empty string, not null.
        out << "macb 00:11\nmaca 00:1A:2b:3C:4d:5E\nempty \nwith\ttab value\n";
    }
    EXPECT_STREQ(firmhold_getenv("maca"), "00:1A:2b:3C:4d:5E");
    EXPECT_STREQ(firmhold_getenv("empty"), "");
    EXPECT_STREQ(firmhold_getenv("with"), "tab value");
    EXPECT_EQ(firmhold_getenv("mac"), nullptr);
    {
        std::ofstream out(path);
        out << "maca 01\n";
    }
    EXPECT_STREQ(firmhold_getenv("maca"), "01");
    // The variable still names the path, so a file that is gone reads as a missing value.
    std::remove(path);
    EXPECT_EQ(firmhold_getenv("maca"), nullptr);
    unsetenv("UPNPAV_BOOTENV");
}

// A callback for a timer that is deleted again; a null callback would be refused.
void noop(void *) {}

TEST_F(PlatformTest, TimersAndDebugHandles) {
    int id = timeout_add(100, noop, nullptr);
    EXPECT_GT(id, 0);
    EXPECT_EQ(timeout_pending(id), 1);
    timeout_del(id);
    EXPECT_EQ(timeout_pending(id), 0);
    EXPECT_EQ(timeout_add(1, nullptr, nullptr), -1);

    // Asking twice for one name gives the same handle, and another name gives a different one.
    void *h = debug_gethandle("upnpav_data");
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(debug_gethandle("upnpav_data"), h);
    EXPECT_NE(debug_gethandle("other"), h);
}

}  // namespace
