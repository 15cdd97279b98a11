// Search in SQL against the criteria's own judge: for every case, the same
// objects in the same order with the same total, on the sample folder and
// on a generated one whose tags and names are made to trip a translation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "media_index.h"
#include "search_criteria.h"
#include "sql_criteria.h"
#include "views.h"

namespace {

using server::MediaIndex;
using Sort = std::vector<media::SortKey>;

// Read where it lies by the first test and copied from by others, so no test may write into it.
// Totals such as the five tracks expected below depend on what it holds.
const std::string kSamples = UPNPAV_INDEX_MEDIA;

// mkdtemp fills in the X's of the template in place, hence the writable string. realpath then
// resolves any symbolic links, and the unresolved name is returned if that fails. An empty result
// means no folder was made.
std::string temp_dir() {
    std::string tmpl = ::testing::TempDir() + "upnpav-sqlsearch-XXXXXX";
    if (::mkdtemp(&tmpl[0]) == nullptr) return "";
    char buf[PATH_MAX];
    return ::realpath(tmpl.c_str(), buf) ? buf : tmpl;
}

// Both streams close on return, so the copy is flushed by the time a caller opens it with TagLib
// or starts a scan.
void copy_file(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

// Returns an index whose first scan is done, or null when it can't be opened. The failure is
// already recorded by then, but EXPECT doesn't stop the test, so callers assert on the pointer
// before they use it.
std::unique_ptr<MediaIndex> open_index(const std::string &folder, const std::string &db) {
    MediaIndex::Options o;
    o.db_path = db;
    o.folders = {{folder}};
    // With watching off, a test decides itself when changes are picked up, by calling rescan().
    o.watch = false;
    std::string error;
    auto index = MediaIndex::open(o, &error);
    EXPECT_TRUE(index) << error;
    if (!index) return nullptr;
    index->start();
    // Polls for at most 4000 * 10 ms, 40 seconds, so a scan that hangs fails the test instead of
    // blocking it.
    for (int i = 0; i < 4000 && !index->scan_done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(index->scan_done());
    return index;
}

// A text that doesn't parse is recorded as a failure and still gives null, as EXPECT lets the
// function go on.
std::unique_ptr<media::SearchCriteria> parse(const std::string &text) {
    std::string error;
    auto c = media::SearchCriteria::parse(text, &error);
    EXPECT_TRUE(c) << text << ": " << error;
    return c;
}

// The criteria every case is judged by; what real clients send first.
const char *const kCases[] = {
    // Xbox 360 and Windows Media Player: all music, no references.
    "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false",
    "upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false",
    "upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false",
    // Kodi's and BubbleUPnP's searches: title contains, artist =, album =.
    "upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"morn\"",
    "(upnp:class derivedfrom \"object.item.audioItem\" and (dc:title contains \"e\" or upnp:artist contains \"e\" or "
    "upnp:album contains \"e\"))",
    "upnp:class derivedfrom \"object.item.audioItem\" and upnp:artist = \"Anna Keys\"",
    "upnp:class = \"object.item.audioItem.musicTrack\" and upnp:album = \"quiet piano\"",
    "upnp:class derivedfrom \"object.item.audioItem\" and (dc:creator = \"the band\" or upnp:artist = \"THE BAND\")",
    "upnp:class derivedfrom \"object.container\"",
    "upnp:class derivedfrom \"object\"",
    "upnp:class derivedfrom \"object.it\"",
    "upnp:class derivedfrom \"\"",
    "upnp:class = \"object.none\"",
    "upnp:class != \"object.item.imageItem.photo\"",
    "upnp:class < \"object.item.imageItem\"",
    "upnp:class contains \"ITEM\"",
    "*",
    // Titles: the tag or the file name.
    "dc:title contains \"a\"",
    "dc:title doesNotContain \"a\"",
    "dc:title contains \"\"",
    "dc:title doesNotContain \"\"",
    "dc:title = \"Morning\"",
    "dc:title >= \"m\"",
    "dc:title < \"M\"",
    "dc:title derivedfrom \"track\"",
    // Hostile values match as they are, and only so.
    "dc:title contains \"%\"",
    "dc:title contains \"_\"",
    "dc:title contains \"\\\\\"",
    "dc:title contains \"'\"",
    "dc:title contains \"\\\"\"",
    "upnp:artist = \"O'Brien\"",
    "upnp:artist contains \"%_\"",
    "upnp:album = \"100%\"",
    "upnp:album = \"100_\"",
    "dc:title contains \"\xe9\"",
    "dc:title contains \"\xa9\"",
    "dc:title contains \"caf\xc3\xa9\"",
    // Tags, present and absent.
    "upnp:artist exists true",
    "upnp:artist exists false",
    "dc:creator exists true and upnp:album exists false",
    "upnp:artist != \"anna keys\"",
    "upnp:artist < \"b\"",
    "upnp:genre = \"Jazz\" or upnp:genre = \"rock\"",
    "upnp:genre doesNotContain \"o\"",
    "upnp:author exists true",
    "dc:publisher exists true",
    "dc:description contains \"x\"",
    "upnp:artist = \"\"",
    "upnp:artist != \"\"",
    // Numbers compare as numbers where both are, else as texts.
    "upnp:artist = \"7\"",
    "upnp:artist >= \"10\"",
    "upnp:album < \"2000\"",
    "dc:date < \"2005\"",
    "dc:date >= \"999\"",
    "dc:date = \"2004\"",
    "dc:date > \"2004-01\"",
    "dc:date contains \"-\"",
    "dc:date derivedfrom \"2004\"",
    "upnp:originalTrackNumber = \"1\"",
    "upnp:originalTrackNumber > \"+2\"",
    "upnp:originalTrackNumber < \"a\"",
    "upnp:originalTrackNumber exists false",
    "upnp:originalTrackNumber = \"99999999999999999999\"",
    "res exists true",
    "res exists false",
    "res = \"\"",
    "res contains \"\"",
    "res@size > \"10000\"",
    "res@size <= \"10000\"",
    "res@size exists false",
    "res@size contains \"1\"",
    "res@size > \"1e3\"",
    "res@resolution exists true",
    "res@resolution = \"160x120\"",
    "res@resolution > \"2\"",
    "res@resolution contains \"x1\"",
    // Ids.
    "@id = \"0/Music/Rain.flac\"",
    "@id contains \"/music/\"",
    "@id derivedfrom \"0/music\"",
    "@parentID = \"0\"",
    "@parentID = \"0/Music\"",
    "@parentID derivedfrom \"0/photos\"",
    "@parentID != \"-1\"",
    // Properties no object has.
    "@refID exists true",
    "@refID = \"x\"",
    "upnp:rating exists false",
    "upnp:rating != \"5\"",
    "res@duration exists false",
    // Joins and their constants.
    "@refID exists false or dc:title = \"x\"",
    "@refID exists true and dc:title contains \"\"",
    "(upnp:class derivedfrom \"object.item\" or @refID exists true) and (dc:date exists true or upnp:genre exists "
    "true)",
    "dc:title contains \"a\" and dc:title contains \"e\" and dc:title contains \"i\" or upnp:class derivedfrom "
    "\"object.container\"",
};

// Owns what a test leaves behind: the temporary folder and the index whose database lies in it.
// Tests fill both members themselves, dir_ first.
class SqlCriteriaTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The index goes before the folder that holds its database. Left to the member's
        // destructor it would go too late, as that runs only after TearDown.
        index_.reset();
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Each case, with and without a sort, whole and in pages, in the root
    // and in a folder: the SQL answer and the judge's answer over every
    // object of the subtree.
    void compare_with_judge(const std::vector<std::string> &containers) { compare_with_judge(*index_, containers); }
    // The expected list is everything the source gives for "*" in the same container and sort,
    // filtered by matches(). The order therefore comes from the source itself, and the filter is
    // what the judge decides. It takes any ObjectSource, so the index and the views go through the
    // same cases. A failed ASSERT in here leaves this helper, not the test that called it.
    void compare_with_judge(const media::ObjectSource &source, const std::vector<std::string> &containers) {
        using F = media::SortKey::Field;
        // The empty list asks for the source's own order. The others go up to three keys, so that
        // ties on one key are settled by the next.
        const std::vector<Sort> sorts = {{},
                                         {{F::Title, false}},
                                         {{F::Artist, true}, {F::Track, false}},
                                         {{F::Class, false}, {F::Track, false}, {F::Title, false}}};
        auto any = parse("*");
        // Distinct totals over all containers, sorts and cases, for the check at the end.
        std::set<size_t> totals;
        for (const std::string &container : containers) {
            for (const Sort &sort : sorts) {
                size_t all_total = 0;
                // Fetched once for each container and sort, then filtered anew for each case. The
                // limit must stay above the number of objects: the assertion after it catches a
                // list that was cut short, which would make the judge's answer too small.
                auto all = source.search(container, *any, sort, 0, 100000, &all_total);
                ASSERT_EQ(all.size(), all_total);
                for (const char *text : kCases) {
                    // Names the container, sort and criteria in any failure below, which would
                    // otherwise show only ids.
                    SCOPED_TRACE(container + " " + std::to_string(sort.size()) + " sort keys: " + text);
                    auto criteria = parse(text);
                    ASSERT_TRUE(criteria);
                    std::vector<std::string> want;
                    for (const auto &o : all)
                        if (criteria->matches(o)) want.push_back(o.id);
                    // The total counts all matches whatever the page, so the same variable is
                    // checked again after the paged search.
                    size_t total = 0;
                    auto got = source.search(container, *criteria, sort, 0, 100000, &total);
                    EXPECT_EQ(total, want.size());
                    std::vector<std::string> ids;
                    for (const auto &o : got) ids.push_back(o.id);
                    EXPECT_EQ(ids, want);
                    totals.insert(total);
                    // A page is the same stretch of the whole.
                    auto page = source.search(container, *criteria, sort, 2, 3, &total);
                    EXPECT_EQ(total, want.size());
                    for (size_t i = 0; i < page.size(); ++i) EXPECT_EQ(page[i].id, want[2 + i]);
                    // The test for more than 2 comes before the subtraction, since want.size() - 2
                    // is unsigned and would wrap to a huge number for 0 or 1 matches.
                    EXPECT_EQ(page.size(), want.size() > 2 ? std::min<size_t>(3, want.size() - 2) : 0u);
                }
            }
        }
        // The cases tell objects apart: not all none, not all everything.
        EXPECT_GT(totals.size(), 10u);
    }

    std::string dir_;
    std::unique_ptr<MediaIndex> index_;
};

TEST_F(SqlCriteriaTest, SampleFolderAnswersAsTheJudge) {
    dir_ = temp_dir();
    // The samples are indexed in place; only the database goes to the temporary folder.
    index_ = open_index(kSamples, dir_ + "/index.db");
    ASSERT_TRUE(index_);
    compare_with_judge({"0", "0/Music", "0/Photos"});
    // What Xbox 360 and Windows Media Player ask for: every track.
    size_t total = 0;
    // Uses the first entry of kCases by position, so that entry has to stay the one for audio
    // items. The tracks are kept for comparison with the row by row answer below.
    auto tracks = index_->search("0", *parse(kCases[0]), {}, 0, 100, &total);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(tracks.size(), 5u);
    // More values than the index binds in one statement (32766): the
    // criteria are judged row by row, alike.
    std::string many;
    // No sample title matches these terms, so joined by "or" they add values but no objects, and
    // the answer stays that of kCases[0]. At three values a term, 11000 terms make 33000, just
    // over the limit.
    for (int i = 0; i < 11000; ++i) many += "dc:title derivedfrom \"zz\" or ";
    auto huge = parse(many + kCases[0]);
    ASSERT_TRUE(huge);
    // Makes sure the criteria really pass the limit. Should a term come to bind fewer values, this
    // fails rather than letting the test quietly take the ordinary path.
    ASSERT_GT(server::sql_criteria(*huge, 3).values.size(), 32766u);
    // Offset 1 and limit 3 of five tracks: three objects, the first being tracks[1], with the
    // total still 5.
    auto judged = index_->search("0", *huge, {}, 1, 3, &total);
    EXPECT_EQ(total, 5u);
    ASSERT_EQ(judged.size(), 3u);
    EXPECT_EQ(judged[0].id, tracks[1].id);
}

// Tags and names chosen to tell a faithful translation from a near one:
// case, numbers written differently, LIKE's and SQL's special characters,
// bytes that are not UTF-8, absent tags.
TEST_F(SqlCriteriaTest, GeneratedFolderAnswersAsTheJudge) {
    dir_ = temp_dir();
    std::string media = dir_ + "/media";
    ASSERT_EQ(::mkdir(media.c_str(), 0755), 0);
    // The lists are indexed below with their lengths written out (13, 8, 12, 6, 4, 10, 3), so a
    // new entry needs its modulus changed too. Lengths 13 and 8 share no factor, so within 104
    // files each artist meets each album.
    const char *artists[] = {"Anna Keys", "anna keys", "The Band", "O'Brien", "a%_b", "7", "07", "+7", "10", "9",
                             "", "Zed \"Q\" \\", "caf\xc3\xa9"};
    const char *albums[] = {"Quiet Piano", "100%", "100_", "1999", "01999", "", "2000x", "quiet piano"};
    const char *titles[] = {"Morning", "", "track 5", "track.5", "Track", "50% off", "a_b", "back\\slash",
                            "it's", "say \"hi\"", "caf\xc3\xa9", "M"};
    // TagLib clears the year when it is set to 0, which gives files without a date. 999 and 10
    // sort differently as numbers and as texts.
    const unsigned years[] = {2004, 999, 0, 1999, 2005, 10};
    const char *genres[] = {"Jazz", "ROCK", "", "pop"};
    // Names stand in for empty titles. The byte e9 alone is not valid UTF-8, and a9 alone is also
    // the second byte of the UTF-8 form of the accented e (c3 a9), so the file system must accept
    // names of arbitrary bytes.
    const char *names[] = {"a", "B", "100%", "x_y", "q'q", "d\"q", "b\\s", "caf\xe9", "n\xa9", "m"};
    const char *folders[] = {"Music", "Music/Deep", "Other"};
    // "Music" comes before "Music/Deep" in the list, as mkdir doesn't create parents.
    for (const char *f : folders) ASSERT_EQ(::mkdir((media + "/" + f).c_str(), 0755), 0);
    int n = 0;
    for (int i = 0; i < 120; ++i) {
        // Every fifth file is FLAC, 24 of 120, so that tags are read from two formats.
        bool flac = i % 5 == 4;
        // The number keeps paths unique when names repeat. For i = 14: folder "Other", name "q'q",
        // and 14 % 5 is 4, so "Other/q'q14.flac".
        std::string rel = std::string(folders[i % 3]) + "/" + names[i % 10] + std::to_string(i) + (flac ? ".flac" : ".mp3");
        std::string path = media + "/" + rel;
        copy_file(kSamples + (flac ? "/Music/Rain.flac" : "/Music/Quiet Piano/01 Morning.mp3"), path);
        TagLib::FileRef f(path.c_str());
        ASSERT_FALSE(f.isNull()) << rel;
        TagLib::Tag *tag = f.tag();
        // TagLib takes a plain char string as Latin-1 unless told otherwise, which would garble
        // the accented values.
        auto s = [](const char *t) { return TagLib::String(t, TagLib::String::UTF8); };
        tag->setArtist(s(artists[i % 13]));
        tag->setAlbum(s(albums[i % 8]));
        tag->setTitle(s(titles[i % 12]));
        tag->setGenre(s(genres[i % 4]));
        // An empty text clears the comment the copied sample may carry, so just every sixth file
        // has one.
        tag->setComment(s(i % 6 == 0 ? "xx" : ""));
        tag->setYear(years[i % 6]);
        // Track numbers run from 0 to 6, and 0 clears the tag, which gives the "exists false" case
        // something to find.
        tag->setTrack(static_cast<unsigned>(i % 7));
        ASSERT_TRUE(f.save()) << rel;
        ++n;
    }
    // Two photos in each of the three folders, named after the first six names.
    for (int i = 0; i < 6; ++i)
        copy_file(kSamples + "/Photos/Stamp (160x120).jpg", media + "/" + folders[i % 3] + "/p" + names[i] + ".jpg");
    copy_file(kSamples + "/Photos/Chart (200x100).png", media + "/Other/chart.png");
    copy_file(kSamples + "/Videos/Test Card.mp4", media + "/Other/card.mp4");
    copy_file(kSamples + "/Music/Road Trip.m3u", media + "/Music/list.m3u");
    index_ = open_index(media, dir_ + "/index.db");
    ASSERT_TRUE(index_);
    // 120 tracks, 6 photos, the 3 single files (chart, card, playlist), 3 folders and the root:
    // 133 objects.
    EXPECT_EQ(index_->stats().objects, static_cast<uint64_t>(n + 6 + 3 + 3 + 1));
    compare_with_judge({"0", "0/Music", "0/Music/Deep"});

    // The views: their files, and the criteria judged over them alike.
    std::string error;
    // The views are opened on the index and on its database file. As a local they are gone before
    // TearDown closes the index.
    auto views = server::views::ViewSource::open(*index_, dir_ + "/index.db", &error);
    ASSERT_TRUE(views) << error;
    size_t total = 0;
    auto artist_rows = views->children("m/a", {}, 0, 100, &total);
    ASSERT_GE(artist_rows.size(), 2u);
    std::string artist = artist_rows[1].id;
    auto any = parse("*");
    // Only the total matters, so the page is kept to one object. It must be the tracks alone,
    // without the photos, video and playlist.
    views->search("m/t", *any, {}, 0, 1, &total);
    EXPECT_EQ(total, static_cast<size_t>(n));
    // Music's folders: the folders, tracks and the playlist.
    views->search("m0", *any, {}, 0, 1, &total);
    EXPECT_EQ(total, static_cast<size_t>(3 + n + 1));
    // An artist: the tracks of its albums (a track is in one album of it).
    size_t tracks = 0;
    // child_count of each album is summed and then compared with what a search below the artist
    // counts, so two separate answers have to agree.
    for (const auto &album : views->children(artist, {}, 0, 100, &total)) tracks += album.child_count;
    EXPECT_GT(tracks, 0u);
    views->search(artist, *any, {}, 0, 1, &total);
    EXPECT_EQ(total, tracks);
    compare_with_judge(*views, {"m/t", artist, "m", "m0", "m0/Music"});
}

// Pages far into an answer are cut from its rows as ordered once in a
// snapshot: the same stretch of the whole as a page near the start, and
// read again once a change made a new snapshot.
TEST_F(SqlCriteriaTest, DeepPagesFollowTheSnapshot) {
    dir_ = temp_dir();
    std::string media = dir_ + "/media";
    ASSERT_EQ(::mkdir(media.c_str(), 0755), 0);
    // Enough files for pages hundreds of rows in. The offsets tried below are chosen to fit this
    // number.
    const int n = 330;
    for (int i = 0; i < n; ++i) {
        std::string sub = media + "/f" + std::to_string(i % 3);
        ::mkdir(sub.c_str(), 0755);
        // 7 and 330 share no factor, so i * 7 % n gives each number from 0 to 329 once, in an
        // order unlike that of creation. For i = 48 it is 336 % 330 = 6, "f0/c6.png".
        copy_file(kSamples + "/Photos/Chart (200x100).png", sub + "/c" + std::to_string(i * 7 % n) + ".png");
    }
    index_ = open_index(media, dir_ + "/index.db");
    ASSERT_TRUE(index_);
    auto photos = parse("upnp:class derivedfrom \"object.item.imageItem\"");
    using F = media::SortKey::Field;
    for (const Sort &sort : {Sort{}, Sort{{F::Title, true}}}) {
        SCOPED_TRACE(sort.size());
        size_t total = 0;
        // The whole answer from offset 0 is the measure for each page below.
        auto all = index_->search("0", *photos, sort, 0, 100000, &total);
        ASSERT_EQ(all.size(), static_cast<size_t>(n));
        // Asks for one page and compares it with the same stretch of the given list, and the total
        // with the full count even where the page is empty.
        auto stretch = [&](size_t offset, size_t limit, size_t want_total, const std::vector<std::string> &want) {
            size_t got_total = 0;
            auto page = index_->search("0", *photos, sort, offset, limit, &got_total);
            EXPECT_EQ(got_total, want_total);
            std::vector<std::string> ids;
            for (const auto &o : page) ids.push_back(o.id);
            // Both ends are held to the list's size. Offset 300 with limit 50 expects the last 30
            // ids, and offset 400 expects none.
            std::vector<std::string> expect(want.begin() + std::min(offset, want.size()),
                                            want.begin() + std::min(offset + limit, want.size()));
            EXPECT_EQ(ids, expect) << offset;
        };
        std::vector<std::string> ids;
        for (const auto &o : all) ids.push_back(o.id);
        // From the start through the middle to the last object (329) and beyond the end (400).
        for (size_t offset : {0, 150, 199, 250, 300, 329, 330, 400}) stretch(offset, 50, n, ids);
        // The parent and the stored record come with a deep page's rows.
        auto deep = index_->search("0", *photos, sort, 300, 1, &total);
        ASSERT_EQ(deep.size(), 1u);
        EXPECT_EQ(deep[0].parent_id, all[300].parent_id);
        EXPECT_EQ(deep[0].path, all[300].path);
        // The photos are all copies of the 200 by 100 chart.
        EXPECT_EQ(deep[0].info.width, 200u);
    }
    // A file goes: the next deep page is read from the new snapshot.
    size_t total = 0;
    auto all = index_->search("0", *photos, {}, 0, 100000, &total);
    // Read for its effect, not its result: a deep page of the old snapshot has been served before
    // the file goes, so rows wrongly kept from it would show up below.
    index_->search("0", *photos, {}, 250, 50, &total);
    ASSERT_EQ(::unlink(all[10].path.c_str()), 0);
    // Taken before the rescan. Read afterwards, it might already be the new number, and the wait
    // would then run out.
    uint32_t system = index_->system_update_id();
    index_->rescan();
    // rescan() isn't relied on to have finished on return; a changed update id tells that the
    // removal is committed. Gives up after 40 seconds.
    for (int i = 0; i < 4000 && index_->system_update_id() == system; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(index_->system_update_id(), system);
    std::vector<std::string> left;
    // The removed object lies before the page, so everything after it moves up by one: left[250]
    // is all[251], where a stale page would begin with all[250].
    for (size_t i = 0; i < all.size(); ++i)
        if (i != 10) left.push_back(all[i].id);
    auto page = index_->search("0", *photos, {}, 250, 50, &total);
    EXPECT_EQ(total, left.size());
    // 329 objects remain, so offset 250 still gives a full page of 50.
    ASSERT_EQ(page.size(), 50u);
    EXPECT_EQ(page[0].id, left[250]);
    EXPECT_EQ(page[49].id, left[299]);
}

// The totals the index keeps for criteria of classes alone (by kind, and
// the views' "all" containers) against the same criteria counted, after
// each commit: files added, tags changed, files and a folder removed.
TEST_F(SqlCriteriaTest, KeptTotalsFollowEachCommit) {
    dir_ = temp_dir();
    std::string media = dir_ + "/media";
    // The empty name makes the media folder itself, and parents come before children.
    for (const char *f : {"", "/Music", "/Music/Old", "/Photos"}) ASSERT_EQ(::mkdir((media + f).c_str(), 0755), 0);
    // Three tracks to begin with, one directly in Music and two in Music/Old, beside a photo, a
    // video and a playlist.
    copy_file(kSamples + "/Music/Rain.flac", media + "/Music/Rain.flac");
    copy_file(kSamples + "/Music/Quiet Piano/01 Morning.mp3", media + "/Music/Old/a.mp3");
    copy_file(kSamples + "/Music/Quiet Piano/01 Morning.mp3", media + "/Music/Old/b.mp3");
    copy_file(kSamples + "/Photos/Stamp (160x120).jpg", media + "/Photos/s.jpg");
    copy_file(kSamples + "/Videos/Test Card.mp4", media + "/card.mp4");
    copy_file(kSamples + "/Music/Road Trip.m3u", media + "/Music/list.m3u");
    const std::string db = dir_ + "/index.db";
    index_ = open_index(media, db);
    ASSERT_TRUE(index_);
    std::string error;
    // Opened once and kept through all the commits below, so its totals have to follow changes
    // made after it was opened.
    auto views = server::views::ViewSource::open(*index_, db, &error);
    ASSERT_TRUE(views) << error;
    // Each of these must be marked kinds_only by sql_criteria(), which check() verifies. The
    // second entry is also the one whose total in "m/t" check() returns, so its place matters.
    const char *kinds_only[] = {
        "*",
        "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false",
        "(upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false) and upnp:class derivedfrom "
        "\"object.item.audioItem\"",
        "upnp:class derivedfrom \"object.item.videoItem\"",
        "upnp:class = \"object.item.imageItem.photo\"",
        "upnp:class derivedfrom \"object.container\"",
        "upnp:class derivedfrom \"object.item\" and res exists true",
        "upnp:class = \"object.item.playlistItem\" or upnp:class derivedfrom \"object.item.videoItem\"",
    };
    const char *containers[] = {"0", "f", "m", "m/t", "m/a", "m/b", "m/g", "v", "v/t", "p", "p/t", "p/d", "m0", "p0"};
    // Compares kept and counted totals for each criteria and container, and returns the number of
    // tracks in "m/t". The callers compare that with a number worked out by hand, which catches
    // both ways being wrong alike.
    auto check = [&](const char *when) -> size_t {
        SCOPED_TRACE(when);
        size_t tracks = 0;
        for (const char *text : kinds_only) {
            auto kept = parse(text);
            // A column named makes it counted (every id differs from "").
            std::string all_of = std::string(text) == "*" ? "" : std::string("(") + text + ") and ";
            // "*" stands alone in the criteria syntax and can't be joined by "and", so there the
            // id clause is used by itself. The parentheses make the clause apply to the whole text
            // where it contains an "or".
            auto counted = parse(all_of + "@id != \"\"");
            // Proves that the two forms are told apart; otherwise a kept total might be compared
            // with itself.
            EXPECT_FALSE(server::sql_criteria(*counted, 3).kinds_only);
            EXPECT_TRUE(server::sql_criteria(*kept, 3).kinds_only) << text;
            for (const char *container : containers) {
                SCOPED_TRACE(std::string(container) + ": " + text);
                size_t want = 0, got = 0;
                auto all = views->search(container, *counted, {}, 0, 100000, &want);
                EXPECT_EQ(all.size(), want);
                // A limit of 2 keeps the page short, so a total taken from the page's size would
                // be noticed wherever more than two match.
                auto page = views->search(container, *kept, {}, 0, 2, &got);
                EXPECT_EQ(got, want);
                EXPECT_EQ(page.size(), std::min<size_t>(2, want));
                // Comparing pointers is enough here, since text is itself taken from kinds_only.
                if (std::string(container) == "m/t" && text == kinds_only[1]) tracks = got;
            }
        }
        return tracks;
    };
    // Rescans and waits until the update id moves. It needs a real change in the folder first:
    // without one the id may stay as it is and the assertion fails after 40 seconds.
    auto commit = [&] {
        uint32_t system = index_->system_update_id();
        index_->rescan();
        for (int i = 0; i < 4000 && index_->system_update_id() == system; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(index_->system_update_id(), system);
    };
    EXPECT_EQ(check("as scanned"), 3u);
    // One more track, from 3 to 4, and a photo that mustn't change the number of tracks.
    copy_file(kSamples + "/Music/Rain.flac", media + "/Music/Old/c.flac");
    copy_file(kSamples + "/Photos/Chart (200x100).png", media + "/c.png");
    commit();
    EXPECT_EQ(check("added"), 4u);
    {
        TagLib::FileRef f((media + "/Music/Old/a.mp3").c_str());
        ASSERT_FALSE(f.isNull());
        // The number of tracks stays at 4, but the track moves to another artist and loses its
        // genre, which the artist and genre containers have to follow.
        f.tag()->setArtist("Someone Else");
        f.tag()->setGenre("");
        ASSERT_TRUE(f.save());
        // UTIME_OMIT leaves the access time alone; the modification time is set to a fixed value
        // far from that of the copy, so the change shows even if the save fell within the same
        // clock tick.
        struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (media + "/Music/Old/a.mp3").c_str(), later, 0), 0);
    }
    commit();
    EXPECT_EQ(check("tags changed"), 4u);
    // Leaves a.mp3, b.mp3 and c.flac in Music/Old: three tracks.
    ASSERT_EQ(::unlink((media + "/Music/Rain.flac").c_str()), 0);
    ASSERT_EQ(::unlink((media + "/Photos/s.jpg").c_str()), 0);
    commit();
    EXPECT_EQ(check("removed"), 3u);
    // Takes the last three tracks along with their folder, so the totals have to come down to 0.
    ASSERT_EQ(std::system(("rm -rf '" + media + "/Music/Old'").c_str()), 0);
    commit();
    EXPECT_EQ(check("a folder removed"), 0u);
}

// Values reach SQLite only as bound parameters: a value never shows in the
// text, and the text is the same whatever the value, for values alike in
// being a number or not, empty or not.  (The class is decided from the
// kind before the query, and the kinds are bound as well.)
TEST(SqlCriteria, ValuesAreBoundNeverWritten) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The table stays empty, as statements are only prepared and never run. It must name each
    // column the generated text uses, or preparing fails.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE objects(oid INTEGER PRIMARY KEY, parent, kind, id, name, tpath, size, "
                           "title, artist, album, genre, composer, publisher, comment, date, track, width, height, "
                           "akey, rkey, tkey)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Has to come before any prepare: SQLite rejects a statement that calls a function it doesn't
    // know.
    ASSERT_TRUE(server::add_sql_criteria_functions(db));
    // None of these is empty or a number, so a run of the letter "v" is alike in both respects and
    // should give the same text.
    const char *hostile[] = {"'; DROP TABLE objects; --", "\"", "%", "_", "\\", "x'00'"};
    for (const char *value : hostile) {
        for (const char *property : {"dc:title", "upnp:artist", "upnp:album", "@parentID", "res@size"}) {
            for (const char *op : {"=", "!=", "<", "contains", "doesNotContain", "derivedfrom"}) {
                std::string text = std::string(property) + " " + op + " \"";
                // Quotes and backslashes are escaped as the criteria syntax asks, so the parser
                // gets back the value itself: a single backslash is written as two.
                for (const char *c = value; *c; ++c) {
                    if (*c == '"' || *c == '\\') text += '\\';
                    text += *c;
                }
                text += "\"";
                auto criteria = parse(text);
                ASSERT_TRUE(criteria);
                server::SqlCriteria c = server::sql_criteria(*criteria, 1);
                // The same property and operator with a harmless value of equal length, so "%" is
                // set against "v" and x'00' against "vvvvv".
                auto plain = parse(std::string(property) + " " + op + " \"" + std::string(std::strlen(value), 'v') + "\"");
                EXPECT_EQ(c.where, server::sql_criteria(*plain, 1).where) << text;
                // The values include a lone underscore, percent sign and double quote, so the
                // generated text may contain none of these. A column or function name with an
                // underscore in it would fail here.
                EXPECT_EQ(c.where.find(value), std::string::npos) << text;
                // The criteria's text refers to the object as o and its parent as p. The left join
                // keeps objects that have no parent row.
                std::string sql = "SELECT count(*) FROM objects o LEFT JOIN objects p ON p.oid=o.parent WHERE " + c.where;
                sqlite3_stmt *s = nullptr;
                EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
                // As many parameters as values: one without a value would be NULL when run, and a
                // value too many would have nowhere to go.
                EXPECT_EQ(sqlite3_bind_parameter_count(s), static_cast<int>(c.values.size())) << sql;
                // Each statement is finalized in its turn, as sqlite3_close refuses to close a
                // connection that still has some.
                sqlite3_finalize(s);
            }
        }
    }
    // A NUL in a value is a byte like another.
    auto nul = media::SearchCriteria::parse(std::string("dc:title = \"a\0b\"", 16), nullptr);
    ASSERT_TRUE(nul);
    server::SqlCriteria c = server::sql_criteria(*nul, 1);
    ASSERT_EQ(c.values.size(), 1u);
    // The length is given because a string made from the literal alone would end at the NUL and
    // hold just "a". All three bytes must have come through the parser and the translation.
    EXPECT_EQ(c.values[0].bytes, std::string("a\0b", 3));
    sqlite3_close(db);
}

}  // namespace
