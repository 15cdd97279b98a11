// Which names are captions of which video, the caption URL read back by
// the one URL resolution, and the charset a caption's bytes tell.
#include <gtest/gtest.h>

#include "captions.h"
#include "url_target.h"

using namespace media;

// The table fixes the naming rule: the video's stem in any letter case, then at most a language
// tag, then a caption extension. "pt-BR" passes as a tag, while "e" and "Part2" do not. For
// "Movie.en.mkv" the "en" belongs to the stem itself, so "Movie.en.srt" matches without a tag; an
// empty stem, as in ".srt", matches nothing.
TEST(Captions, NamesBelongToTheirVideoOnly) {
    struct Case {
        const char *caption, *video;
        bool belongs;
    } cases[] = {
        {"Movie.srt", "Movie.mkv", true},      {"Movie.en.srt", "Movie.mkv", true},
        {"Movie.eng.srt", "Movie.mkv", true},  {"Movie.pt-BR.srt", "Movie.mkv", true},
        {"movie.EN.SRT", "Movie.mkv", true},   {"Movie.ass", "Movie.mp4", true},
        {"Movie.vtt", "Movie.avi", true},      {"Movie.smi", "Movie.ts", true},
        {"Movie.sub", "Movie.ts", true},       {"Movie.ssa", "Movie.ts", true},
        {"Movie 2.srt", "Movie.mkv", false},   {"Movie.Part2.srt", "Movie.mkv", false},
        {"Movie.e.srt", "Movie.mkv", false},   {"Movie.txt", "Movie.mkv", false},
        {"Movie.srt", "Movies.mkv", false},    {"Movie.en.srt", "Movie.en.mkv", true},
        {"Mo.srt", "Movie.mkv", false},        {".srt", ".mkv", false},
        {"a?b#c%d\ne.srt", "a?b#c%d\ne.mp4", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(caption_belongs(c.caption, c.video), c.belongs) << c.caption << " " << c.video;
}

TEST(Captions, FormatsAndTypes) {
    std::string f;
    ASSERT_TRUE(caption_format("/m/A.SRT", &f));
    EXPECT_EQ(f, "srt");
    // The extension counts only after a dot in the last path component: here there is no dot, and
    // in the next path the dot belongs to the folder.
    EXPECT_FALSE(caption_format("/m/srt"));
    EXPECT_FALSE(caption_format("/m.srt/A"));
    EXPECT_STREQ(caption_mime("srt"), "text/srt");
    EXPECT_STREQ(caption_mime("ass"), "text/x-ass");
    EXPECT_STREQ(caption_mime("ssa"), "text/x-ssa");
    EXPECT_STREQ(caption_mime("smi"), "smi/caption");
    EXPECT_STREQ(caption_mime("vtt"), "text/vtt");
    // Plain byte order would put A.en.srt first. The expected order keeps both srt files ahead of
    // smi and vtt, and the untagged name ahead of the tagged one.
    std::vector<std::string> order = {"/m/A.vtt", "/m/A.en.srt", "/m/A.smi", "/m/A.srt"};
    sort_captions(&order);
    EXPECT_EQ(order, (std::vector<std::string>{"/m/A.srt", "/m/A.en.srt", "/m/A.smi", "/m/A.vtt"}));
}

// Every byte of a name survives the URL: read back through the library's
// reader and the one resolution, it names the same file.
TEST(Captions, UrlReadsBackToThePath) {
    for (const char *path : {"/m/Test Card.srt", "/m/a?b#c%d\ne.srt", "/m/Caf\xc3\xa9 & co/x+y;z.en.srt",
                             "/m/\xe9t\xe9.srt", "/m/back\\slash.srt"}) {
        std::string url = caption_url_path(path);
        // Left raw, '?' or '#' would end the path part of the URL, and a space or newline would
        // break the request line.
        EXPECT_EQ(url.find_first_of("?# \n"), std::string::npos) << url;
        UrlRequest r;
        ASSERT_EQ(read_url(caption_url("10.0.0.1", "8200", path), &r), UrlRefusal::None) << url;
        EXPECT_EQ(r.form, UrlForm::Stored);
        EXPECT_EQ(r.segment, kCaptionSegment);
        EXPECT_EQ(r.file, path);
        EXPECT_TRUE(r.was_clean);
    }
}

TEST(Captions, CharsetFromTheBytes) {
    // An empty charset is the answer for bytes that have no mark and are not valid UTF-8. A lone
    // c3 opens a two-byte sequence, so whole decides whether its missing second byte is an error.
    struct Case {
        std::string bytes;
        bool whole;
        const char *charset;
    } cases[] = {
        {"1\n00:00:00,000 --> 00:00:01,000\nplain\n", true, "utf-8"},
        {"caf\xc3\xa9\n", true, "utf-8"},
        {"\xef\xbb\xbf" "caf\xe9", true, "utf-8"},  // the mark wins
        {"\xff\xfe" "a\0", true, "utf-16"},
        {"\xfe\xff\0a", true, "utf-16"},
        {"caf\xe9\n", true, ""},                    // Latin-1
        {"\xc0\xaf", true, ""},                     // overlong
        {"\xed\xa0\x80", true, ""},                 // a surrogate
        {"caf\xc3", true, ""},                      // cut at the end of the file
        {"caf\xc3", false, "utf-8"},                // cut at the end of what was read
        {"", true, "utf-8"},
    };
    for (const Case &c : cases) EXPECT_EQ(caption_charset(c.bytes, c.whole), c.charset) << c.bytes;
}

TEST(Captions, FilterNamesTheSamsungElement) {
    std::string samsung = "@id,@parentID,@restricted,dc:title,upnp:class,res,dc:date,@childCount,sec:CaptionInfo,"
                          "sec:CaptionInfoEx,sec:dcmInfo,sec:MetaFileInfo,res@resolution,res@size";
    // Only the full name sec:CaptionInfoEx or the star counts: the shorter sec:CaptionInfo is not
    // enough, and spaces around a name are ignored.
    std::string star = "*", other = "dc:title,res,sec:CaptionInfo", spaced = "dc:title, sec:CaptionInfoEx ";
    EXPECT_TRUE(filter_names_sec_caption(&samsung));
    EXPECT_TRUE(filter_names_sec_caption(&star));
    EXPECT_TRUE(filter_names_sec_caption(&spaced));
    EXPECT_FALSE(filter_names_sec_caption(&other));
    EXPECT_FALSE(filter_names_sec_caption(nullptr));
}
