// The views over a folder of generated tags: artists, albums, genres, the
// unknown buckets, several artists in one tag, the same album name by two
// artists, a name that is not UTF-8, and a change in the tags moving a
// track between views with the event naming them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Rewrites the tags of one file in place; an empty string or a track of 0 stands for a tag that is
// not there. It returns void because the ASSERT macros need that, and a failed one leaves only
// this function: the caller goes on.
void tag(const std::string &path, const char *title, const char *artist, const char *album, const char *genre,
         unsigned track) {
    TagLib::FileRef f(path.c_str());
    ASSERT_FALSE(f.isNull()) << path;
    // The sample's album artist would make every album its own.
    TagLib::PropertyMap props = f.file()->properties();
    props.erase("ALBUMARTIST");
    // This has to come before the setters below: props still holds the sample's own title, artist
    // and album, and writing it after them would bring those back.
    f.file()->setProperties(props);
    f.tag()->setTitle(TagLib::String(title, TagLib::String::UTF8));
    f.tag()->setArtist(TagLib::String(artist, TagLib::String::UTF8));
    f.tag()->setAlbum(TagLib::String(album, TagLib::String::UTF8));
    f.tag()->setGenre(TagLib::String(genre, TagLib::String::UTF8));
    f.tag()->setTrack(track);
    ASSERT_TRUE(f.save()) << path;
}

std::vector<std::string> titles(const std::vector<DidlObject> &objects) {
    std::vector<std::string> out;
    for (const DidlObject &o : objects) out.push_back(o.title);
    return out;
}

// The nth object of that title, counted from 0, or null. The && lowers nth only on a title that
// matches: with nth 1 the first match brings it to 0 and the second is returned. The pointer goes
// into the caller's vector, so that vector must be a named one that outlives it.
const DidlObject *titled(const std::vector<DidlObject> &objects, const std::string &title, size_t nth = 0) {
    for (const DidlObject &o : objects)
        if (o.title == title && nth-- == 0) return &o;
    return nullptr;
}

// One step down the tree by title, so that tests need not spell out the ids of artists and albums.
// The id is copied out before the listing goes; a title that is not there gives an empty string,
// not a failure.
std::string child(const Server &s, const std::string &id, const std::string &title) {
    std::vector<DidlObject> found = browse_objects(s, id);
    const DidlObject *o = titled(found, title);
    return o != nullptr ? o->id : "";
}

// Six copies of one track, told apart by their tags alone: Ann has a and b, Bob has b and c, Cat
// has e, and two have no artist. Jazz holds a and b, Rock holds c and e. Each test builds its own
// folder and server, so a test may change files freely.
class Views : public ::testing::Test {
protected:
    void SetUp() override {
        media = dir.path + "/media";
        // The samples go beside the media folder, not into it: the server is given only the files
        // picked below, and the exact counts in the tests rest on that.
        copy_samples(dir.path + "/samples");
        fs::create_directories(media + "/Gen/sub");
        fs::copy_file(dir.path + "/samples/Photos/Stamp (160x120).jpg", media + "/Stamp.jpg");
        std::string mp3 = dir.path + "/samples/Music/Quiet Piano/01 Morning.mp3";
        // The byte e9 followed by a dot is no valid UTF-8 sequence. The dot also ends the hex
        // escape; a hex digit in its place would be read as part of it.
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "sub/e.mp3", "caf\xe9.mp3"})
            fs::copy_file(mp3, media + "/Gen/" + name);
        tag(media + "/Gen/a.mp3", "Alpha", "Ann", "First", "Jazz", 1);
        tag(media + "/Gen/b.mp3", "Beta", "Ann; Bob", "First", "Jazz", 2);
        tag(media + "/Gen/c.mp3", "Gamma", "Bob", "First", "Rock", 1);
        tag(media + "/Gen/d.mp3", "", "", "", "", 0);
        tag(media + "/Gen/caf\xe9.mp3", "", "", "", "", 0);
        tag(media + "/Gen/sub/e.mp3", "Epsilon", "Cat", "", "Rock", 0);
        std::string why;
        ASSERT_TRUE(s.start(media, dir.path + "/state", {}, &why)) << why;
        // Browsing before the scan has ended could meet a half-filled index, so no test body
        // starts until the log tells of its end.
        ASSERT_TRUE(s.wait_log("scan done", 20000)) << s.log();
    }
    // Members are destroyed in reverse order: dir stands before s so that the server goes first
    // and its folder after it.
    TempDir dir;
    std::string media;
    Server s;
};

