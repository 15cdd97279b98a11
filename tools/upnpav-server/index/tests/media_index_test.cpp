// The media index against real folders: a few sample files copied into a
// temporary folder, a temporary database.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "index_schema.h"
#include "media_index.h"
#ifdef UPNPAV_INDEX_WITH_BROWSE_TOOL
#include "media_tree.h"
#endif
#include "object_id.h"
#include "search_criteria.h"

namespace {

using server::MediaIndex;
using Clock = std::chrono::steady_clock;

// The folder of sample files, named by a macro that the build must define as a string. Tests copy
// out of it into their temporary folder; the comparison with the browse tool indexes it in place,
// so nothing here may write below it.
const std::string kSamples = UPNPAV_INDEX_MEDIA;

// Creates or truncates `to`, so copying over an existing file rewrites it in place. The folder of
// `to` must exist. A sample without a byte would fail the second check, since inserting an empty
// buffer sets the stream's failbit.
void copy_file(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    ASSERT_TRUE(in) << from;
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(out.good()) << to;
}

// Works depth first, because rmdir() takes only an empty folder. lstat() keeps a symbolic link
// from being followed: the link itself is unlinked and its target stays. A path that does not
// exist is passed over silently.
void remove_tree(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = ::opendir(path.c_str())) {
            while (struct dirent *e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") remove_tree(path + "/" + n);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Resolves symbolic links in the temporary folder's path, so that paths built from it compare
// equal to resolved ones. A path that cannot be resolved comes back as it was.
std::string real(const std::string &path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? buf : path;
}

// Under valgrind everything takes many times longer: the 2 seconds a
// change may take are then stretched alike.
int slowdown() {
    // Valgrind is recognised by its own library in LD_PRELOAD. The factor is 20 there and 1
    // elsewhere: wait_for()'s default of 20 seconds becomes 400.
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr ? 20 : 1;
}

// Polls until `ready` holds, at most `limit`.
bool wait_for(const std::function<bool()> &ready, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto end = Clock::now() + limit * slowdown();
    // The condition is tried before the clock is read, so one that holds already costs no sleep,
    // and one that came true during the last sleep still counts although the limit has passed.
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Keeps the order of the objects, so that comparing the result checks the order as well as the
// content.
std::vector<std::string> names(const std::vector<media::MediaObject> &objects) {
    std::vector<std::string> out;
    for (const auto &o : objects) out.push_back(o.name);
    return out;
}

// The text must parse: a failure is recorded, but null is returned all the same, and the tests
// dereference the result at once.
std::unique_ptr<media::SearchCriteria> criteria(const std::string &text) {
    std::string error;
    auto c = media::SearchCriteria::parse(text, &error);
    EXPECT_TRUE(c) << error;
    return c;
}

// Gives a test its own temporary folder with the media folder and the database side by side, so
// that the database's files are not among what is indexed. The callbacks set in options() record
// what the index tells, and the helpers below read those records under the same lock.
class IndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "upnpav-index-XXXXXX";
        // mkdtemp() replaces the X's in the string itself, so it gets the string's own buffer, and
        // `tmpl` is the real name afterwards.
        ASSERT_NE(::mkdtemp(&tmpl[0]), nullptr);
        dir_ = real(tmpl);
        media_ = dir_ + "/media";
        db_ = dir_ + "/index.db";
        ::mkdir(media_.c_str(), 0755);
    }
    void TearDown() override {
        // The index goes first. Its callbacks write to lock_, log_ and changed_ids_, which are
        // declared after index_ and so would be destroyed before it; and an index still watching
        // would take the removal of the tree for changes.
        index_.reset();
        remove_tree(dir_);
    }

    // Hides the system call of the same name inside the fixture, hence the `::` wherever that one
    // is meant. It makes a single level, so parents must be made first.
    void mkdir(const std::string &rel) { ASSERT_EQ(::mkdir((media_ + "/" + rel).c_str(), 0755), 0) << rel; }
    // Both names are relative: the sample's to the sample folder, the other to the media folder.
    // An existing file is overwritten in place.
    void add(const std::string &sample, const std::string &rel) { copy_file(kSamples + "/" + sample, media_ + "/" + rel); }

    // The sample tree: two folders and files of every kind.
    void fill() {
        // Folders come before the files in them, as copying makes no folder. The tree gives 13
        // objects: the root, four folders and eight media files, a number many tests below rely
        // on. It can be filled only while none of these folders exists.
        mkdir("Music");
        mkdir("Music/Quiet Piano");
        mkdir("Photos");
        mkdir("Empty");
        add("Music/Rain.flac", "Music/Rain.flac");
        add("Music/Bells.m4a", "Music/Bells.m4a");
        add("Music/Road Trip.m3u", "Music/Road Trip.m3u");
        add("Music/Quiet Piano/01 Morning.mp3", "Music/Quiet Piano/01 Morning.mp3");
        add("Music/Quiet Piano/02 Evening.mp3", "Music/Quiet Piano/02 Evening.mp3");
        add("Photos/Stamp (160x120).jpg", "Photos/Stamp (160x120).jpg");
        add("Photos/Chart (200x100).png", "Photos/Chart (200x100).png");
        add("Videos/Test Card.mp4", "Clip.mp4");
        add("README.txt", "README.txt");       // not a media file
        add("Music/Rain.flac", ".hidden.flac");  // hidden
        // The link has a media file's extension and points to a file that is listed itself, so
        // only its being a link can keep it out of the index.
        ASSERT_EQ(::symlink((media_ + "/Music/Rain.flac").c_str(), (media_ + "/Link.flac").c_str()), 0);
    }

    // Without folders the fixture's media folder is the only one. The callbacks capture the
    // fixture, so an index opened with these options must be gone before the fixture is.
    MediaIndex::Options options(std::vector<server::MediaFolder> folders = {}) {
        MediaIndex::Options o;
        o.db_path = db_;
        if (folders.empty()) folders.push_back({media_});
        o.folders = folders;
        o.log = [this](const std::string &line) {
            std::lock_guard<std::mutex> hold(lock_);
            log_.push_back(line);
        };
        // Ids pile up over several calls until clear_changes(), so a test need not know in which
        // batch a container was reported.
        o.on_change = [this](uint32_t sys, const std::vector<server::ContainerUpdate> &changed) {
            std::lock_guard<std::mutex> hold(lock_);
            ++changes_;
            last_system_ = sys;
            for (const auto &c : changed) changed_ids_.insert(c.id);
        };
        return o;
    }

    // Opens the index and waits for its first scan.
    void open(const MediaIndex::Options &o) {
        // The index before is closed first, so that two never hold the same database at once.
        index_.reset();
        std::string error;
        index_ = MediaIndex::open(o, &error);
        ASSERT_TRUE(index_) << error;
        // Opening alone does not scan; start() begins the scan in the background, which is why its
        // end has to be waited for.
        index_->start();
        ASSERT_TRUE(wait_for([&] { return index_->scan_done(); }, std::chrono::milliseconds(20000)));
    }
    void open() { open(options()); }

    // Asks for 100000 objects from the first on, more than any folder here holds, so the page is
    // the whole listing. `total` may be left out.
    std::vector<media::MediaObject> all_children(const std::string &id, const std::vector<media::SortKey> &sort = {},
                                                 size_t *total = nullptr) {
        size_t t = 0;
        auto page = index_->children(id, sort, 0, 100000, &t);
        if (total) *total = t;
        return page;
    }
    // Goes through the folder's listing, not find(), so it also shows that the object hangs in the
    // right folder. A folder the index does not know lists nothing and gives false.
    bool listed(const std::string &folder, const std::string &name) {
        auto page = all_children(folder);
        return std::any_of(page.begin(), page.end(), [&](const media::MediaObject &o) { return o.name == name; });
    }
    // Call it before the change under test: what reported() finds afterwards can then only come
    // from later batches.
    void clear_changes() {
        std::lock_guard<std::mutex> hold(lock_);
        changes_ = 0;
        changed_ids_.clear();
    }
    bool reported(const std::string &id) {
        std::lock_guard<std::mutex> hold(lock_);
        return changed_ids_.count(id) > 0;
    }
    // Looks for a part of a line among all lines since the fixture was made. The log is never
    // emptied, so a text from an earlier open() in the same test counts too.
    bool logged(const std::string &text) {
        std::lock_guard<std::mutex> hold(lock_);
        return std::any_of(log_.begin(), log_.end(), [&](const std::string &l) { return l.find(text) != l.npos; });
    }

    std::string dir_, media_, db_;
    // Must be reset before the members below are destroyed, as the index's callbacks use them.
    std::unique_ptr<MediaIndex> index_;
    // Guards the log and the change records below, which the index's callbacks write while the
    // test reads them.
    std::mutex lock_;
    std::vector<std::string> log_;
    int changes_ = 0;
    uint32_t last_system_ = 0;
    std::set<std::string> changed_ids_;
};

TEST_F(IndexTest, FirstScanListsFoldersFirstThenNamesWithCountsAndPages) {
    fill();
    open();
    size_t total = 0;
    auto root = all_children("0", {}, &total);
    EXPECT_EQ(names(root), (std::vector<std::string>{"Empty", "Music", "Photos", "Clip.mp4"}));
    EXPECT_EQ(total, 4u);
    // An object id is the root's "0" followed by the path relative to the media folder.
    EXPECT_EQ(root[1].id, "0/Music");
    EXPECT_EQ(root[1].parent_id, "0");
    // Only direct children count: Quiet Piano and three files. The two tracks inside Quiet Piano
    // are not among them.
    EXPECT_EQ(root[1].child_count, 4u);
    EXPECT_EQ(root[0].child_count, 0u);
    EXPECT_EQ(root[3].kind, media::Kind::Video);

    auto music = all_children("0/Music");
    EXPECT_EQ(names(music), (std::vector<std::string>{"Quiet Piano", "Bells.m4a", "Rain.flac", "Road Trip.m3u"}));
    EXPECT_EQ(music[3].kind, media::Kind::Playlist);

    // A page in the middle, and pages past the end.
    auto page = index_->children("0/Music", {}, 1, 2, &total);
    EXPECT_EQ(names(page), (std::vector<std::string>{"Bells.m4a", "Rain.flac"}));
    EXPECT_EQ(total, 4u);
    // Offset 4 of 4 objects is just past the end: the page is empty, but the total is still told.
    // An unknown folder and a file both give an empty page as well, the unknown one with a total
    // of 0.
    EXPECT_TRUE(index_->children("0/Music", {}, 4, 10, &total).empty());
    EXPECT_EQ(total, 4u);
    EXPECT_TRUE(index_->children("0/Nowhere", {}, 0, 10, &total).empty());
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(index_->children("0/Clip.mp4", {}, 0, 10, &total).empty());

    media::MediaObject o;
    ASSERT_TRUE(index_->find("0/Music/Quiet Piano/01 Morning.mp3", &o));
    EXPECT_EQ(o.kind, media::Kind::Audio);
    EXPECT_EQ(o.parent_id, "0/Music/Quiet Piano");
    EXPECT_EQ(o.path, media_ + "/Music/Quiet Piano/01 Morning.mp3");
    EXPECT_FALSE(o.info.title.empty());
    EXPECT_GT(o.size, 0u);
    EXPECT_GT(o.mtime, 0);
    ASSERT_TRUE(index_->find("0", &o));
    // The root's parent is "-1", the value the ContentDirectory service prescribes for it.
    EXPECT_EQ(o.parent_id, "-1");
    EXPECT_EQ(o.path, media_);
    EXPECT_EQ(o.kind, media::Kind::Folder);
    EXPECT_EQ(o.child_count, 4u);
    ASSERT_TRUE(index_->find("0/Photos/Stamp (160x120).jpg", &o));
    EXPECT_EQ(o.info.width, 160u);
    EXPECT_EQ(o.info.height, 120u);

    // Only what a browse lists is there, and only files are served.
    for (const char *id : {"0/README.txt", "0/.hidden.flac", "0/Link.flac"}) EXPECT_FALSE(index_->find(id, &o)) << id;
    EXPECT_TRUE(index_->find_file(media_ + "/Music/Rain.flac", &o));
    EXPECT_EQ(o.id, "0/Music/Rain.flac");
    // A folder has an object but is no file to serve, so looking it up by path fails, as it does
    // for files that are not listed.
    EXPECT_FALSE(index_->find_file(media_ + "/Music", &o));
    EXPECT_FALSE(index_->find_file(media_ + "/README.txt", &o));
    EXPECT_FALSE(index_->find_file(media_ + "/Link.flac", &o));
    // The path is compared as it is spelled: this one leads to a listed file, yet it is not the
    // path the index stored.
    EXPECT_FALSE(index_->find_file(media_ + "/Music/../Music/Rain.flac", &o));

    auto ext = index_->stored_extensions();
    // Sorted here because the test does not depend on the order in which the extensions come. Each
    // stands once, without its dot, though there are two mp3 files.
    std::sort(ext.begin(), ext.end());
    EXPECT_EQ(ext, (std::vector<std::string>{"flac", "jpg", "m3u", "m4a", "mp3", "mp4", "png"}));
    EXPECT_GT(index_->system_update_id(), 0u);
    EXPECT_GT(index_->update_id("0/Music"), 0u);
    // A file has no update id of its own; asking for one gives the system's.
    EXPECT_EQ(index_->update_id("0/Music/Rain.flac"), index_->system_update_id());
    auto stats = index_->stats();
    EXPECT_EQ(stats.objects, 13u);  // 5 folders with the root, 8 files
    // Images and the playlist are read as well as audio and video. README.txt, the hidden file and
    // the link are not even counted as skipped.
    EXPECT_EQ(stats.probed, 8u);
    EXPECT_EQ(stats.skipped, 0u);
}

// Needs a file system that tells upper from lower case, or b.mp3 and B.mp3 would be one file.
TEST_F(IndexTest, NamesOrderWithoutCaseThenByByte) {
    mkdir("b");
    mkdir("B2");
    for (const char *n : {"b.mp3", "B.mp3", "a.mp3", "ab.mp3", "A.mp3", "_x.mp3", "Zed.mp3"})
        add("Music/Quiet Piano/01 Morning.mp3", n);
    open();
    std::vector<std::string> expected = {"B.mp3", "b.mp3", "A.mp3", "a.mp3", "ab.mp3", "_x.mp3", "Zed.mp3"};
    // The order comes from media::name_before itself, so the test holds the index to that rule and
    // not to a second copy of it.
    std::sort(expected.begin(), expected.end(), media::name_before);
    // The two folders are put in front after the sort, because name_before sees only names and
    // cannot know that folders precede files.
    expected.insert(expected.begin(), {"b", "B2"});
    EXPECT_EQ(names(all_children("0")), expected);
}

// Every SortCriteria the index applies gives the order the answer road
// defines (media::object_before), for a folder's children and a subtree.
TEST_F(IndexTest, SortOrdersAreTheAnswerOrder) {
    fill();
    // Adds a name and tags with letters outside ASCII below Quiet Piano, and one more file
    // directly in Music. Music then has 5 children, and the whole tree 14 objects below the root:
    // 4 folders and 10 files.
    add("Music/Café Crème & Brûlée.mp3", "Music/Quiet Piano/café.mp3");
    add("Music/Quiet Piano/02 Evening.mp3", "Music/evening copy.mp3");
    open();
    using F = media::SortKey::Field;
    for (F field : {F::Title, F::Date, F::Album, F::Track, F::Artist, F::Class}) {
        for (bool desc : {false, true}) {
            std::vector<media::SortKey> sort = {{field, desc}};
            // Album also gets a second key running the other way, so that a direction applied to
            // the whole list and not to its own key would show.
            if (field == F::Album) sort.push_back({F::Track, !desc});
            SCOPED_TRACE(std::to_string(static_cast<int>(field)) + (desc ? " desc" : " asc"));
            auto kids = all_children("0/Music", sort);
            ASSERT_EQ(kids.size(), 5u);
            // is_sorted() accepts neighbours that compare equal, so this alone says nothing about
            // ties. The comparison of a page with the whole list below does: ids match only if
            // ties fall alike in both queries.
            EXPECT_TRUE(std::is_sorted(kids.begin(), kids.end(), [&](const auto &a, const auto &b) {
                return media::object_before(a, b, sort);
            }));
            size_t total = 0;
            auto any = criteria("*");
            auto found = index_->search("0", *any, sort, 0, 1000, &total);
            EXPECT_EQ(total, 14u);
            ASSERT_EQ(found.size(), total);
            EXPECT_TRUE(std::is_sorted(found.begin(), found.end(), [&](const auto &a, const auto &b) {
                return media::object_before(a, b, sort);
            }));
            // A page is the same stretch of the whole.
            auto page = index_->search("0", *any, sort, 3, 4, &total);
            // Offset 3 and count 4 must give found[3] to found[6].
            ASSERT_EQ(page.size(), 4u);
            for (size_t i = 0; i < 4; ++i) EXPECT_EQ(page[i].id, found[3 + i].id);
        }
    }
}

// What a client could tell apart in two listings of the same objects.
std::vector<std::string> described(const std::vector<media::MediaObject> &objects) {
    std::vector<std::string> out;
    for (const auto &o : objects) {
        std::string d = o.id + '|' + o.parent_id + '|' + o.name + '|' + o.path + '|' +
                        std::to_string(static_cast<int>(o.kind)) + '|' + std::to_string(o.size) + '|' +
                        std::to_string(o.info.width) + 'x' + std::to_string(o.info.height) + '|' + o.info.title;
        for (const std::string &c : o.captions) d += '|' + c;
        out.push_back(d);
    }
    return out;
}

// Large pages are read another way than small ones (in the table's order,
// with the captions in one pass): both give the same objects in the same order.
TEST_F(IndexTest, LargePagesEqualTheSmallPagesTheyCover) {
    mkdir("Many");
    const int kPhotos = 290;
    for (int i = 0; i < kPhotos; ++i) {
        // Created out of their names' order, so that the rows are too.
        char name[32];
        // 37 and 290 have no common factor, so each number from 0 to 289 comes up exactly once: 0,
        // 37, 74 and so on up to 259, then 296 - 290 = 6.
        std::snprintf(name, sizeof name, "Many/p%03d.jpg", (i * 37) % kPhotos);
        add("Photos/Stamp (160x120).jpg", name);
    }
    // Three videos whose names fall among the photos' names, each with two caption files. The
    // captions belong to their video and are not objects of their own, so the folder holds 290 + 3
    // = 293.
    for (const char *v : {"p100a", "p000a", "p289a"}) {
        add("Videos/Test Card.mp4", std::string("Many/") + v + ".mp4");
        add("Videos/Test Card.srt", std::string("Many/") + v + ".srt");
        add("Videos/Test Card.srt", std::string("Many/") + v + ".en.srt");
    }
    open();
    const size_t all = kPhotos + 3;
    // Only the direction is set; the field stays SortKey's default. The loop below runs once with
    // no sort key at all and once with this one.
    media::SortKey by_title_down;
    by_title_down.descending = true;
    for (const std::vector<media::SortKey> &sort : {std::vector<media::SortKey>{}, {by_title_down}}) {
        std::vector<media::MediaObject> paged;
        size_t total = 0;
        // Six small pages cover the folder: five of 50 and a last one of 43. Together they are the
        // reference for the large pages.
        for (size_t at = 0; at < all; at += 50) {
            auto page = index_->children("0/Many", sort, at, 50, &total);
            paged.insert(paged.end(), page.begin(), page.end());
        }
        ASSERT_EQ(paged.size(), all);
        EXPECT_EQ(total, all);
        // Without this check both ways of reading could lose the captions and still agree.
        size_t with_captions = 0;
        for (const auto &o : paged) with_captions += o.captions.size() == 2 ? 1 : 0;
        EXPECT_EQ(with_captions, 3u);
        std::vector<std::string> expected = described(paged);
        EXPECT_EQ(described(index_->children("0/Many", sort, 0, 100000, &total)), expected);
        EXPECT_EQ(total, all);
        // A large page that starts and ends inside the folder.
        auto middle = index_->children("0/Many", sort, 7, 280, &total);
        // Offset 7 and count 280 cover the positions 7 to 286, so the expected stretch ends before
        // 287 and leaves six objects after it.
        EXPECT_EQ(described(middle), std::vector<std::string>(expected.begin() + 7, expected.begin() + 287));
    }
}

// A search gives a folder, then what is in it, then the folder's next sibling. The container
// searched is not part of its own result, which is why Music is missing from the first list and
// Empty gives nothing.
TEST_F(IndexTest, SearchListsTheSubtreeDepthFirstAndCounts) {
    fill();
    open();
    size_t total = 0;
    auto any = criteria("*");
    auto music = index_->search("0/Music", *any, {}, 0, 100, &total);
    EXPECT_EQ(names(music), (std::vector<std::string>{"Quiet Piano", "01 Morning.mp3", "02 Evening.mp3", "Bells.m4a",
                                                     "Rain.flac", "Road Trip.m3u"}));
    EXPECT_EQ(music[1].parent_id, "0/Music/Quiet Piano");
    auto audio = criteria("upnp:class derivedfrom \"object.item.audioItem\"");
    // The four audio files in search order are 01 Morning, 02 Evening, Bells and Rain; offset 1
    // and count 2 pick the middle two. The total counts all matches, not the page. The playlist is
    // not an audio item and does not match.
    auto tracks = index_->search("0", *audio, {}, 1, 2, &total);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(names(tracks), (std::vector<std::string>{"02 Evening.mp3", "Bells.m4a"}));
    // A file is no container to search: nothing is found, not even the file itself.
    EXPECT_TRUE(index_->search("0/Music/Rain.flac", *any, {}, 0, 10, &total).empty());
    EXPECT_EQ(total, 0u);
    EXPECT_TRUE(index_->search("0/Empty", *any, {}, 0, 10, &total).empty());
}

TEST_F(IndexTest, RestartProbesOnlyWhatChanged) {
    fill();
    add("README.txt", "Music/Broken.mp3");  // not listed, and not read again while unchanged
    open();
    EXPECT_FALSE(listed("0/Music", "Broken.mp3"));
    // The eight media files and the broken one, which is read by its extension before it turns out
    // to be no audio.
    EXPECT_EQ(index_->stats().probed, 9u);
    uint32_t system = index_->system_update_id();
    uint32_t music = index_->update_id("0/Music");
    index_.reset();  // stops cleanly

    open();
    auto stats = index_->stats();
    EXPECT_EQ(stats.probed, 0u);
    // The broken file is skipped like the others: the index remembers that it could not be read,
    // or each start would try it again.
    EXPECT_EQ(stats.skipped, 9u);
    EXPECT_EQ(stats.objects, 13u);
    // Update ids are kept in the database and stay as they are when a scan finds nothing new, so a
    // client's cached listings stay valid over a restart.
    EXPECT_EQ(index_->system_update_id(), system);  // nothing changed
    EXPECT_EQ(index_->update_id("0/Music"), music);
    EXPECT_EQ(names(all_children("0/Music")).size(), 4u);

    // Stopped and started again, it watches again.
    index_->stop();
    // start() must work again after stop() on the same object, not only on one newly opened.
    index_->start();
    add("Music/Bells.m4a", "Music/Again.m4a");
    EXPECT_TRUE(wait_for([&] { return listed("0/Music", "Again.m4a"); }));
    ASSERT_EQ(::unlink((media_ + "/Music/Again.m4a").c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return !listed("0/Music", "Again.m4a"); }));
    EXPECT_GT(index_->update_id("0/Music"), music);
    // Taken anew, since the file that came and went has raised both ids; the checks after the next
    // start need the latest values.
    system = index_->system_update_id();
    music = index_->update_id("0/Music");
    index_.reset();

    // A rewritten file (new size and time), one more, one less.
    add("Music/Quiet Piano/02 Evening.mp3", "Music/Rain.flac.tmp");
    ASSERT_EQ(::rename((media_ + "/Music/Rain.flac.tmp").c_str(), (media_ + "/Music/Rain.mp3").c_str()), 0);
    add("Music/Bells.m4a", "Photos/Bells.m4a");
    ASSERT_EQ(::unlink((media_ + "/Clip.mp4").c_str()), 0);
    std::string morning = media_ + "/Music/Quiet Piano/01 Morning.mp3";
    // One byte more changes the size, so the file is read again even where the time stamps are
    // coarse.
    std::ofstream(morning, std::ios::app) << "x";
    add("Music/Quiet Piano/02 Evening.mp3", "Music/Broken.mp3");  // repaired
    open();
    stats = index_->stats();
    // Read again: Rain.mp3, Photos/Bells.m4a, 01 Morning.mp3 and Broken.mp3. Skipped: Rain.flac,
    // Bells.m4a, Road Trip.m3u, 02 Evening.mp3 and the two images. Clip.mp4 is gone and in neither
    // count.
    EXPECT_EQ(stats.probed, 4u);
    EXPECT_EQ(stats.skipped, 6u);
    EXPECT_TRUE(listed("0/Music", "Broken.mp3"));
    EXPECT_GT(index_->system_update_id(), system);
    EXPECT_GT(index_->update_id("0/Music"), music);
    EXPECT_TRUE(listed("0/Music", "Rain.mp3"));
    EXPECT_TRUE(listed("0/Photos", "Bells.m4a"));
    EXPECT_FALSE(listed("0", "Clip.mp4"));
    media::MediaObject o;
    ASSERT_TRUE(index_->find("0/Music/Quiet Piano/01 Morning.mp3", &o));
    struct stat st;
    ASSERT_EQ(::stat(morning.c_str(), &st), 0);
    EXPECT_EQ(o.size, static_cast<uint64_t>(st.st_size));
}

// Changes while the index runs show up without a rescan, with the update
// ids raised and the change reported.
TEST_F(IndexTest, WatchedChangesShowUpWithoutARescan) {
    fill();
    open();
    // Lies beside the media folder, so it is not indexed until it is moved in, and on the same
    // file system, so that rename() can move it.
    std::string outside = dir_ + "/outside";
    ::mkdir(outside.c_str(), 0755);
    copy_file(kSamples + "/Music/Rain.flac", outside + "/Song.flac");

    struct Case {
        const char *what;
        std::function<void()> change;
        std::string folder, name;
        bool present;
        bool new_folder;  // `folder` itself is new: it is reported, its id starts afresh
    };
    // The cases run in this order and build on each other: a file is copied into "Fresh" after it
    // was made, and Quiet Piano moves into "Moved" after that came in. A case cannot be taken out
    // or moved without looking at the later ones.
    const std::vector<Case> cases = {
        {"file added", [&] { add("Music/Bells.m4a", "Music/New.m4a"); }, "0/Music", "New.m4a", true, false},
        {"file removed", [&] { ::unlink((media_ + "/Music/Rain.flac").c_str()); }, "0/Music", "Rain.flac", false,
         false},
        {"file renamed",
         [&] { ::rename((media_ + "/Music/Bells.m4a").c_str(), (media_ + "/Music/Chimes.m4a").c_str()); }, "0/Music",
         "Chimes.m4a", true, false},
        {"folder created", [&] { mkdir("Fresh"); }, "0", "Fresh", true, false},
        {"file into the new folder", [&] { add("Photos/Stamp (160x120).jpg", "Fresh/Stamp.jpg"); }, "0/Fresh",
         "Stamp.jpg", true, false},
        {"folder moved in", [&] { ::rename(outside.c_str(), (media_ + "/Moved").c_str()); }, "0/Moved", "Song.flac",
         true, true},
        {"folder moved away", [&] { ::rename((media_ + "/Photos").c_str(), (dir_ + "/Photos").c_str()); }, "0",
         "Photos", false, false},
        {"folder renamed inside",
         [&] { ::rename((media_ + "/Music/Quiet Piano").c_str(), (media_ + "/Moved/Piano").c_str()); }, "0/Moved/Piano",
         "01 Morning.mp3", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both ids are read, and the records emptied, before the change; afterwards they could
        // already include it.
        uint32_t system = index_->system_update_id();
        uint32_t folder = index_->update_id(c.folder);
        clear_changes();
        c.change();
        EXPECT_TRUE(wait_for([&] { return listed(c.folder, c.name) == c.present; }));
        EXPECT_GT(index_->system_update_id(), system);
        if (!c.new_folder) {
            EXPECT_GT(index_->update_id(c.folder), folder);
        }
        EXPECT_TRUE(wait_for([&] { return reported(c.folder); }));  // on_change follows the commit
    }
    // The rename case waits only for the new name; the old one must have gone as well.
    EXPECT_FALSE(listed("0/Music", "Bells.m4a"));
    // What left the folders is not served any more.
    media::MediaObject o;
    EXPECT_FALSE(index_->find_file(media_ + "/Photos/Stamp (160x120).jpg", &o));
    EXPECT_FALSE(index_->find("0/Music/Quiet Piano/01 Morning.mp3", &o));
    EXPECT_TRUE(index_->find_file(media_ + "/Moved/Piano/02 Evening.mp3", &o));
    EXPECT_EQ(o.parent_id, "0/Moved/Piano");
    ASSERT_TRUE(index_->find("0/Music", &o));
    EXPECT_EQ(o.child_count, 3u);  // New.m4a, Chimes.m4a, Road Trip.m3u
    size_t total = 0;
    // A page of no objects still gets the total, so this counts everything below the root.
    index_->search("0", *criteria("*"), {}, 0, 0, &total);
    EXPECT_EQ(index_->stats().objects, total + 1);  // counted along, with the root
}

TEST_F(IndexTest, NamesThatAreNotUtf8GetDistinctIdsThatReadBack) {
    // The names need a file system that takes any byte but '/' and NUL. The longest has 234 bytes,
    // below the usual limit of 255 for a file name, yet too many for an id made of the path.
    const std::vector<std::string> odd = {
        "caf\xe9.mp3",          // Latin-1
        "caf\xc3\xa9.mp3",      // the same name in UTF-8
        "caf%E9.mp3",           // what an encoded id of the first would spell
        "tab\there.mp3",
        "~tilde.mp3",
        std::string(230, 'x') + ".mp3",  // too long for a path id: hashed
    };
    for (const std::string &n : odd) add("Music/Quiet Piano/01 Morning.mp3", n);
    open();
    auto kids = all_children("0");
    ASSERT_EQ(kids.size(), odd.size());
    std::set<std::string> ids;
    for (const auto &k : kids) {
        ids.insert(k.id);
        media::MediaObject o;
        // The way back matters as much as the way there: the id must find the object with its
        // exact bytes as name and path.
        ASSERT_TRUE(index_->find(k.id, &o)) << k.id;
        EXPECT_EQ(o.name, k.name);
        EXPECT_EQ(o.path, media_ + "/" + k.name);
        std::string rel;
        // A hashed id does not contain the path, so only the others can be turned back into it
        // without the index. For these the result must be the raw name, with nothing replaced.
        if (!media::is_hashed_id(k.id)) {
            ASSERT_TRUE(media::path_for_object_id(k.id, &rel)) << k.id;
            EXPECT_EQ(rel, k.name);
        }
        EXPECT_TRUE(index_->find_file(o.path, &o));
    }
    // The set drops duplicates, so equal sizes mean that no two names share an id.
    EXPECT_EQ(ids.size(), odd.size());
    index_.reset();
    open();  // the same ids after a restart
    for (const auto &k : all_children("0")) EXPECT_EQ(ids.count(k.id), 1u) << k.id;
}

TEST_F(IndexTest, FoldersLimitedToAKindHangBelowOneRoot) {
    // "a" stands before "a/Music" because each call makes one level only.
    for (const char *d : {"a", "v", "p", "a/Music"}) mkdir(d);
    // All three folders get the same four files, so what each one lists afterwards is decided by
    // its kinds alone.
    for (const char *d : {"a", "v", "p"}) {
        std::string f = std::string(d) + "/";
        add("Music/Rain.flac", f + "Rain.flac");
        add("Music/Road Trip.m3u", f + "Road Trip.m3u");
        add("Videos/Test Card.mp4", f + "Clip.mp4");
        add("Photos/Stamp (160x120).jpg", f + "Stamp.jpg");
    }
    add("Music/Rain.flac", "a/Music/Rain.flac");
    // The flags after the path admit audio, video and images, in this order; playlists come with
    // audio. The last folder lies inside the first one and is given a second time on its own.
    server::MediaFolder a{media_ + "/a", true, false, false}, v{media_ + "/v", false, true, false},
        p{media_ + "/p", false, false, true}, again{media_ + "/a/Music", true, true, true};
    open(options({a, v, p, again}));
    size_t total = 0;
    auto root = all_children("0", {}, &total);
    ASSERT_EQ(total, 4u);
    // With several media folders the root holds one folder for each, named after the last part of
    // its path and sorted without regard to case.
    EXPECT_EQ(names(root), (std::vector<std::string>{"a", "Music", "p", "v"}));
    EXPECT_EQ(root[0].id, "0/a");
    EXPECT_EQ(root[0].path, media_ + "/a");
    EXPECT_EQ(names(all_children("0/a")), (std::vector<std::string>{"Music", "Rain.flac", "Road Trip.m3u"}));
    EXPECT_EQ(names(all_children("0/v")), (std::vector<std::string>{"Clip.mp4"}));
    EXPECT_EQ(names(all_children("0/p")), (std::vector<std::string>{"Stamp.jpg"}));
    // The same file on disk appears twice, here and below 0/a/Music, with a different id in each
    // place.
    EXPECT_EQ(names(all_children("0/Music")), (std::vector<std::string>{"Rain.flac"}));
    media::MediaObject o;
    ASSERT_TRUE(index_->find("0/v/Clip.mp4", &o));
    EXPECT_EQ(o.parent_id, "0/v");
    // A file of a kind its folder does not admit cannot be fetched by its path either.
    EXPECT_FALSE(index_->find_file(media_ + "/v/Stamp.jpg", &o));
    ASSERT_TRUE(index_->find("0", &o));
    EXPECT_EQ(o.child_count, 4u);
    EXPECT_EQ(o.parent_id, "-1");
    size_t found = 0;
    index_->search("0", *criteria("*"), {}, 0, 100, &found);
    EXPECT_EQ(found, 4u + 4 + 1 + 1 + 1);  // the storage folders, then what each holds

    // Other folders: other ids, so the index starts over.
    index_.reset();
    open(options({v}));
    // A single media folder is the root itself, without a folder of its own in between: the clip
    // is now a direct child of "0" and no longer of "0/v".
    EXPECT_EQ(names(all_children("0")), (std::vector<std::string>{"Clip.mp4"}));
    EXPECT_EQ(index_->stats().objects, 2u);
}

// Each case takes working options and spoils one thing, so the refusal can only come from that.
// The reason must be told as well.
TEST_F(IndexTest, OpenRefusesWhatItCannotUse) {
    struct Case {
        const char *what;
        std::function<void(MediaIndex::Options &)> spoil;
    } cases[] = {
        {"no media folder", [](MediaIndex::Options &o) { o.folders.clear(); }},
        {"a media folder that is not there", [&](MediaIndex::Options &o) { o.folders.push_back({dir_ + "/none"}); }},
        {"a database in no folder", [&](MediaIndex::Options &o) { o.db_path = dir_ + "/none/index.db"; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto o = options();
        c.spoil(o);
        std::string error;
        EXPECT_FALSE(MediaIndex::open(o, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(IndexTest, DamagedDatabaseIsPutAsideAndMadeAfresh) {
    fill();
    // 8192 bytes without SQLite's file header, so the file cannot be read as a database.
    std::ofstream(db_) << std::string(8192, 'x');
    open();
    EXPECT_EQ(index_->stats().objects, 13u);
    struct stat st;
    EXPECT_EQ(::stat((db_ + ".broken").c_str(), &st), 0);
    // The old file is renamed whole, not cut or overwritten: all its bytes are still there under
    // the new name.
    EXPECT_EQ(st.st_size, 8192);
}

#ifdef UPNPAV_INDEX_WITH_BROWSE_TOOL
// The server's index and the browse tool's scan list the sample folder
// alike: the same objects with the same ids, values and order.  The tool
// reads tags here, the index (as the server) in the probe worker.
TEST_F(IndexTest, ListsTheSampleFolderAsTheBrowseToolDoes) {
    std::string error;
    auto tree = browse::MediaTree::scan(kSamples, [](const std::string &) {}, &error, false);
    ASSERT_TRUE(tree) << error;
    media::read_audio_with(nullptr);
    // Indexes the samples where they lie; the database is still in the temporary folder, so
    // nothing is written beside them.
    auto o = options({{kSamples}});
    o.watch = false;  // the source tree is not ours to watch
    open(o);
    auto any = criteria("*");
    using F = media::SortKey::Field;
    const std::vector<std::vector<media::SortKey>> sorts = {
        {}, {{F::Title, true}}, {{F::Album, false}, {F::Track, false}}, {{F::Class, false}, {F::Date, true}}};
    for (const auto &sort : sorts) {
        SCOPED_TRACE(sort.size());
        size_t tool_total = 0, index_total = 0;
        auto want = tree->search("0", *any, sort, 0, 1000, &tool_total);
        auto got = index_->search("0", *any, sort, 0, 1000, &index_total);
        EXPECT_EQ(index_total, tool_total);
        // Must stop the test on a difference, because the loop below reads both lists by the same
        // position.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].id);
            const media::MediaObject &a = want[i], &b = got[i];
            EXPECT_EQ(b.id, a.id);
            EXPECT_EQ(b.parent_id, a.parent_id);
            EXPECT_EQ(b.kind, a.kind);
            EXPECT_EQ(b.name, a.name);
            EXPECT_EQ(b.path, a.path);
            EXPECT_EQ(b.size, a.size);
            EXPECT_EQ(b.child_count, a.child_count);
            EXPECT_EQ(b.info.title, a.info.title);
            EXPECT_EQ(b.info.artist, a.info.artist);
            EXPECT_EQ(b.info.album, a.info.album);
            EXPECT_EQ(b.info.album_artist, a.info.album_artist);
            EXPECT_EQ(b.info.genre, a.info.genre);
            EXPECT_EQ(b.info.composer, a.info.composer);
            EXPECT_EQ(b.info.comment, a.info.comment);
            EXPECT_EQ(b.info.date, a.info.date);
            EXPECT_EQ(b.info.track, a.info.track);
            EXPECT_EQ(b.info.duration_seconds, a.info.duration_seconds);
            EXPECT_EQ(b.info.album_art_kind, a.info.album_art_kind);
            EXPECT_EQ(b.info.width, a.info.width);
            EXPECT_EQ(b.info.height, a.info.height);
        }
    }
}
#endif

// The oid of every row by object id, and one number from the database.
std::map<std::string, int64_t> oids(sqlite3 *db) {
    std::map<std::string, int64_t> out;
    sqlite3_stmt *s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, oid FROM objects", -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW)
        out[reinterpret_cast<const char *>(sqlite3_column_text(s, 0))] = sqlite3_column_int64(s, 1);
    sqlite3_finalize(s);
    return out;
}
// Gives -1 when there is no row or the SQL does not compile, so that a failed query cannot pass
// for a count of 0. Only the first column of the first row is read.
int64_t number(sqlite3 *db, const char *sql) {
    sqlite3_stmt *s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
    int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
}

// The stored record has one byte order on every machine: an index written
// on one reads the same on another.
TEST(IndexSchema, StreamRecordBlobIsLittleEndianAndReadsBack) {
    upnpav_media_info m{};
    m.container = UPNPAV_CONTAINER_MPEG_TS;
    m.video_profile = 0x0102;
    m.ts_packet_size = 192;
    // The values have different bytes at each place, so swapped bytes would show. The duration has
    // its top bit set, which would expose a reading as a signed number.
    m.channels = 6;
    m.bitrate = 0x01020304;
    m.sample_rate = 48000;
    m.duration_ms = 0xA0B0C0D0;
    std::string blob = server::schema::stream_blob(m);
    ASSERT_EQ(blob.size(), sizeof m);
    // The offsets 4, 32 and 44 are part of the stored format: moving a field in the struct breaks
    // records already written. 0x0102 must be stored as 02 01. The strings are built with a
    // length, so their bytes are taken as they are.
    EXPECT_EQ(blob.substr(4, 2), std::string("\x02\x01", 2));
    EXPECT_EQ(blob.substr(32, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(blob.substr(48 - 4, 4), std::string("\xD0\xC0\xB0\xA0", 4));
    upnpav_media_info back = server::schema::stream_of_blob(blob);
    EXPECT_EQ(std::memcmp(&back, &m, sizeof m), 0);
    // Another length is no record at all.
    EXPECT_EQ(server::schema::stream_of_blob(blob.substr(1)).container, UPNPAV_CONTAINER_UNKNOWN);
    EXPECT_EQ(server::schema::stream_of_blob("").container, UPNPAV_CONTAINER_UNKNOWN);
}

// An index of the first layout (no stream record) is brought up to date in
// place: every row keeps its oid and id, the audio and video files are read
// once more to fill the record, and nothing else is read.
TEST_F(IndexTest, FirstLayoutIsUpgradedKeepingRowsAndReadingOnlyTheMediaFilesAgain) {
    fill();
    open();
    index_.reset();
    sqlite3 *db = nullptr;
    // The index is closed by now, so the file can be altered through a plain connection.
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // Back to the first layout, as its version wrote it: the record's
    // columns and the reprobe mark gone, videos without a size.
    const char *columns[] = {"reprobe", "stream"};
    for (const char *c : columns) {
        std::string drop = std::string("ALTER TABLE objects DROP COLUMN ") + c;
        ASSERT_EQ(sqlite3_exec(db, drop.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    // And the views' members as they were, each with its file's path.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE objects SET width=0, height=0 WHERE kind=2; "
                               "UPDATE meta SET value=1 WHERE key='schema'; DROP TABLE vmembers; "
                               "CREATE TABLE vmembers(gid TEXT NOT NULL, skey BLOB NOT NULL, oid INTEGER NOT NULL, "
                               "path BLOB NOT NULL, PRIMARY KEY(gid, skey, oid)) WITHOUT ROWID; "
                               // Counts left by a later version, which no trigger kept.
                               "DROP TRIGGER kind_counts_insert; DROP TRIGGER kind_counts_delete; "
                               "DROP TRIGGER kind_counts_update; UPDATE kind_counts SET n=n+7",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Makes sure that the table really has the first layout's 31 columns. A column added to
    // today's layout shows up here and must then be dropped in the list above.
    ASSERT_EQ(number(db, "SELECT count(*) FROM pragma_table_info('objects')"), 31);
    const auto before = oids(db);
    // Kinds 1 and 2 are audio and video, the rows whose files must be read again: four audio files
    // and the clip. The images and the playlist make up the other three.
    const int64_t media_rows = number(db, "SELECT count(*) FROM objects WHERE kind IN (1, 2)");
    const int64_t other_files = number(db, "SELECT count(*) FROM objects WHERE kind IN (3, 4)");
    ASSERT_EQ(media_rows, 5);
    sqlite3_close(db);

    open();
    auto stats = index_->stats();
    EXPECT_EQ(stats.probed, static_cast<uint64_t>(media_rows));
    EXPECT_EQ(stats.skipped, static_cast<uint64_t>(other_files));
    media::MediaObject o;
    ASSERT_TRUE(index_->find("0/Clip.mp4", &o));
    EXPECT_EQ(o.info.stream.container, UPNPAV_CONTAINER_MP4);
    EXPECT_NE(o.info.stream.video_codec, UPNPAV_VIDEO_NONE);
    EXPECT_GT(o.info.stream.width, 0u);
    EXPECT_GT(o.info.stream.height, 0u);
    for (const char *id : {"0/Music/Rain.flac", "0/Music/Bells.m4a", "0/Music/Quiet Piano/01 Morning.mp3"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(index_->find(id, &o));
        EXPECT_NE(o.info.stream.container, UPNPAV_CONTAINER_UNKNOWN);
        EXPECT_GT(o.info.stream.sample_rate, 0u);
        EXPECT_GT(o.info.stream.channels, 0u);
    }
    ASSERT_TRUE(index_->find("0/Music/Rain.flac", &o));
    EXPECT_EQ(o.info.stream.container, UPNPAV_CONTAINER_FLAC);
    EXPECT_FALSE(o.info.title.empty());  // the tags stay
    index_.reset();
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // The same ids with the same oids: rows were updated where they are, not deleted and inserted.
    // Tables that name a row by its oid depend on that.
    EXPECT_EQ(oids(db), before);
    EXPECT_EQ(number(db, "SELECT value FROM meta WHERE key='schema'"), 4);
    // The stored counts were left 7 too high and without their triggers, so they can equal the
    // rows only if the upgrade counted afresh.
    for (int kind = 0; kind <= 4; ++kind)
        EXPECT_EQ(number(db, ("SELECT coalesce(sum(n), 0) FROM kind_counts WHERE kind=" + std::to_string(kind)).c_str()),
                  number(db, ("SELECT count(*) FROM objects WHERE kind=" + std::to_string(kind)).c_str()))
            << kind;
    // The mark asks for one more reading of a file and must be cleared with it, or the next start
    // would read the file again.
    EXPECT_EQ(number(db, "SELECT count(*) FROM objects WHERE reprobe<>0"), 0);
    // The views made again from the rows, by row.
    EXPECT_EQ(number(db, "SELECT count(*) FROM pragma_table_info('vmembers') WHERE name='path'"), 0);
    EXPECT_EQ(number(db, "SELECT count(*) FROM vmembers WHERE gid='m/t'"),
              number(db, "SELECT count(*) FROM objects WHERE kind=1"));
    // The equality above would also hold for two empty sets; this rules that out.
    EXPECT_GT(number(db, "SELECT count(*) FROM vmembers WHERE gid='m/t'"), 0);
    sqlite3_close(db);

    // Read once: the next start reads nothing.
    open();
    EXPECT_EQ(index_->stats().probed, 0u);
    index_.reset();

    // A layout of a later version is not read: the index starts over.
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE meta SET value=99 WHERE key='schema'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    open();
    // Starting over means that all eight files are read, the images and the playlist included.
    EXPECT_EQ(index_->stats().probed, static_cast<uint64_t>(media_rows + other_files));
}

// A scan killed with SIGKILL leaves a database the next start opens and
// completes, without reading again what was stored.
TEST_F(IndexTest, ScanKilledMidwayIsCompletedOnTheNextStart) {
    const int kFiles = 1000;  // two batches and more
    mkdir("many");
    for (int i = 0; i < kFiles; ++i) add("Music/Quiet Piano/01 Morning.mp3", "many/" + std::to_string(i) + ".mp3");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forked while the fixture has no index open: an SQLite connection must not be carried over a
    // fork, and threads would not come along.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Says when the first batch is in, and scans on until it is killed.
        auto o = options();
        o.log = nullptr;
        int fd = ready[1];
        // One byte per report of changes. The descriptor is copied into the callback, which needs
        // nothing else of the test.
        o.on_change = [fd](uint32_t, const std::vector<server::ContainerUpdate> &) {
            if (::write(fd, "x", 1) < 0) ::_exit(2);
        };
        std::string error;
        auto index = MediaIndex::open(o, &error);
        if (index) index->start();
        ::sleep(60);
        ::_exit(1);
    }
    ::close(ready[1]);
    char byte;
    // Waits for the first report. The parent has closed its own writing end, so a child that ends
    // early gives end of file here, a result of 0, instead of an endless wait.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);  // in the middle of the next batch
    ::close(ready[0]);
    int status = 0;
    // Waits until the child is really gone, and with it its locks on the database, and checks that
    // it died of the signal and did not end by itself.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    std::string error;
    auto o = options();
    index_ = MediaIndex::open(o, &error);
    ASSERT_TRUE(index_) << error;
    // Read before start(), so this is exactly what the killed scan had stored. More than 2 means
    // files besides the root and "many"; fewer than 1002 means the scan was indeed cut short.
    uint64_t stored = index_->stats().objects;
    EXPECT_GT(stored, 2u);
    EXPECT_LT(stored, static_cast<uint64_t>(kFiles) + 2);
    index_->start();
    ASSERT_TRUE(wait_for([&] { return index_->scan_done(); }, std::chrono::milliseconds(60000)));
    auto stats = index_->stats();
    EXPECT_EQ(stats.objects, static_cast<uint64_t>(kFiles) + 2);
    // A file is either read or skipped, so together they make 1000. That some were skipped shows
    // that the work of the first run was kept.
    EXPECT_EQ(stats.probed + stats.skipped, static_cast<uint64_t>(kFiles));
    EXPECT_GT(stats.skipped, 0u);
    size_t total = 0;
    index_->children("0/many", {}, 0, 10, &total);
    EXPECT_EQ(total, static_cast<size_t>(kFiles));
}

// Requests are answered while the first scan runs, from what it stored.
TEST_F(IndexTest, AnswersWhileTheFirstScanRuns) {
    const int kFiles = 1500;
    mkdir("many");
    for (int i = 0; i < kFiles; ++i) add("Music/Quiet Piano/02 Evening.mp3", "many/" + std::to_string(i) + ".mp3");
    std::string error;
    index_ = MediaIndex::open(options(), &error);
    ASSERT_TRUE(index_) << error;
    index_->start();
    size_t seen_partial = 0, answers = 0;
    while (!index_->scan_done()) {
        size_t total = 0;
        auto page = index_->children("0/many", {}, 0, 50, &total);
        EXPECT_LE(page.size(), 50u);
        // The page and its total must fit together although rows are being added: either the page
        // is full or it holds everything counted.
        EXPECT_EQ(page.size(), std::min<size_t>(total, 50));
        // Counts the answers that saw some of the files but not all. Without at least one, the
        // test would not have looked during the scan at all.
        if (total > 0 && total < static_cast<size_t>(kFiles)) ++seen_partial;
        ++answers;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(answers, 0u);
    EXPECT_GT(seen_partial, 0u);
    size_t total = 0;
    index_->children("0/many", {}, 0, 50, &total);
    EXPECT_EQ(total, static_cast<size_t>(kFiles));
}

// A batch the database refuses (here another writer holds it longer than
// the writer waits) is rolled back whole: readers keep the last committed
// state, nothing is written outside a batch, and once the database takes
// writes again the batch is done again and told.
TEST_F(IndexTest, RefusedBatchIsRolledBackAndDoneAgain) {
    fill();
    open();
    size_t before = 0;
    all_children("0/Music", {}, &before);
    uint32_t system = index_->system_update_id();

    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
    // Takes SQLite's write lock at once, without writing anything. In WAL mode readers go on, so
    // only the index's writer is held up until the COMMIT below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    clear_changes();
    const int kFiles = 20;
    for (int i = 0; i < kFiles; ++i) add("Music/Bells.m4a", "Music/New " + std::to_string(i) + ".m4a");
    // The refusal takes seconds to come, as the connections opened by Db::open wait up to 5000 ms
    // for a lock. Hence a limit above the default.
    EXPECT_TRUE(wait_for([&] { return logged("cannot be written now"); }, std::chrono::milliseconds(30000)));
    size_t meanwhile = 0;
    all_children("0/Music", {}, &meanwhile);
    EXPECT_EQ(meanwhile, before) << "a batch left half-written";
    // Neither the rows nor the update id may show the refused batch, and nobody may be told of it:
    // a client would ask again and find nothing new.
    EXPECT_EQ(index_->system_update_id(), system);
    EXPECT_FALSE(reported("0/Music"));

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    size_t now = 0;
    EXPECT_TRUE(wait_for(
        [&] {
            all_children("0/Music", {}, &now);
            // The 4 objects from before and the 20 new files: the batch must arrive whole, without
            // another change in the folder to set it off.
            return now == before + kFiles;
        },
        std::chrono::milliseconds(60000)))
        << now;
    EXPECT_TRUE(wait_for([&] { return reported("0/Music"); }));
    EXPECT_GT(index_->system_update_id(), system);
    EXPECT_TRUE(logged("the index is written again"));
    size_t everything = 0;
    index_->search("0", *criteria("*"), {}, 0, 0, &everything);
    // The running count of objects must agree with the rows. It would be too high if the refused
    // attempt had been counted along.
    EXPECT_EQ(index_->stats().objects, everything + 1);
}

// A row that an older version's broken batch left outside its folder holds
// the object id of a file: the file still gets it.
TEST_F(IndexTest, StaleRowHoldingAnIdIsReplaced) {
    fill();
    open();
    index_.reset();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    // The row keeps its id but hangs below an oid that no row of this small index has, so a
    // listing of Music does not reach it.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE objects SET parent=999999 WHERE id='0/Music/Rain.flac'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // Exactly one row must have been hit; otherwise the rest of the test would prove nothing.
    ASSERT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
    open();
    EXPECT_TRUE(listed("0/Music", "Rain.flac"));
    media::MediaObject o;
    ASSERT_TRUE(index_->find("0/Music/Rain.flac", &o));
    EXPECT_EQ(o.parent_id, "0/Music");
    EXPECT_FALSE(logged("is taken"));
    // Still 13: the file's row has taken the stale one's place and does not stand beside it.
    EXPECT_EQ(index_->stats().objects, 13u);
}

// The media folder itself goes away: its objects leave; when it is there
// again it is scanned again.
TEST_F(IndexTest, MediaFolderThatGoesAwayLeavesAndComesBack) {
    struct Case {
        const char *what;
        std::function<void()> away, back;
    };
    // Inside the temporary folder, so that rename() stays on one file system and TearDown() clears
    // it up whatever happens.
    std::string elsewhere = dir_ + "/elsewhere";
    const std::vector<Case> cases = {
        {"moved away and back", [&] { ::rename(media_.c_str(), elsewhere.c_str()); },
         [&] { ::rename(elsewhere.c_str(), media_.c_str()); }},
        {"deleted and made again", [&] { remove_tree(media_); },
         [&] {
             ::mkdir(media_.c_str(), 0755);
             // fill() asserts that it can make its folders, so it needs the media folder empty, as
             // it is after being deleted and made again.
             fill();
         }},
    };
    fill();
    open();
    size_t total = 0;
    std::vector<std::string> top = names(all_children("0", {}, &total));
    ASSERT_GT(total, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_changes();
        c.away();
        EXPECT_TRUE(wait_for([&] { return all_children("0").empty(); }, std::chrono::milliseconds(10000)));
        media::MediaObject o;
        EXPECT_FALSE(index_->find_file(media_ + "/Music/Rain.flac", &o));
        EXPECT_FALSE(index_->find("0/Music", &o));
        EXPECT_TRUE(index_->find("0", &o)) << "the root stays, empty";
        EXPECT_TRUE(wait_for([&] { return reported("0"); }));
        c.back();
        EXPECT_TRUE(wait_for([&] { return names(all_children("0")) == top; }, std::chrono::milliseconds(10000)));
        // The top level may be back before the folders below it have been read, so a file two
        // levels down is waited for on its own.
        EXPECT_TRUE(wait_for([&] { return listed("0/Music/Quiet Piano", "02 Evening.mp3"); }));
        EXPECT_EQ(index_->stats().objects, 13u);
    }
}

// rescan() finds what changed unwatched.
TEST_F(IndexTest, RescanFindsWhatChangedUnwatched) {
    fill();
    auto o = options();
    // Without watching, only the rescan can find the two changes.
    o.watch = false;
    open(o);
    add("Music/Bells.m4a", "Music/Unseen.m4a");
    ::unlink((media_ + "/Music/Rain.flac").c_str());
    index_->rescan();
    // rescan() returns before the work is done, so its result is waited for.
    EXPECT_TRUE(wait_for([&] { return listed("0/Music", "Unseen.m4a") && !listed("0/Music", "Rain.flac"); },
                         std::chrono::milliseconds(10000)));
    EXPECT_TRUE(wait_for([&] { return logged("rescan done"); }));
    // Not waited for: by the time the end of the rescan is logged, its changes have been told.
    EXPECT_TRUE(reported("0/Music"));
}

// The scan tells how far it is at the log's level, in the words of
// progress_text(); told at every file here (an interval of 0), so that no
// timing decides whether a line comes.  The counts are the index's.
TEST_F(IndexTest, ScanTellsItsProgressAndWhatItHolds) {
    fill();
    auto o = options();
    o.progress_every = std::chrono::milliseconds(0);
    open(o);
    // Eight media files; the symbolic link, the hidden file and README.txt
    // are none.
    EXPECT_TRUE(logged("scan: 1 of "));
    EXPECT_TRUE(logged("scan: 8 of 8 files found so far, "));
    EXPECT_FALSE(logged(" of 9 files"));
    MediaIndex::Progress p = index_->progress();
    EXPECT_FALSE(p.scanning);
    // After the scan both numbers are the same: everything found has been dealt with.
    EXPECT_EQ(p.found, 8u);
    EXPECT_EQ(p.done, 8u);
    MediaIndex::Counts c = index_->counts();
    EXPECT_EQ(c.audio, 4u);
    EXPECT_EQ(c.video, 1u);
    EXPECT_EQ(c.image, 2u);
    EXPECT_EQ(c.playlists, 1u);
    EXPECT_EQ(c.folders, 5u);  // the media folder, Music, Quiet Piano, Photos, Empty
    EXPECT_GT(c.bytes, 0u);

    // The words themselves, with the time left of what is found so far.
    MediaIndex::Progress half;
    half.scanning = true;
    half.found = 5000;
    half.done = 1200;
    half.seconds = 4;
    // 1200 files in 4 seconds are 300 a second; the 3800 left take 12.7 seconds, rounded to 13.
    EXPECT_EQ(server::progress_text(half), "1200 of 5000 files found so far, 300 files/s, about 13 s left");
    half.seconds = 400;
    // 1200 files in 400 seconds are 3.0 a second, a low rate told with one decimal. The 3800 left
    // take 1266.7 seconds, rounded to 1267, which is 21 minutes and 7 seconds.
    EXPECT_EQ(server::progress_text(half), "1200 of 5000 files found so far, 3.0 files/s, about 21 min 7 s left");
    half.scanning = false;
    // Once the scan is over, "found so far" and the time left are dropped, even though the numbers
    // differ.
    EXPECT_EQ(server::progress_text(half), "1200 of 5000 files, 3.0 files/s");
    half.done = 0;
    // With nothing done there is no rate, and so none is told.
    EXPECT_EQ(server::progress_text(half), "0 of 5000 files");
}

// The files each batch changed are told once stored, at most the last 20 of
// a batch, and a rescan of many files counts them again from nothing.
TEST_F(IndexTest, ChangedFilesAreToldOnceStored) {
    fill();
    // The callback fills this by reference, so the index must be closed before it goes out of
    // scope. It is guarded by the fixture's lock_.
    std::vector<server::FileChange> told;
    auto o = options();
    o.on_files = [&](const std::vector<server::FileChange> &changes) {
        std::lock_guard<std::mutex> hold(lock_);
        EXPECT_LE(changes.size(), 20u);
        told.insert(told.end(), changes.begin(), changes.end());
    };
    open(o);
    // Looks for the exact path with this kind of change. The list is never emptied, so each check
    // below uses a pair that did not occur earlier.
    auto told_of = [&](server::FileChange::What what, const std::string &rel) {
        std::lock_guard<std::mutex> hold(lock_);
        return std::any_of(told.begin(), told.end(), [&](const server::FileChange &c) {
            return c.what == what && c.path == media_ + "/" + rel;
        });
    };
    // The tree has only 12 objects below the root, fewer than the 20 a batch may tell, so no file
    // can have been left out.
    EXPECT_TRUE(told_of(server::FileChange::What::Added, "Music/Rain.flac"));
    EXPECT_FALSE(told_of(server::FileChange::What::Added, "README.txt"));

    add("Music/Bells.m4a", "Music/New.m4a");
    ASSERT_EQ(::unlink((media_ + "/Music/Rain.flac").c_str()), 0);
    remove_tree(media_ + "/Photos");
    EXPECT_TRUE(wait_for([&] {
        return told_of(server::FileChange::What::Added, "Music/New.m4a") &&
               told_of(server::FileChange::What::Removed, "Music/Rain.flac") &&
               told_of(server::FileChange::What::Removed, "Photos");
    }));
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The removed folder must be told as a folder, although neither it nor its row exists any
        // more.
        for (const server::FileChange &c : told) {
            if (c.path == media_ + "/Photos") {
                EXPECT_EQ(c.kind, media::Kind::Folder);
            }
        }
    }
    // A file written anew in place is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a later mtime
    // Overwrites the file in place under the same name, which must be told as changed, not as
    // removed and added.
    add("Music/Quiet Piano/02 Evening.mp3", "Music/Quiet Piano/01 Morning.mp3");
    EXPECT_TRUE(wait_for([&] { return told_of(server::FileChange::What::Changed, "Music/Quiet Piano/01 Morning.mp3"); }));

    mkdir("many");
    // Far more files than the 20 told per batch: the counts below must include those that were not
    // told singly.
    for (int i = 0; i < 60; ++i) add("Music/Quiet Piano/02 Evening.mp3", "many/" + std::to_string(i) + ".mp3");
    index_->rescan();
    EXPECT_TRUE(wait_for([&] { return logged("rescan done"); }, std::chrono::milliseconds(10000)));
    MediaIndex::Progress p = index_->progress();
    EXPECT_FALSE(p.scanning);
    EXPECT_EQ(p.found, 66u);  // 3 music files, 2 tracks of Quiet Piano, the video, and 60
    EXPECT_EQ(p.done, 66u);
    // The 60 new files, the two tracks of Quiet Piano, Bells.m4a and New.m4a. Rain.flac was
    // removed above, and the playlist counts on its own.
    EXPECT_TRUE(wait_for([&] { return index_->counts().audio == 64u; }));
    index_.reset();  // before `told` goes
}

}  // namespace
