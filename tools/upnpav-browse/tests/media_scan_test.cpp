/*
 * Scans folder trees with MediaTree::scan and checks the nodes that come back: their ids, order,
 * kinds, tags, picture sizes and the warnings handed out on the way. SampleFolder scans the sample
 * media once and shares that one tree among its tests, which only read it. ScratchFolder gives
 * each test an empty temporary folder to fill with damaged, oddly named or hard-linked files, then
 * scans it within the test. Files must be written before the scan, as the assertions look at the
 * tree it returned.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <libupnpav.h>

#include "media_tree.h"
#include "object_source.h"

namespace {

using browse::Kind;
using browse::MediaTree;
using browse::Node;

// Collects the warnings instead of judging them, as some tests expect several. The null check is
// an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value, so
// callers that need the tree assert it again.
std::unique_ptr<MediaTree> scan(const std::string &root, std::vector<std::string> *warnings) {
    std::string error;
    auto tree = MediaTree::scan(
        root, [&](const std::string &w) { warnings->push_back(w); }, &error, false);
    EXPECT_TRUE(tree) << error;
    return tree;
}

// Keeps the order of the children, so comparing the result with a list checks the sorting as well
// as the membership.
std::vector<std::string> child_names(const Node *n) {
    std::vector<std::string> names;
    for (const Node *c : n->children) names.push_back(c->name);
    return names;
}

// One scan serves the whole suite. The tree is a raw static pointer, released from its unique_ptr
// in SetUpTestSuite and deleted in TearDownTestSuite, and the tests must leave it unchanged for
// one another.
class SampleFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tree_ = scan(UPNPAV_BROWSE_MEDIA, &warnings_).release(); }
    static void TearDownTestSuite() { delete tree_; }
    // A missing id is recorded as a failure, but null is still returned. Callers that go on to
    // read the node in a loop test for null first, so one missing sample does not end the whole
    // table.
    const Node *get(const std::string &id) {
        const Node *n = tree_->find(id);
        EXPECT_NE(n, nullptr) << id;
        return n;
    }
    static MediaTree *tree_;
    static std::vector<std::string> warnings_;
};
MediaTree *SampleFolder::tree_ = nullptr;
std::vector<std::string> SampleFolder::warnings_;

TEST_F(SampleFolder, FoldersComeFirstThenFilesByNameAndOnlyMediaIsListed) {
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(tree_->root()->id, "0");
    // README.txt lies beside these folders and must be absent from the list; the lookup by id
    // further down confirms that it has no node either.
    EXPECT_EQ(child_names(tree_->root()), (std::vector<std::string>{"Empty", "Music", "Photos", "Videos"}));
    // Quiet Piano comes before Bells.m4a although Q sorts after B, which shows that folders are
    // grouped ahead of files before names are compared. The playlist is sorted among the audio
    // files.
    EXPECT_EQ(child_names(get("0/Music")),
              (std::vector<std::string>{"Quiet Piano", "Bells.m4a", "Café Crème & Brûlée.mp3", "Rain.flac",
                                        "Road Trip.m3u"}));
    // The subtitle file is no media resource; hidden files are not listed.
    EXPECT_EQ(child_names(get("0/Videos")), (std::vector<std::string>{"Broadcast.ts", "Test Card.mp4"}));
    EXPECT_TRUE(get("0/Empty")->children.empty());
    EXPECT_EQ(tree_->find("0/README.txt"), nullptr);
    EXPECT_EQ(tree_->find("0/Videos/Test Card.srt"), nullptr);

    const Node *track = get("0/Music/Quiet Piano/01 Morning.mp3");
    // Compares pointers, not names: the parent link must lead to the very node that a lookup by id
    // returns.
    EXPECT_EQ(track->parent, get("0/Music/Quiet Piano"));
    EXPECT_EQ(track->path, std::string(tree_->root()->path) + "/Music/Quiet Piano/01 Morning.mp3");
    struct stat st;
    // An ASSERT, since st holds nothing usable when stat fails and the size comparison below would
    // read it.
    ASSERT_EQ(::stat(track->path.c_str(), &st), 0);
    EXPECT_EQ(track->size, static_cast<uint64_t>(st.st_size));
}

TEST_F(SampleFolder, KindsFollowTheFileNames) {
    struct {
        const char *id;
        Kind kind;
    } cases[] = {{"0/Music", Kind::Folder},
                 {"0/Music/Rain.flac", Kind::Audio},
                 {"0/Music/Bells.m4a", Kind::Audio},
                 {"0/Music/Road Trip.m3u", Kind::Playlist},
                 {"0/Videos/Broadcast.ts", Kind::Video},
                 {"0/Photos/Spinner (64x64).gif", Kind::Image}};
    for (const auto &c : cases)
        if (const Node *n = get(c.id)) {
            // Both sides are cast to int so that a failure prints plain numbers.
            EXPECT_EQ(static_cast<int>(n->kind), static_cast<int>(c.kind)) << c.id;
        }
}

TEST_F(SampleFolder, AudioTagsDurationsAndEmbeddedPictures) {
    const Node *m = get("0/Music/Quiet Piano/01 Morning.mp3");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->info.title, "Morning");
    EXPECT_EQ(m->info.artist, "Anna Keys");
    EXPECT_EQ(m->info.album, "Quiet Piano");
    EXPECT_EQ(m->info.album_artist, "The Keys Ensemble");
    EXPECT_EQ(m->info.genre, "Classical");
    EXPECT_EQ(m->info.composer, "Clara Notes");
    EXPECT_EQ(m->info.publisher, "Hush Records");
    EXPECT_EQ(m->info.comment, "Recorded at dawn");
    EXPECT_EQ(m->info.date, "2021");
    EXPECT_EQ(m->info.track, 1u);
    EXPECT_EQ(m->info.duration_seconds, 3);

    // One row per file: the expected album_art_kind, the whole seconds and the title. The rows
    // with 0 are files expected to have no embedded picture; the resolve tests likewise find none
    // in Bells.m4a and one in 02 Evening.mp3.
    struct {
        const char *id;
        unsigned art;
        long seconds;
        const char *title;
    } cases[] = {{"0/Music/Quiet Piano/01 Morning.mp3", 1, 3, "Morning"},
                 {"0/Music/Quiet Piano/02 Evening.mp3", 2, 4, "Evening"},
                 {"0/Music/Rain.flac", 1, 2, "Rain"},
                 {"0/Music/Bells.m4a", 0, 2, "Bells"},
                 // No title tag: the file name is the title.
                 {"0/Music/Café Crème & Brûlée.mp3", 0, 2, "Café Crème & Brûlée.mp3"}};
    for (const auto &c : cases) {
        const Node *n = get(c.id);
        if (n == nullptr) continue;
        EXPECT_EQ(n->info.album_art_kind, c.art) << c.id;
        EXPECT_EQ(n->info.duration_seconds, c.seconds) << c.id;
        // Goes through title() and not info.title, since title() is what falls back to the file
        // name when the tag is missing.
        EXPECT_EQ(n->title(), c.title) << c.id;
    }
}

TEST_F(SampleFolder, PictureSizesFromTheHeadersAndVideoDurations) {
    struct {
        const char *id;
        unsigned w, h;
    } pictures[] = {{"0/Photos/Lake (4000x3000).jpg", 4000, 3000},
                    {"0/Photos/Tower (600x800).jpg", 600, 800},
                    {"0/Photos/Chart (200x100).png", 200, 100},
                    {"0/Photos/Spinner (64x64).gif", 64, 64},
                    {"0/Photos/Holiday/Beach (1024x768).jpg", 1024, 768}};
    // The sample names carry their own sizes, so Lake (4000x3000).jpg must give width 4000 and
    // height 3000. Tower, at 600x800, is taller than wide and would show up a swap of the two.
    for (const auto &p : pictures) {
        const Node *n = get(p.id);
        if (n == nullptr) continue;
        EXPECT_EQ(n->info.width, p.w) << p.id;
        EXPECT_EQ(n->info.height, p.h) << p.id;
    }
    const Node *mp4 = get("0/Videos/Test Card.mp4");
    ASSERT_NE(mp4, nullptr);
    EXPECT_EQ(mp4->info.duration_seconds, 2);
    EXPECT_EQ(mp4->title(), "Test Card");  // the container's title tag
    const Node *ts = get("0/Videos/Broadcast.ts");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->info.duration_seconds, 1);
    // No title comes from this file's container, so title() falls back to the file name, while
    // Test Card.mp4 above loses its extension because its tag supplies the title.
    EXPECT_EQ(ts->title(), "Broadcast.ts");
}

// A folder of its own for the cases that must not stop a scan.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/upnpav-browse-test-XXXXXX";
        // mkdtemp writes the final name over the X characters, so tmpl has to be a writable array
        // and is copied to dir_ only afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removes the folder with all that the test put in it. The single quotes keep the path one
    // shell word, and the template contains no quote that could end them.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before a scan starts. It creates no folders: a test that writes below dir_ must make the
    // subfolder first.
    void write(const std::string &rel, const std::string &bytes) {
        std::ofstream(dir_ + "/" + rel, std::ios::binary) << bytes;
    }
    // Copies a sample, or only its first keep bytes. The default npos takes the whole file, as
    // substr stops at the end of the string.
    void copy(const std::string &sample, const std::string &rel, size_t keep = std::string::npos) {
        std::ifstream in(std::string(UPNPAV_BROWSE_MEDIA) + "/" + sample, std::ios::binary);
        // The extra parentheses around the first iterator stop this line from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        write(rel, bytes.substr(0, keep));
    }
    std::string dir_;
};

TEST_F(ScratchFolder, BadFilesAreSkippedWithOneWarningEach) {
    copy("Music/Quiet Piano/01 Morning.mp3", "good.mp3");
    write("empty.mp3", "");
    write("noise.flac", std::string(4000, '\x55'));
    write("noise.jpg", "not a picture at all");
    // Twelve bytes hold the 8-byte PNG signature and the length field of the first chunk, so the
    // file looks like a PNG but has no width or height to read.
    copy("Photos/Chart (200x100).png", "cut.png", 12);  // the header ends early
    write("noise.mp4", std::string(3000, '\x00'));
    // Cut off inside its tag: no sound left.
    copy("Music/Quiet Piano/01 Morning.mp3", "truncated tag.mp3", 200);
    std::vector<std::string> warnings;
    auto tree = scan(dir_, &warnings);
    ASSERT_TRUE(tree);
    std::vector<std::string> kept = child_names(tree->root());
    EXPECT_NE(std::find(kept.begin(), kept.end(), "good.mp3"), kept.end());
    for (const char *bad : {"empty.mp3", "noise.flac", "noise.jpg", "cut.png", "noise.mp4", "truncated tag.mp3"}) {
        EXPECT_EQ(std::find(kept.begin(), kept.end(), bad), kept.end()) << bad;
        bool warned = false;
        // rfind with position 0 matches only at the start, so the warning must begin with the word
        // skipping, the file's name and a colon. The name alone somewhere in the text is not
        // enough.
        for (const std::string &w : warnings) warned |= w.rfind(std::string("skipping ") + bad + ": ", 0) == 0;
        EXPECT_TRUE(warned) << bad;
    }
    // Seven files were written, one good and six bad. As each bad file was already found to have a
    // warning, a sum of 7 rules out a second warning for the same file.
    EXPECT_EQ(warnings.size() + kept.size(), 7u);
}

TEST_F(ScratchFolder, NamesThatAreNotUtf8GetIdsOfTheirOwnThatBrowseBack) {
    // The bytes e9 and e8 are not valid UTF-8 here, and the two names differ in that byte alone.
    // Replacing both with one substitute character would give the two files the same id.
    copy("Music/Quiet Piano/01 Morning.mp3", "caf\xe9.mp3");
    copy("Music/Quiet Piano/01 Morning.mp3", "caf\xe8.mp3");
    ::mkdir((dir_ + "/d\xfc").c_str(), 0755);
    copy("Music/Quiet Piano/01 Morning.mp3", "d\xfc/100%.mp3");
    std::vector<std::string> warnings;
    auto tree = scan(dir_, &warnings);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    libupnpav_init_upnpav_data();
    // In these ids a raw byte becomes a percent sign and two capital hex digits, and a percent
    // sign in the name becomes %25, so 100%.mp3 gives 100%25.mp3 and cannot be mistaken for an
    // escape. The node's name keeps the original bytes.
    struct Case {
        const char *id, *name;
    } cases[] = {{"0/caf%E9.mp3", "caf\xe9.mp3"}, {"0/caf%E8.mp3", "caf\xe8.mp3"},
                 {"0/d%FC/100%25.mp3", "100%.mp3"}};
    for (const Case &c : cases) {
        const Node *n = tree->find(c.id);
        ASSERT_NE(n, nullptr) << c.id;
        EXPECT_EQ(n->name, c.name);
        // Through the answer road, as a client that read the id from a listing.
        media::Answer a = media::answer_action(*tree, "Browse", {{"ObjectID", c.id}, {"BrowseFlag", "BrowseMetadata"}},
                                               media::AnswerSettings(), [](const std::string &) {});
        ASSERT_EQ(a.error, 0) << c.id << ": " << a.error_detail;
        EXPECT_EQ(a.number_returned, 1u);
        // The result is itself XML text escaped once, hence the escaped quotes around the id. The
        // id in the answer must equal the one asked for, or a client could not browse back with
        // it.
        EXPECT_NE(a.result.find(std::string(" id=&quot;") + c.id + "&quot;"), std::string::npos) << a.result;
    }
    EXPECT_EQ(tree->find("0/d%FC")->parent_id, "0");
    EXPECT_EQ(tree->find("0/d%FC/100%25.mp3")->parent_id, "0/d%FC");
}

TEST_F(ScratchFolder, AFileWithSeveralNamesIsProbedAndWarnedAboutOnce) {
    write("broken.mp3", "");
    // A hard link gives the same file a second name. Both names of the empty file are left out of
    // the tree but share one warning, while both names of the good file are listed with the same
    // tags.
    ASSERT_EQ(::link((dir_ + "/broken.mp3").c_str(), (dir_ + "/again.mp3").c_str()), 0);
    copy("Music/Quiet Piano/01 Morning.mp3", "good.mp3");
    ASSERT_EQ(::link((dir_ + "/good.mp3").c_str(), (dir_ + "/also good.mp3").c_str()), 0);
    std::vector<std::string> warnings;
    auto tree = scan(dir_, &warnings);
    ASSERT_TRUE(tree);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(child_names(tree->root()), (std::vector<std::string>{"also good.mp3", "good.mp3"}));
    EXPECT_EQ(tree->find("0/also good.mp3")->info.title, tree->find("0/good.mp3")->info.title);
    // Without this check the comparison above would also pass if neither node had a title.
    EXPECT_FALSE(tree->find("0/good.mp3")->info.title.empty());
}

TEST_F(ScratchFolder, AMissingOrPlainFileRootIsAnError) {
    std::string error;
    // An unusable root gives a null tree and a reason in error, unlike a bad file inside the root,
    // which costs only a warning.
    EXPECT_FALSE(MediaTree::scan(dir_ + "/nothing", [](const std::string &) {}, &error, false));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    write("file.mp3", "x");
    EXPECT_FALSE(MediaTree::scan(dir_ + "/file.mp3", [](const std::string &) {}, &error, false));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
}

}  // namespace