TEST_F(Views, TheRootListsTheViewsAndTheFolderTreeKeepsItsIds) {
    std::vector<DidlObject> root = browse_objects(s, "0");
    EXPECT_EQ(titles(root), (std::vector<std::string>{"Music", "Videos", "Photos", "Folders"}));
    // The folder view is the old root: the same ids, below "f".
    std::set<std::string> tree;
    for (const DidlObject &o : browse_objects(s, "f")) {
        tree.insert(o.id);
        EXPECT_EQ(o.parent_id, "f");
    }
    // The ids still begin with "0/" although the parent is now "f": an id here does not spell out
    // its parent.
    EXPECT_EQ(tree, (std::set<std::string>{"0/Gen", "0/Stamp.jpg"}));
    EXPECT_EQ(titles(browse_objects(s, "m")),
              (std::vector<std::string>{"All tracks", "Artists", "Albums", "Genres", "Folders"}));
    EXPECT_EQ(titles(browse_objects(s, "p")), (std::vector<std::string>{"All photos", "By date", "Folders"}));
    // Each kind's folders show that kind's files only.
    std::vector<DidlObject> music = browse_objects(s, "m0");
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(music[0].id, "m0/Gen");
    EXPECT_EQ(music[0].child_count, 6);  // five tracks and sub
    // Stamp.jpg and the folder Gen, which is listed although no picture lies in it; likewise the
    // video folders below can be browsed and are empty.
    EXPECT_EQ(browse_objects(s, "p0").size(), 2u);
    EXPECT_TRUE(browse_objects(s, "v0/Gen/sub").empty());
    std::vector<DidlObject> photos = browse_objects(s, "p/t");
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].title, "Stamp.jpg");
}

// Every container of the views, walked: its childCount is its children's
// total, a page cuts the same listing, and each child's metadata is the
// element it was listed with.
TEST_F(Views, EveryContainerCountsItsChildrenAndEveryChildReadsBack) {
    std::vector<std::string> todo = {"0"};
    size_t walked = 0;
    while (!todo.empty() && walked < 400) {
        std::string id = todo.back();
        todo.pop_back();
        ++walked;
        std::vector<DidlObject> self;
        std::string why;
        Soap meta = browse(s, id, "BrowseMetadata");
        ASSERT_TRUE(parse_didl(meta.out["Result"], &self, &why)) << id << why;
        ASSERT_EQ(self.size(), 1u) << id;
        EXPECT_TRUE(self[0].container) << id;
        unsigned total = 0;
        std::vector<DidlObject> children = browse_objects(s, id, &total);
        EXPECT_EQ(self[0].child_count, static_cast<int>(total)) << id;
        // Fatal because the paging check below reads children[1], which is there only if the
        // listing holds as many objects as its total says.
        ASSERT_EQ(children.size(), total) << id;
        if (total >= 2) {
            // Start 1, count 1: the page must be the second child alone, while TotalMatches still
            // tells the whole number and not the page's.
            Soap page = browse(s, id, "BrowseDirectChildren", 1, 1);
            std::vector<DidlObject> one;
            ASSERT_TRUE(parse_didl(page.out["Result"], &one, &why)) << why;
            ASSERT_EQ(one.size(), 1u);
            EXPECT_EQ(one[0].id, children[1].id) << id;
            EXPECT_EQ(page.out["TotalMatches"], std::to_string(total));
        }
        for (const DidlObject &c : children) {
            EXPECT_EQ(c.parent_id, id) << c.id;
            std::vector<DidlObject> back;
            ASSERT_TRUE(parse_didl(browse(s, c.id, "BrowseMetadata").out["Result"], &back, &why)) << c.id;
            ASSERT_EQ(back.size(), 1u) << c.id;
            // A track is listed in several views under a different id in each, so its metadata
            // must name the container it was reached through.
            EXPECT_EQ(back[0].parent_id, id) << c.id;
            EXPECT_EQ(back[0].title, c.title) << c.id;
            // The plain folder tree is not walked further: its top entries are read back as
            // children of "f" and left there. Ids such as "m0/Gen" do not begin with "0/" and are
            // followed.
            if (c.container && c.id.compare(0, 2, "0/") != 0) todo.push_back(c.id);
        }
    }
    // Below the cap means that the stack ran empty; the lower bound catches a walk that found next
    // to nothing and so checked next to nothing.
    EXPECT_LT(walked, 400u);
    EXPECT_GT(walked, 20u);
}

