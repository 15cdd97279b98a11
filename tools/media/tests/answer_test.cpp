/*
 * Checks what media::answer_action makes of Browse and Search requests, using a small library held
 * in memory. A request goes in as an action name and its arguments, the answering code asks an
 * ObjectSource for objects, and the tests read the escaped DIDL-Lite text, counts and error codes
 * that come back. The fixture shares one source, one settings record and one list of warnings
 * among its helpers, and tests change the first two before asking. A second fixture repeats
 * requests with and without an element cache and takes the uncached answer as the truth. Caches,
 * locks and prefixes are handed over by pointer, so they must outlive the requests that use them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <libupnpav.h>

#include "element_cache.h"
#include "object_source.h"
#include "records.h"
#include "search_criteria.h"

namespace {

using media::Answer;
using media::Args;
using media::Kind;
using media::MediaObject;

// A small library held in memory, paged and sorted the way a source must.
class Shelf : public media::ObjectSource {
public:
    // The set is chosen so that orders differ: titles mix upper and lower case, two tracks share
    // an album, and one each lacks a date, an album and a track number. Expected lists in the
    // tests depend on these values, so an object added here changes their counts.
    Shelf() {
        add(Kind::Folder, "0", "-1", "media");
        add(Kind::Folder, "0/Extras", "0", "Extras");
        track("0/t1", "Blue", "2003", "Beta", 2);
        track("0/t2", "amber", "1999", "Alpha", 1);
        track("0/t3", "Cyan", "", "Alpha", 3);   // no date
        track("0/t4", "delta", "2010", "", 0);   // no album, no track number
        add(Kind::Image, "0/Extras/p1", "0/Extras", "p1.jpg");
    }
    // Copies the object out, so the caller's copy does not follow later changes to the shelf. When
    // the id is unknown, `out` is left untouched.
    bool find(const std::string &id, MediaObject *out) const override {
        auto it = objects_.find(id);
        if (it == objects_.end()) return false;
        *out = it->second;
        return true;
    }
    // Compares parent ids for equality, so only direct children count: the picture 0/Extras/p1 is
    // no child of 0. An id without children, or an unknown one, gives an empty page and a total of
    // 0.
    std::vector<MediaObject> children(const std::string &id, const std::vector<media::SortKey> &sort,
                                      size_t offset, size_t limit, size_t *total) const override {
        return page([&](const MediaObject &o) { return o.parent_id == id; }, sort, offset, limit, total);
    }
    // Takes descendants at any depth by their id, which relies on ids being built as paths.
    // Searching from 0 reaches 0/Extras/p1 as well as 0/t1.
    std::vector<MediaObject> search(const std::string &id, const media::SearchCriteria &criteria,
                                    const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                    size_t *total) const override {
        // The closing slash keeps the container itself out of its own results, and a neighbour
        // whose id merely begins with the same letters.
        std::string prefix = id == "0" ? "0/" : id + "/";
        // rfind with position 0 can match at the very start only, which makes it a "starts with"
        // test that does not scan the rest of the id.
        return page([&](const MediaObject &o) { return o.id.rfind(prefix, 0) == 0 && criteria.matches(o); }, sort,
                    offset, limit, total);
    }
    // The root's number differs from all others, so a test can tell which object an answer took
    // its update id from.
    uint32_t update_id(const std::string &id) const override { return id == "0" ? 7 : 3; }
    // For a test that changes a file as the index would see it.
    MediaObject &at(const std::string &id) { return objects_.at(id); }
    // Returns a reference into the map, which stays valid while further objects are added; tests
    // use it to fill in or change an object afterwards. Adding an id again overwrites the fields
    // set here but keeps its child_count and info.
    MediaObject &add(Kind kind, const std::string &id, const std::string &parent, const std::string &name) {
        MediaObject &o = objects_[id];
        o.kind = kind;
        o.id = id;
        o.parent_id = parent;
        o.name = name;
        o.path = "/srv/media/" + name;
        o.size = 1000;
        // Counts child folders, not items: the root ends with 1, for Extras, despite its four
        // tracks. The root's own parent "-1" is left out, since indexing the map with it would
        // create an object that does not exist.
        if (parent != "-1" && kind == Kind::Folder) ++objects_[parent].child_count;
        return o;
    }

protected:
    // The file name comes from the title, so "Blue" is stored as Blue.mp3 under /srv/media/. Each
    // track starts with 60 seconds, which tests of durations replace.
    void track(const std::string &id, const std::string &title, const std::string &date, const std::string &album,
               unsigned number) {
        MediaObject &o = add(Kind::Audio, id, "0", title + ".mp3");
        o.info.title = title;
        o.info.date = date;
        o.info.album = album;
        o.info.track = number;
        o.info.duration_seconds = 60;
    }

private:
    // Filters, sorts, counts and then cuts, in that order. Cutting before sorting would give a
    // page of the wrong order, and counting after the cut would report the page's size as the
    // total.
    template <typename Keep>
    std::vector<MediaObject> page(Keep keep, const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                  size_t *total) const {
        std::vector<MediaObject> all;
        for (const auto &entry : objects_)
            if (keep(entry.second)) all.push_back(entry.second);
        // std::sort does not keep equal elements in place, so object_before has to settle ties
        // itself for pages to be repeatable.
        std::sort(all.begin(), all.end(),
                  [&](const MediaObject &a, const MediaObject &b) { return media::object_before(a, b, sort); });
        *total = all.size();
        std::vector<MediaObject> out;
        // An offset at or past the end gives an empty page rather than an error. With five
        // objects, offset 1 and limit 2 give the second and third, and offset 4 with limit 10
        // gives the last one. A limit of 0 gives nothing here, so a request's 0 must become a real
        // limit before the source is asked.
        for (size_t i = offset; i < all.size() && out.size() < limit; ++i) out.push_back(all[i]);
        return out;
    }
    // Keyed by id. A std::map rather than a hash table or vector matters to callers of add() and
    // at(), whose references survive later insertions.
    std::map<std::string, MediaObject> objects_;
};

// A shelf that notes whether the library's lock was held when it was asked,
// and allocates as another thread would meanwhile.
class WatchedShelf : public Shelf {
public:
    // The mutex is borrowed, not owned, and must be the one handed to the settings; with a
    // different one the counts would say nothing about the library's lock.
    explicit WatchedShelf(std::mutex *lock) : lock_(lock) {}
    // The blocks are given back only here, so each one stays live through the answer during which
    // it was taken.
    ~WatchedShelf() override {
        for (void *b : blocks_) slab_cbcontext_free(b, "watched-shelf", __LINE__);
    }
    bool find(const std::string &id, MediaObject *out) const override {
        note();
        return Shelf::find(id, out);
    }
    std::vector<MediaObject> children(const std::string &id, const std::vector<media::SortKey> &sort, size_t offset,
                                      size_t limit, size_t *total) const override {
        note();
        return Shelf::children(id, sort, offset, limit, total);
    }
    std::vector<MediaObject> search(const std::string &id, const media::SearchCriteria &criteria,
                                    const std::vector<media::SortKey> &sort, size_t offset, size_t limit,
                                    size_t *total) const override {
        note();
        return Shelf::search(id, criteria, sort, offset, limit, total);
    }
    // Mutable because the source's methods are const. The two counts belong together: asked_locked
    // at 0 means something only if asked shows that the source was used.
    mutable int asked = 0, asked_locked = 0;

private:
    // Called first by each of the three overrides that look objects up, so it sees the lock as it
    // is when the answering code enters the source.
    void note() const {
        ++asked;
        if (lock_->try_lock())
            lock_->unlock();
        else
            ++asked_locked;
        // Leaves one more live block behind on each call. If the answer's block count spanned the
        // call to the source, its count after would be higher than its count before.
        blocks_.push_back(slab_dmalloc(8, "watched-shelf", __LINE__));
    }
    std::mutex *lock_;
    mutable std::vector<void *> blocks_;
};

// The ids of the objects of a Result, in order.
std::vector<std::string> ids(const Answer &a) {
    std::vector<std::string> out;
    // The Result carries its XML already escaped, so an attribute's quotes appear as entities. The
    // leading space and the lower-case "id" keep parentID and refID from matching.
    const std::string open = " id=&quot;", close = "&quot;";
    for (size_t at = a.result.find(open); at != std::string::npos; at = a.result.find(open, at)) {
        // Moves past the marker, so the value starts here and the next search does not find the
        // same place again. For id=&quot;0/t1&quot; the text cut out is 0/t1.
        at += open.size();
        size_t end = a.result.find(close, at);
        out.push_back(a.result.substr(at, end - at));
    }
    return out;
}

// googletest builds a new fixture object for each test, so changes to the shelf and the settings
// do not reach the next one. A test that asks its own source calls answer_action directly, since
// ask() is tied to shelf_.
class AnswerRoad : public ::testing::Test {
protected:
    // Runs once before the first test of a suite. The derived fixture inherits it, so it runs
    // again for that suite when both are in the same process.
    static void SetUpTestSuite() { libupnpav_init_upnpav_data(); }
    // Passes settings_ as it stands at the moment of the call, which is why tests can switch a
    // cache, lock or limit between two requests. Warnings are collected for TearDown instead of
    // failing at once.
    Answer ask(const std::string &action, const Args &args) {
        return media::answer_action(shelf_, action, args, settings_, [&](const std::string &w) { warnings_.push_back(w); });
    }
    // The extra arguments go behind the three standard ones, so Filter is "*" for requests made
    // this way. A test of another filter, or of none, has to build its own list and use ask().
    Answer browse(const std::string &id, const std::string &flag, const Args &more = {}) {
        Args args = {{"ObjectID", id}, {"BrowseFlag", flag}, {"Filter", "*"}};
        args.insert(args.end(), more.begin(), more.end());
        return ask("Browse", args);
    }
    // No request made through ask() may warn, refused ones included. The message after << is
    // evaluated only on failure, so front() is not reached with an empty list.
    void TearDown() override { EXPECT_TRUE(warnings_.empty()) << warnings_.front(); }
    Shelf shelf_;
    // Holds plain pointers to the cache, lock and prefix. Tests point them at local variables, so
    // nothing may be asked through these settings once those are gone.
    media::AnswerSettings settings_;
    std::vector<std::string> warnings_;
};

using Ids = std::vector<std::string>;

TEST_F(AnswerRoad, PagesCountAndTotalTheChildren) {
    // Besides ordinary pages, the cases cover a count beyond the end (4 and 10 leave one object),
    // a start exactly at the end and one past it. The last two are successes with nothing
    // returned, not refusals.
    struct Case {
        const char *start, *count;
        Ids want;
    } cases[] = {
        {"0", "0", {"0/Extras", "0/t2", "0/t1", "0/t3", "0/t4"}},  // folders first, then names
        {"1", "2", {"0/t2", "0/t1"}},
        {"4", "10", {"0/t4"}},
        {"5", "1", {}},
        {"9", "1", {}},
    };
    for (const Case &c : cases) {
        Answer a = browse("0", "BrowseDirectChildren", {{"StartingIndex", c.start}, {"RequestedCount", c.count}});
        ASSERT_EQ(a.error, 0) << a.error_detail;
        EXPECT_EQ(ids(a), c.want) << c.start << "," << c.count;
        EXPECT_EQ(a.number_returned, c.want.size());
        // The total is that of the whole folder whatever the page, so a client past the end still
        // learns that there are five.
        EXPECT_EQ(a.total_matches, 5u);
        EXPECT_EQ(a.update_id, 7u);
    }
    settings_.max_count = 2;  // RequestedCount 0 is the server's limit
    Answer limited = browse("0", "BrowseDirectChildren", {{"RequestedCount", "0"}});
    EXPECT_EQ(ids(limited), (Ids{"0/Extras", "0/t2"}));
    EXPECT_EQ(limited.total_matches, 5u);
}

// A caller's text before the Result (the SOAP envelope's opening) changes
// nothing of it, whether its elements are written or taken from the cache.
TEST_F(AnswerRoad, AResultWrittenAfterAPrefixIsTheResult) {
    media::ElementCache cache(1u << 20);
    const std::string prefix = "<s:Envelope>...<Result>";
    // The cast gives both list members the same type; a bare nullptr beside &cache would leave the
    // loop's list without a type to deduce.
    for (media::ElementCache *elements : {static_cast<media::ElementCache *>(nullptr), &cache}) {
        settings_.element_cache = elements;
        settings_.result_prefix = nullptr;
        // In the pass with the cache this answer comes first and has no prefix, so the elements
        // kept from it are then reused behind one.
        Answer plain = browse("0", "BrowseDirectChildren");
        ASSERT_EQ(plain.error, 0) << plain.error_detail;
        settings_.result_prefix = &prefix;
        for (int round = 0; round < 2; ++round) {
            Answer prefixed = browse("0", "BrowseDirectChildren");
            EXPECT_EQ(prefixed.result, prefix + plain.result) << round;
            EXPECT_EQ(prefixed.number_returned, plain.number_returned);
        }
        // The prefix is still set here. It must not be left in the result of a refused request, or
        // a caller would send an opened envelope with an error.
        EXPECT_EQ(browse("0/none", "BrowseDirectChildren").result, "") << "a refusal has no Result";
    }
    // The cache and the prefix are locals of this test and are destroyed before the fixture, so
    // the settings let go of them.
    settings_.element_cache = nullptr;
    settings_.result_prefix = nullptr;
}

TEST_F(AnswerRoad, MetadataIsTheObjectAndAnItemHasNoChildren) {
    // Metadata describes the object itself, so the total is 1 and the update id is the item's 3,
    // not its parent's 7.
    Answer meta = browse("0/t1", "BrowseMetadata");
    EXPECT_EQ(ids(meta), Ids{"0/t1"});
    EXPECT_EQ(meta.total_matches, 1u);
    EXPECT_EQ(meta.update_id, 3u);
    // Asking an item for its children succeeds with none. The result is still a DIDL-Lite document
    // without entries, not an empty string as for a refusal.
    Answer kids = browse("0/t1", "BrowseDirectChildren");
    EXPECT_EQ(kids.error, 0);
    EXPECT_EQ(kids.number_returned, 0u);
    EXPECT_EQ(kids.total_matches, 0u);
    EXPECT_NE(kids.result.find("DIDL-Lite"), std::string::npos);
}

TEST_F(AnswerRoad, SortCriteriaOrdersBrowseAndSearch) {
    // Ties fall back to the ascending default order even when the key descends: "-upnp:album"
    // gives Beta, then amber before Cyan within Alpha, then the track with no album. With the
    // track number as a second descending key, Alpha turns round, so Cyan (3) comes before amber
    // (1).
    struct Case {
        const char *sort;
        Ids want;
    } cases[] = {
        {"", {"0/t2", "0/t1", "0/t3", "0/t4"}},
        {"+dc:title", {"0/t2", "0/t1", "0/t3", "0/t4"}},  // without regard to case
        {"-dc:title", {"0/t4", "0/t3", "0/t1", "0/t2"}},
        {"+dc:date", {"0/t3", "0/t2", "0/t1", "0/t4"}},  // no date first
        {"-dc:date", {"0/t4", "0/t1", "0/t2", "0/t3"}},
        {"+upnp:album", {"0/t4", "0/t2", "0/t3", "0/t1"}},  // ties in the default order
        {"-upnp:album", {"0/t1", "0/t2", "0/t3", "0/t4"}},
        {"+upnp:originalTrackNumber", {"0/t4", "0/t2", "0/t1", "0/t3"}},  // as numbers, 0 first
        {"-upnp:originalTrackNumber", {"0/t3", "0/t1", "0/t2", "0/t4"}},
        {" +upnp:album , -upnp:originalTrackNumber ", {"0/t4", "0/t3", "0/t2", "0/t1"}},
        {"upnp:album,dc:title", {"0/t4", "0/t2", "0/t3", "0/t1"}},  // no sign reads as '+'
    };
    for (const Case &c : cases) {
        // The class criterion keeps out the folder and the picture beneath it, leaving the four
        // tracks to compare.
        Answer s = ask("Search", {{"ContainerID", "0"}, {"SearchCriteria", "upnp:class derivedfrom \"object.item.audioItem\""},
                                  {"Filter", "*"}, {"SortCriteria", c.sort}});
        ASSERT_EQ(s.error, 0) << c.sort << ": " << s.error_detail;
        EXPECT_EQ(ids(s), c.want) << c.sort;
        // Browse sorts the same, the folder among the tracks.
        Answer b = browse("0", "BrowseDirectChildren", {{"SortCriteria", c.sort}});
        // The folder's place among the tracks depends on the key, so it is taken out before the
        // comparison; erasing this way keeps the order of the rest.
        Ids tracks = ids(b);
        tracks.erase(std::remove(tracks.begin(), tracks.end(), "0/Extras"), tracks.end());
        EXPECT_EQ(tracks, c.want) << c.sort;
    }
    // A sorted page is a page of the sorted whole: Extras delta Cyan Blue amber.
    Answer page = browse("0", "BrowseDirectChildren", {{"SortCriteria", "-dc:title"}, {"StartingIndex", "1"},
                                                      {"RequestedCount", "2"}});
    // Sorting after the cut would fail here: the second and third in default order are amber and
    // Blue, which reversed would be 0/t1 and 0/t2.
    EXPECT_EQ(ids(page), (Ids{"0/t4", "0/t3"}));
    EXPECT_EQ(page.total_matches, 5u);
}

// Names and tags with what XML cannot take as it is, in every field the
// writers fill.
class HostileShelf : public Shelf {
public:
    // Combines the end marker of a CDATA section, markup, an unknown entity, text that is already
    // escaped, quotes, control characters and bytes that are not UTF-8. It holds no zero byte, so
    // it can pass through a plain C string whole.
    static constexpr const char *kText = "a]]>b <c/> &d; &amp; &#13; \"q\" 'p' \x01\x1f\x7f \xff\xc0\x80 ]]\r\n\t>";
    // The base constructor has already filled the usual shelf; this adds one folder under the root
    // with five children, one of each kind used here. The text is part of the ids as well, so it
    // reaches the id and parent attributes too.
    HostileShelf() {
        std::string folder = std::string("0/") + kText;
        add(Kind::Folder, folder, "0", kText);
        MediaObject &t = add(Kind::Audio, folder + "/t", folder, std::string(kText) + ".mp3");
        for (std::string *field : {&t.info.title, &t.info.artist, &t.info.album, &t.info.album_artist, &t.info.genre,
                                   &t.info.composer, &t.info.publisher, &t.info.comment, &t.info.date})
            *field = kText;
        t.info.album_art_kind = 1;
        add(Kind::Video, folder + "/v", folder, std::string(kText) + ".mp4").info.title = kText;
        add(Kind::Image, folder + "/p", folder, std::string(kText) + ".jpg");
        add(Kind::Playlist, folder + "/l", folder, std::string(kText) + ".m3u");
        add(Kind::Folder, folder + "/f", folder, kText);
    }
};

// Why `text` is not XML element content as it is, or "" when it is.
std::string not_element_content(const std::string &text) {
    // The five entities XML predefines. Numeric references such as &#13; are not in the list, so
    // the check reports them too; escaped text has to show them as &amp;#13;.
    static const char *const kEntities[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    for (size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xff would be negative and pass for a control
        // character without this cast.
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::string at = " at " + std::to_string(i) + ": " + text.substr(i, 24);
        // Tab, line feed and carriage return are the only characters below 0x20 that XML 1.0
        // allows. Bytes from 0x7f up are let through, so this check says nothing about the
        // encoding.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "a control character" + at;
        if (c == '<') return "a raw '<'" + at;
        // A lone '>' is allowed in element content; the three characters together are not.
        if (text.compare(i, 3, "]]>") == 0) return "']]>'" + at;
        if (c == '&' && std::none_of(std::begin(kEntities), std::end(kEntities),
                                     [&](const char *e) { return text.compare(i, std::strlen(e), e) == 0; }))
            return "an '&' that starts no entity" + at;
    }
    return "";
}

TEST_F(AnswerRoad, TheResultIsElementContentAsItIsWhateverTheTagsHold) {
    // The server sends the Result into the SOAP body without escaping it
    // again.
    HostileShelf hostile;
    std::string folder;  // as the SOAP layer hands it over, escaped once
    for (char c : std::string("0/") + HostileShelf::kText) {
        // The ampersand that is already in the text is escaped like any other, so "&amp;" becomes
        // "&amp;amp;". The lookup succeeds only if exactly one level is taken off again. Other
        // characters, control characters included, are passed as they are.
        const char *entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
        folder += entity != nullptr ? std::string(entity) : std::string(1, c);
    }
    for (const char *filter : {"*", "", "dc:creator,upnp:artist,res@size,upnp:albumArtURI"}) {
        for (const Args &args : {Args{{"ObjectID", folder}, {"BrowseFlag", "BrowseDirectChildren"}},
                                 Args{{"ObjectID", folder}, {"BrowseFlag", "BrowseMetadata"}}}) {
            // The members of the list are const, so the filter is added to a copy. It goes last,
            // which leaves BrowseFlag at index 1, where the checks below read it.
            Args with_filter = args;
            with_filter.emplace_back("Filter", filter);
            Answer a = media::answer_action(hostile, "Browse", with_filter, settings_,
                                            [&](const std::string &w) { warnings_.push_back(w); });
            ASSERT_EQ(a.error, 0) << a.error_detail;
            // The folder itself for metadata; its track, video, picture, playlist and subfolder
            // for children.
            EXPECT_EQ(a.number_returned, args[1].second == "BrowseMetadata" ? 1u : 5u);
            EXPECT_EQ(not_element_content(a.result), "") << "Filter " << filter << " " << args[1].second;
        }
    }
}

TEST_F(AnswerRoad, RefusalsCarryTheirUPnPCodes) {
    // Similar mistakes must be told apart: an unknown object is 701 for Browse but an unknown
    // container is 710 for Search, and so is an item used as a container. Number arguments must be
    // read whole, so "3x" is refused rather than taken as 3.
    struct Case {
        const char *action;
        Args args;
        int code;
    } cases[] = {
        {"Delete", {{"ObjectID", "0"}}, 401},
        {"GetSortCapabilities", {}, 401},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"RequestedCount", "abc"}}, 402},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"StartingIndex", "3x"}}, 402},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"RequestedCount", "-1"}}, 402},
        {"Browse", {{"ObjectID", "0/none"}, {"BrowseFlag", "BrowseMetadata"}}, 701},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "Children"}}, 703},
        {"Search", {{"ContainerID", "0"}, {"SearchCriteria", "dc:title resembles \"x\""}}, 708},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"SortCriteria", "+dc:rating"}}, 709},
        {"Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"SortCriteria", "+dc:title,,"}}, 709},
        {"Search", {{"ContainerID", "0"}, {"SearchCriteria", "*"}, {"SortCriteria", "-res@size"}}, 709},
        {"Search", {{"ContainerID", "0/t1"}, {"SearchCriteria", "*"}}, 710},
        {"Search", {{"ContainerID", "0/none"}, {"SearchCriteria", "*"}}, 710},
    };
    for (const Case &c : cases) {
        Answer a = ask(c.action, c.args);
        // The last argument is, for most cases, the one at fault, so it names the case in a
        // failure message. An action without arguments has no last one to read.
        EXPECT_EQ(a.error, c.code) << c.action << " " << (c.args.empty() ? "" : c.args.back().second);
        EXPECT_FALSE(a.error_detail.empty());
        EXPECT_TRUE(a.result.empty());
    }
}

// The records the writers are given point into the objects: each element
// carries its own object's values (its duration, its refID or none, a
// title from the name), and the objects stay as they were.
TEST_F(AnswerRoad, EachElementIsWrittenFromItsOwnObjectWhichStaysAsItWas) {
    // Gives each object a different duration, so a value carried over from a neighbour's record
    // would show up in the wrong element.
    shelf_.at("0/t1").info.duration_seconds = 61;
    shelf_.at("0/t2").info.duration_seconds = 3599;
    shelf_.at("0/t4").info.duration_seconds = -1;
    // Only this track refers to another object, which lets the checks below look for a refID left
    // behind in an element that should have none.
    shelf_.at("0/t3").ref_id = "0/Extras/t3";
    shelf_.add(Kind::Video, "0/v1", "0", "v1.mkv").info.duration_seconds = 7;
    shelf_.add(Kind::Playlist, "0/l1", "0", "l1.m3u");
    std::map<std::string, std::string> before;
    for (const char *id : {"0/Extras", "0/t1", "0/t2", "0/t3", "0/t4", "0/v1", "0/l1"}) {
        before[id].clear();
        // Writes the object's inputs as one string, which serves as a snapshot: comparing it after
        // the answer shows whether the writers changed any input it covers.
        media::add_object_inputs(shelf_.at(id), &before[id]);
    }
    Answer a = browse("0", "BrowseDirectChildren");
    ASSERT_EQ(a.error, 0) << a.error_detail;
    ASSERT_EQ(ids(a), (Ids{"0/Extras", "0/t2", "0/t1", "0/t3", "0/t4", "0/l1", "0/v1"}));
    // Cuts from one object's id to the next, so a match can only come from that object's part of
    // the answer. The last element runs to the end of the text, and an absent id gives an empty
    // string.
    auto element = [&](const std::string &id) {
        size_t at = a.result.find(" id=&quot;" + id + "&quot;");
        size_t end = a.result.find(" id=&quot;", at + 1);
        return at == std::string::npos ? std::string() : a.result.substr(at, end - at);
    };
    // Uses the library's own conversion, so the checks are about which object a duration belongs
    // to, not about how it is spelled.
    auto duration = [](long seconds) {
        return "duration=&quot;" + std::string(convert_to_upnpav_duration_format(seconds)) + "&quot;";
    };
    EXPECT_NE(element("0/t1").find(duration(61)), std::string::npos) << element("0/t1");
    EXPECT_NE(element("0/t2").find(duration(3599)), std::string::npos) << element("0/t2");
    EXPECT_NE(element("0/v1").find(duration(7)), std::string::npos) << element("0/v1");
    EXPECT_NE(element("0/t3").find("refID=&quot;0/Extras/t3&quot;"), std::string::npos) << element("0/t3");
    // This means something because the ids were asserted above: for an absent element the search
    // would find no refID either.
    EXPECT_EQ(element("0/t2").find("refID"), std::string::npos);
    EXPECT_NE(element("0/t4").find("/srv/media/delta.mp3"), std::string::npos);
    EXPECT_NE(element("0/Extras").find("&gt;Extras&lt;/dc:title&gt;"), std::string::npos) << element("0/Extras");
    // The playlist was added without a title, so its file name has to stand in for it, extension
    // included.
    EXPECT_NE(element("0/l1").find("&gt;l1.m3u&lt;/dc:title&gt;"), std::string::npos) << element("0/l1");
    for (const auto &b : before) {
        std::string now;
        media::add_object_inputs(shelf_.at(b.first), &now);
        EXPECT_EQ(now, b.second) << b.first;
    }
}

TEST_F(AnswerRoad, EveryAnswerAndRefusalReleasesWhatItTook) {
    // The library keeps module-wide buffers (the URL escaper's) from their
    // first use on: one answer first, then the counts must stay.
    browse("0", "BrowseDirectChildren");
    // Taken after the first answer and compared after each round, so even one block kept by a
    // single request shows in the first round that leaks it.
    size_t media_before = slab_live_blocks(media::kMediaModule);
    size_t all_before = slab_live_blocks(nullptr);
    for (int round = 0; round < 3; ++round) {
        // The requests leave the answering code at different points: after a full page, after a
        // single object, at a bad number, at a bad sort key, at criteria that do not parse and at
        // an unknown action. Each returned Answer is a temporary, gone before the counts are read.
        browse("0", "BrowseDirectChildren", {{"SortCriteria", "-dc:date"}});
        browse("0/Extras/p1", "BrowseMetadata");
        browse("0/t2", "BrowseDirectChildren");
        browse("0", "BrowseDirectChildren", {{"RequestedCount", "abc"}});
        browse("0", "BrowseDirectChildren", {{"SortCriteria", "+nothing"}});
        ask("Search", {{"ContainerID", "0"}, {"SearchCriteria", "dc:title contains \"e\""}, {"Filter", "dc:date,res"}});
        ask("Search", {{"ContainerID", "0"}, {"SearchCriteria", "(("}});
        ask("Delete", {});
        EXPECT_EQ(slab_live_blocks(media::kMediaModule), media_before) << round;
        EXPECT_EQ(slab_live_blocks(nullptr), all_before) << round;
    }
}

TEST_F(AnswerRoad, WithALockTheSourceIsAskedOutsideItAndTheCountsAreTheLibrarysAlone) {
    std::mutex lock;
    WatchedShelf shelf(&lock);
    settings_.library_lock = &lock;
    // Goes to the fixture's plain shelf, so it does not add to the watched shelf's counts.
    browse("0", "BrowseDirectChildren");  // the library's module-wide buffers
    const Args requests[] = {
        {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}},
        {{"ObjectID", "0/t1"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "dc:date"}},
        {{"ObjectID", "0/none"}, {"BrowseFlag", "BrowseMetadata"}},                        // 701
        {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"SortCriteria", "+x"}},  // 709
        {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"StartingIndex", "1x"}},  // 402
    };
    for (const Args &args : requests) {
        Answer a = media::answer_action(shelf, "Browse", args, settings_, [](const std::string &) {});
        EXPECT_TRUE(a.blocks_counted);
        // Holds for refusals as well, although the watched shelf leaves a block behind whenever it
        // is asked. The two counts must therefore be taken around the library's work alone.
        EXPECT_EQ(a.blocks_before, a.blocks_after) << args[0].second << " " << a.error;
    }
    Answer s = media::answer_action(shelf, "Search", {{"ContainerID", "0"}, {"SearchCriteria", "*"}}, settings_,
                                    [](const std::string &) {});
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.blocks_before, s.blocks_after);
    // Shows that the source was really used, without which the zero below would prove nothing.
    EXPECT_GE(shelf.asked, 6);
    EXPECT_EQ(shelf.asked_locked, 0);
    ASSERT_TRUE(lock.try_lock()) << "the lock is still held";
    lock.unlock();
}

// The element cache: every answer it gives must be the one the writers give.
class CachedAnswers : public AnswerRoad {
protected:
    // The same request without the cache, and with it twice (the second
    // from what the first kept).
    void expect_same(const Args &args, const std::string &action = "Browse") {
        // Takes the cache out of the settings for the reference answer and puts it back, so the
        // caller must set it beforehand; with none set, the comparison would be of the writers
        // with themselves.
        media::ElementCache *cache = settings_.element_cache;
        settings_.element_cache = nullptr;
        Answer plain = ask(action, args);
        settings_.element_cache = cache;
        for (int round = 0; round < 2; ++round) {
            Answer cached = ask(action, args);
            // A failed ASSERT leaves this helper but not the test that called it, and then
            // results_ does not get a new entry.
            ASSERT_EQ(cached.error, plain.error);
            EXPECT_EQ(cached.result, plain.result) << round;
            EXPECT_EQ(cached.number_returned, plain.number_returned);
            EXPECT_EQ(cached.total_matches, plain.total_matches);
        }
        // Keeps the uncached answer, so that tests can check that their variations really changed
        // the text.
        results_.push_back(plain.result);
    }
    media::ElementCache cache_{1u << 20};
    std::vector<std::string> results_;
};

TEST_F(CachedAnswers, ClientsWithOtherInputsDoNotShareElements) {
    settings_.element_cache = &cache_;
    shelf_.at("0/t4").info.duration_seconds = -1;  // estimated from the size for some clients
    shelf_.at("0/t4").size = 4800000;
    const char *agents[] = {nullptr, "LGE_DLNA_SDK/1.6.0", "Other/1"};
    const char *filters[] = {"*", "dc:date", "res,res@size", ""};
    // Three agents, four filters and two addresses make 24 combinations, each with three requests.
    // They share one cache, so a missing input in its key would return an element written for an
    // earlier client.
    for (const char *agent : agents)
        for (const char *filter : filters)
            for (const char *ip : {"192.168.1.2", "10.0.0.1"}) {
                settings_.user_agent = agent;
                settings_.ip = ip;
                expect_same({{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", filter}});
                expect_same({{"ObjectID", "0/t1"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", filter}});
                expect_same({{"ContainerID", "0"}, {"SearchCriteria", "*"}, {"Filter", filter}}, "Search");
            }
    // No filter sent is not the empty filter; numbered URLs and the streams'
    // profile are inputs too.
    expect_same({{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}});
    settings_.numbered_urls = true;
    expect_same({{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}});
    // The inputs above make answers that differ, or the cache was not tried:
    // the user agent among them.
    std::sort(results_.begin(), results_.end());
    // std::unique drops equal neighbours only, which is why the answers are sorted first. The
    // distance to its end is the number of different answers among the 74 collected.
    EXPECT_GE(std::unique(results_.begin(), results_.end()) - results_.begin(), 20);
    // The cache is off for the last comparison, so the difference between the two agents comes
    // from the writers.
    settings_.element_cache = nullptr;
    settings_.numbered_urls = false;
    Args children = {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}};
    settings_.user_agent = agents[0];
    std::string plain = ask("Browse", children).result;
    settings_.user_agent = agents[1];
    EXPECT_NE(ask("Browse", children).result, plain);
}

TEST_F(CachedAnswers, AChangedFileIsNotServedFromBefore) {
    settings_.element_cache = &cache_;
    const Args children = {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}};
    // Fills the cache from the unchanged shelf, which gives the changes below something stale to
    // be wrongly served from.
    expect_same(children);
    // Each change alone, as the index would store a file written again.
    std::vector<std::function<void(MediaObject &)>> changes = {
        [](MediaObject &o) { o.info.title = "Blue (remastered)"; },
        [](MediaObject &o) { o.info.artist = "Someone"; },
        [](MediaObject &o) { o.size = 123456; },
        [](MediaObject &o) { o.info.duration_seconds = 61; },
        [](MediaObject &o) { o.path = "/srv/media/elsewhere/Blue.mp3"; },
        [](MediaObject &o) {
            o.info.stream.container = UPNPAV_CONTAINER_MP3;
            o.info.stream.bitrate = 128000;
        },
    };
    settings_.stream_info = true;
    for (size_t i = 0; i < changes.size(); ++i) {
        // The changes pile up on the same track and are not undone, so each answer is compared
        // with the one just before it, and the first change's title is still in the last answer.
        changes[i](shelf_.at("0/t1"));
        // A copy, because expect_same() appends to results_, which can move its strings and makes
        // back() another entry.
        std::string before = results_.back();
        expect_same(children);
        EXPECT_NE(results_.back(), before) << "change " << i;
    }
    EXPECT_NE(results_.back().find("Blue (remastered)"), std::string::npos);
}

TEST_F(CachedAnswers, TheCacheStaysWithinItsBound) {
    media::ElementCache small(4096);
    settings_.element_cache = &small;
    // The first two filters return at the end, when their elements may have been pushed out by the
    // others. The answers must be right either way.
    for (const char *filter : {"*", "dc:date", "res", "upnp:album", "*", "dc:date"}) {
        expect_same({{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", filter}});
        EXPECT_LE(small.bytes(), small.max_bytes());
        EXPECT_GT(small.size(), 0u);
    }
    // An element larger than the whole cache is written each time, not kept.
    media::ElementCache tiny(64);
    settings_.element_cache = &tiny;
    expect_same({{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}});
    EXPECT_EQ(tiny.size(), 0u);
    EXPECT_EQ(tiny.bytes(), 0u);
}

TEST_F(CachedAnswers, APageTooLargeForTheCacheLeavesItAsItWas) {
    const Args metadata = {{"ObjectID", "0/t1"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "*"}};
    const Args children = {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}};
    settings_.element_cache = nullptr;
    Answer one = ask("Browse", metadata);
    Answer all = ask("Browse", children);
    ASSERT_GE(all.number_returned, 5u);
    // Room for a few elements, not for half the page's.
    media::ElementCache sized(2 * one.result.size());
    settings_.element_cache = &sized;
    expect_same(metadata);
    ASSERT_EQ(sized.size(), 1u);
    size_t bytes = sized.bytes();
    // Storing the page's elements one by one would push out the element already kept. Both the
    // number and the bytes are compared, since an exchange for another element could leave the
    // number at 1.
    expect_same(children);
    EXPECT_EQ(sized.size(), 1u);
    EXPECT_EQ(sized.bytes(), bytes);
    expect_same(metadata);  // still served from the cache
    EXPECT_EQ(sized.size(), 1u);
}

TEST_F(CachedAnswers, ConcurrentBrowsesGiveTheWritersAnswer) {
    std::mutex lock;
    settings_.library_lock = &lock;
    const Args requests[] = {
        {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}},
        {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "dc:date"}},
        {{"ObjectID", "0/Extras"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"}},
    };
    std::vector<std::string> expected;
    // Written by this thread alone and before a cache is set, so the threads are measured against
    // answers that neither sharing nor eviction could have touched.
    for (const Args &args : requests) expected.push_back(ask("Browse", args).result);
    // Small enough that the threads evict what others read.
    media::ElementCache cache(3000);
    settings_.element_cache = &cache;
    std::vector<std::thread> threads;
    // One counter for each thread, so they need no lock; they are read after the threads have been
    // joined.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < 200; ++n) {
                // Staggers the threads: at n = 0 thread 0 sends request 0, thread 1 request 1 and
                // thread 2 request 2, so different pages compete for the cache at the same time.
                size_t r = static_cast<size_t>(t + n) % 3;
                // Does not go through ask(), which would append to the fixture's warnings_ from
                // several threads at once.
                Answer a = media::answer_action(shelf_, "Browse", requests[r], settings_, [](const std::string &) {});
                if (a.result != expected[r]) ++wrong[t];
            }
        });
    // Comes before the checks and before the cache and the lock go out of scope, since the threads
    // use both by reference.
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_LE(cache.bytes(), cache.max_bytes());
}

}  // namespace

// A video's captions and the client's ways of taking them change its
// element: each is an input of the cache, and a client that takes none
// gets the element it got without captions.
TEST_F(CachedAnswers, CaptionsAndTheWaysOfTakingThemAreInputs) {
    settings_.element_cache = &cache_;
    MediaObject &clip = shelf_.add(Kind::Video, "0/v", "0", "Clip.mp4");
    // None, one and two captions, with none first, because the answer for that list becomes the
    // reference for the others.
    const std::vector<std::vector<std::string>> lists = {
        {}, {"/srv/media/Clip.srt"}, {"/srv/media/Clip.srt", "/srv/media/Clip.en.ass"}};
    const Args metadata = {{"ObjectID", "0/v"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", "*"}};
    std::string generic;
    for (const auto &list : lists) {
        clip.captions = list;
        // Each bit switches one setting, so the eight values cover all combinations; 5, for
        // example, is caption_res with sec_namespace but without caption_samsung.
        for (int ways = 0; ways < 8; ++ways) {
            settings_.caption_res = (ways & 1) != 0;
            settings_.caption_samsung = (ways & 2) != 0;
            settings_.sec_namespace = (ways & 4) != 0;
            for (const char *filter : {"*", "dc:title,res", "res,sec:CaptionInfoEx", "dc:title"})
                expect_same({{"ObjectID", "0/v"}, {"BrowseFlag", "BrowseMetadata"}, {"Filter", filter}});
        }
        settings_.caption_res = settings_.caption_samsung = settings_.sec_namespace = false;
        std::string plain = ask("Browse", metadata).result;
        // Set on the first pass, from the video without captions. The later lists must give the
        // same text once all three settings are off.
        if (generic.empty()) generic = plain;
        EXPECT_EQ(plain, generic);
    }
    std::sort(results_.begin(), results_.end());
    // Without captions: 2 heads x 2 res forms; with one or two, more.
    EXPECT_GE(std::unique(results_.begin(), results_.end()) - results_.begin(), 20);
    settings_.caption_samsung = true;
    std::string samsung = ask("Browse", metadata).result;
    // sec_namespace was switched off after the loop's last round, so an element using the sec
    // prefix has to bring the declaration with it, or the document would use an undeclared prefix.
    EXPECT_NE(samsung.find("xmlns:sec=&quot;http://www.sec.co.kr/&quot;"), std::string::npos) << samsung;
    // The video still has the last list, with two captions. The one expected here is the second,
    // and its type matches that file's extension.
    EXPECT_NE(samsung.find("&lt;sec:CaptionInfoEx sec:type=&quot;ass&quot;&gt;http://127.0.0.1:49152/CAPTION/DLNA-0-0"
                           "/srv/media/Clip.en.ass&lt;/sec:CaptionInfoEx&gt;"),
              std::string::npos)
        << samsung;
}