TEST_F(Views, ArtistsAlbumsAndGenresFromTheTags) {
    std::vector<DidlObject> artists = browse_objects(s, "m/a");
    // "Ann; Bob" names two; no artist: the unknown bucket, last.
    EXPECT_EQ(titles(artists), (std::vector<std::string>{"Ann", "Bob", "Cat", "Unknown artist"}));
    for (const DidlObject &a : artists) EXPECT_EQ(a.upnp_class, "object.container.person.musicArtist");
    std::string ann = titled(artists, "Ann")->id, bob = titled(artists, "Bob")->id;
    std::vector<DidlObject> ann_albums = browse_objects(s, ann);
    ASSERT_EQ(titles(ann_albums), (std::vector<std::string>{"First"}));
    EXPECT_EQ(ann_albums[0].upnp_class, "object.container.album.musicAlbum");
    // In track order; the same element as in the folder tree but for the ids.
    std::vector<DidlObject> tracks = browse_objects(s, ann_albums[0].id);
    EXPECT_EQ(titles(tracks), (std::vector<std::string>{"Alpha", "Beta"}));
    std::vector<DidlObject> in_tree = browse_objects(s, "0/Gen");
    const DidlObject *alpha = titled(in_tree, "Alpha");
    ASSERT_NE(alpha, nullptr);
    ASSERT_FALSE(tracks.empty());
    EXPECT_NE(tracks[0].id, alpha->id);
    EXPECT_EQ(tracks[0].upnp_class, alpha->upnp_class);
    ASSERT_EQ(tracks[0].res.size(), alpha->res.size());
    EXPECT_EQ(tracks[0].res[0].url, alpha->res[0].url);
    // Gamma is track 1 and Beta track 2, so the order is by number and not by title. Beta is here
    // as well as under Ann, since its tag names both.
    EXPECT_EQ(titles(browse_objects(s, child(s, bob, "First"))), (std::vector<std::string>{"Gamma", "Beta"}));
    std::string unknown = titled(artists, "Unknown artist")->id;
    std::vector<DidlObject> nowhere = browse_objects(s, child(s, unknown, "Unknown album"));
    // d.mp3 and the name that is not UTF-8 (its title is its name).
    EXPECT_EQ(nowhere.size(), 2u);
    EXPECT_NE(titled(nowhere, "d.mp3"), nullptr);

    // One "First" by Ann (with Beta, whose first artist she is), one by Bob.
    std::vector<DidlObject> albums = browse_objects(s, "m/b");
    const DidlObject *first = titled(albums, "First"), *second = titled(albums, "First", 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->id, second->id);
    // Two by Ann and one by Bob. Beta counts once here although both artists list it; an album
    // list that put it under each of them would give 4.
    EXPECT_EQ(first->child_count + second->child_count, 3);

    std::vector<DidlObject> genres = browse_objects(s, "m/g");
    for (const char *g : {"Jazz", "Rock"}) ASSERT_NE(titled(genres, g), nullptr) << g;
    EXPECT_EQ(genres[0].upnp_class, "object.container.genre.musicGenre");
    // A genre opens on its artists, not its tracks: Alpha brings Ann, and Beta brings Ann and Bob.
    EXPECT_EQ(titles(browse_objects(s, titled(genres, "Jazz")->id)), (std::vector<std::string>{"Ann", "Bob"}));
    unsigned all = 0;
    browse_objects(s, "m/t", &all);
    EXPECT_EQ(all, 6u);
}

TEST_F(Views, ATagChangeMovesTheTrackAndTheEventNamesTheViews) {
    std::vector<DidlObject> genres = browse_objects(s, "m/g");
    ASSERT_NE(titled(genres, "Rock"), nullptr);
    // Both ids are taken before the change and browsed after it, so the test also needs a genre to
    // keep its id when its tracks change.
    std::string rock = titled(genres, "Rock")->id, jazz = titled(genres, "Jazz")->id;
    EventListener listener;
    std::string why;
    ASSERT_TRUE(listener.start("127.0.0.1", &why)) << why;
    long status = 0;
    subscribe(s, "ContentDirectory", "http://127.0.0.1:" + std::to_string(listener.port()) + "/", &status);
    ASSERT_EQ(status, 200);
    // The first event comes from subscribing itself. Waiting for it and counting from there keeps
    // what it names out of the check on the tag change.
    ASSERT_TRUE(listener.wait(1, 20000));
    size_t seen = listener.events().size();

    // Gamma leaves Rock (and Bob) for Jazz (and Cat); Rock keeps Epsilon.
    tag(media + "/Gen/c.mp3", "Gamma", "Cat", "First", "Jazz", 1);
    auto moved = [&] {
        std::vector<DidlObject> now = browse_objects(s, jazz);
        return titled(now, "Cat") != nullptr;
    };
    // The server notices the new tags in its own time, so this polls for up to 30 seconds; the
    // ASSERT after it tells a move from a timeout.
    for (auto t = Clock::now(); !moved() && Clock::now() - t < std::chrono::seconds(30);)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(moved());
    EXPECT_EQ(titles(browse_objects(s, rock)), (std::vector<std::string>{"Cat"}));
    EXPECT_EQ(titles(browse_objects(s, child(s, rock, "Cat"))), (std::vector<std::string>{"Epsilon"}));
    std::string cat = child(s, "m/a", "Cat"), bob = child(s, "m/a", "Bob");
    std::string bob_first = child(s, bob, "First");
    EXPECT_EQ(titles(browse_objects(s, bob_first)), (std::vector<std::string>{"Beta"}));

    // Artists keeps its children: "m/a" is not among them.
    std::set<std::string> wanted = {jazz, rock, cat, bob_first, "m/t", "0/Gen", "m0/Gen"};
    std::set<std::string> named;
    // The changes may be spread over several events, so the names are gathered until all the
    // wanted ones are in. Each pass reads again from seen on; the set drops the repeats.
    for (auto t = Clock::now(); Clock::now() - t < std::chrono::seconds(30);) {
        std::vector<EventListener::Event> events = listener.events();
        for (size_t i = seen; i < events.size(); ++i) {
            std::string ids = event_value(events[i].body, "ContainerUpdateIDs");
            // The value is a flat list of id, number, id, number, and only the ids are kept. In
            // "a,5,b,6" the first comma is at 1, giving "a"; the next at 3 moves at to 4, giving
            // "b"; no comma follows the 6, so at becomes the size and the loop ends.
            for (size_t at = 0; at < ids.size();) {
                size_t comma = ids.find(',', at);
                named.insert(ids.substr(at, comma - at));
                at = ids.find(',', comma + 1);
                at = at == std::string::npos ? ids.size() : at + 1;
            }
        }
        // std::includes needs both ranges sorted, which sets are. Containers named beyond the
        // wanted ones do not fail the test.
        if (std::includes(named.begin(), named.end(), wanted.begin(), wanted.end())) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const std::string &id : wanted) EXPECT_EQ(named.count(id), 1u) << id << " in " << testing::PrintToString(named);

    // A file that goes leaves every view it was in.
    std::string ann_first = child(s, child(s, "m/a", "Ann"), "First");
    ASSERT_EQ(::unlink((media + "/Gen/a.mp3").c_str()), 0);
    auto gone = [&] {
        std::vector<std::string> all = titles(browse_objects(s, "m/t"));
        return std::find(all.begin(), all.end(), "Alpha") == all.end();
    };
    for (auto t = Clock::now(); !gone() && Clock::now() - t < std::chrono::seconds(30);)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(gone());
    EXPECT_EQ(titles(browse_objects(s, ann_first)), (std::vector<std::string>{"Beta"}));
}

// The old root on demand.
TEST(ViewsSetting, TreeFoldersKeepsTheFolderRoot) {
    TempDir dir;
    copy_samples(dir.path + "/media");
    Server s;
    std::string why;
    ASSERT_TRUE(s.start(dir.path + "/media", dir.path + "/state", {"--tree", "folders"}, &why)) << why;
    ASSERT_TRUE(s.wait_log("scan done", 20000));
    std::vector<DidlObject> root = browse_objects(s, "0");
    // With an empty root the loop below would check nothing and pass.
    ASSERT_FALSE(root.empty());
    for (const DidlObject &o : root) EXPECT_EQ(o.id.compare(0, 2, "0/"), 0) << o.id;
}

}  // namespace
