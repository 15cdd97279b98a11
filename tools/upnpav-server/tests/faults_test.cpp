// The server under faults, as an attacker or bad luck brings them: the state
// folder full, then freed; read-only; SIGHUP; the media folder moved away.
// Every wait is for an event, with a generous bound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Polls until `ready` holds, at most `seconds`.
bool eventually(const std::function<bool()> &ready, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::set<std::string> ids(const Server &s, const std::string &folder) {
    std::set<std::string> out;
    Soap r = browse(s, folder);
    if (r.status != 200 || r.fault != 0) return out;
    std::vector<DidlObject> objects;
    std::string why;
    if (!parse_didl(r.out["Result"], &objects, &why)) return out;
    for (const DidlObject &o : objects) out.insert(o.id);
    return out;
}

long total(const Server &s, const std::string &folder) {
    Soap r = browse(s, folder);
    return r.status == 200 && r.fault == 0 ? std::stol(r.out["TotalMatches"]) : -1;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs `body` in a child process with mounts of its own (they go with it);
// skipped where that is not allowed.
void with_private_mounts(const std::function<void()> &body) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel ignores the type of these mounts; valgrind wants one.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
        body();
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "unshare(CLONE_NEWNS) is not allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the failures above, from inside the namespace";
}

// A mount, undone before the folders under it are removed.
struct Mounted {
    std::string at;
    ~Mounted() {
        if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
    }
};

// Fills the filesystem of `folder` to the last byte.
void fill(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    for (int i = 0; i < 1 << 20; ++i)
        if (write(fd, block.data(), block.size()) <= 0) break;
    for (int i = 0; i < 4096; ++i)
        if (write(fd, "x", 1) <= 0) break;
    close(fd);
}

// The state folder fills up while files come in: the last good tree stays
// served; once space is back the rest comes in, with no restart, and a
// restart after it finds nothing missing.
TEST(Faults, FullStateFolderKeepsTheLastTreeAndCompletesWhenFreed) {
    with_private_mounts([] {
        TempDir dir;
        std::string media = dir.path + "/media", state = dir.path + "/state";
        copy_samples(media);
        fs::create_directory(state);
        Mounted small;
        ASSERT_EQ(mount("tmpfs", state.c_str(), "tmpfs", 0, "size=8m"), 0) << strerror(errno);
        small.at = state;

        Server s;
        s.log_file = dir.path + "/server.log";  // not in the folder that fills
        std::string why;
        ASSERT_TRUE(s.start(media, state, {}, &why)) << why;
        ASSERT_TRUE(s.wait_log("scan done", 20000)) << s.log();
        std::set<std::string> before = ids(s, "0/Music");
        ASSERT_FALSE(before.empty());
        pid_t pid = s.pid();

        fill(state + "/filler");
        const int kFiles = 300;
        std::string track = media + "/Music/Quiet Piano/01 Morning.mp3";
        fs::create_directory(media + "/Music/Many");
        for (int i = 0; i < kFiles; ++i)
            fs::copy_file(track, media + "/Music/Many/" + std::to_string(i) +
                                     " a name long enough to need some room in the index.mp3");
        ASSERT_TRUE(s.wait_log("database or disk is full", 60000)) << s.log();
        // Whatever was committed is served whole: nothing of the last tree
        // is gone, and every answer is a good one.
        std::set<std::string> full = ids(s, "0/Music");
        for (const std::string &id : before) EXPECT_EQ(full.count(id), 1u) << id << " vanished while full";
        EXPECT_GT(total(s, "0"), 0);

        ASSERT_EQ(unlink((state + "/filler").c_str()), 0);
        EXPECT_TRUE(eventually([&] { return total(s, "0/Music/Many") == kFiles; }, 120))
            << total(s, "0/Music/Many") << "\n" << s.log();
        EXPECT_TRUE(s.wait_log("the index is written again", 10000)) << s.log();
        EXPECT_EQ(s.pid(), pid);
        EXPECT_EQ(kill(pid, 0), 0) << "the same server, still running";
        std::set<std::string> after = ids(s, "0/Music");
        for (const std::string &id : before) EXPECT_EQ(after.count(id), 1u) << id;
        EXPECT_EQ(after.count("0/Music/Many"), 1u);
        EXPECT_EQ(s.stop(), 0);

        // Nothing was left half-written: a restart finds every object.
        Server again;
        again.log_file = dir.path + "/again.log";
        ASSERT_TRUE(again.start(media, state, {}, &why)) << why;
        ASSERT_TRUE(again.wait_log("scan done", 20000)) << again.log();
        EXPECT_EQ(total(again, "0/Music/Many"), kFiles);
        EXPECT_EQ(ids(again, "0/Music"), after);
        EXPECT_EQ(again.log().find("is taken"), std::string::npos) << again.log();
        EXPECT_EQ(again.stop(), 0);
    });
}

// Started again on a full state folder (SQLite cannot even make the WAL's
// shared memory): the index there is served; once freed it is written.
TEST(Faults, StartOnAFullStateFolderServesTheIndexAndWritesOnceFreed) {
    with_private_mounts([] {
        TempDir dir;
        std::string media = dir.path + "/media", state = dir.path + "/state";
        copy_samples(media);
        fs::create_directory(state);
        Mounted small;
        ASSERT_EQ(mount("tmpfs", state.c_str(), "tmpfs", 0, "size=2m"), 0) << strerror(errno);
        small.at = state;
        std::string why;
        std::set<std::string> music;
        {
            Server first;
            first.log_file = dir.path + "/first.log";
            ASSERT_TRUE(first.start(media, state, {}, &why)) << why;
            ASSERT_TRUE(first.wait_log("scan done", 20000)) << first.log();
            music = ids(first, "0/Music");
            ASSERT_EQ(first.stop(), 0);
        }
        ASSERT_FALSE(music.empty());
        fill(state + "/filler");

        Server s;
        s.log_file = dir.path + "/server.log";
        ASSERT_TRUE(s.start(media, state, {}, &why)) << why;
        EXPECT_EQ(ids(s, "0/Music"), music);
        std::string track = media + "/Music/Quiet Piano/01 Morning.mp3";
        fs::copy_file(track, media + "/Music/While Full.mp3");
        ASSERT_EQ(unlink((state + "/filler").c_str()), 0);
        EXPECT_TRUE(s.wait_log("can be written again", 60000)) << s.log();
        EXPECT_TRUE(eventually([&] { return ids(s, "0/Music").count("0/Music/While Full.mp3") == 1; }, 60))
            << s.log();
        // And it watches again.
        fs::copy_file(track, media + "/Music/After.mp3");
        EXPECT_TRUE(eventually([&] { return ids(s, "0/Music").count("0/Music/After.mp3") == 1; }, 60)) << s.log();
        EXPECT_EQ(s.stop(), 0);
    });
}

// An index in a state folder that became read-only is served as it is,
// and the log says so once.
TEST(Faults, ReadOnlyStateFolderServesItsIndex) {
    with_private_mounts([] {
        TempDir dir;
        std::string media = dir.path + "/media", state = dir.path + "/state";
        copy_samples(media);
        std::string why;
        std::set<std::string> music;
        long top = 0;
        {
            Server first;
            ASSERT_TRUE(first.start(media, state, {}, &why)) << why;
            ASSERT_TRUE(first.wait_log("scan done", 20000)) << first.log();
            music = ids(first, "0/Music");
            top = total(first, "0");
            ASSERT_EQ(first.stop(), 0);
        }
        ASSERT_FALSE(music.empty());
        Mounted frozen;
        ASSERT_EQ(mount(state.c_str(), state.c_str(), "none", MS_BIND, nullptr), 0) << strerror(errno);
        frozen.at = state;
        ASSERT_EQ(mount("none", state.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << strerror(errno);
        ASSERT_NE(access(state.c_str(), W_OK), 0);

        Server s;
        s.log_file = dir.path + "/server.log";
        ASSERT_TRUE(s.start(media, state, {}, &why)) << why;
        EXPECT_TRUE(s.wait_log("read-only", 10000)) << s.log();
        EXPECT_EQ(ids(s, "0/Music"), music);
        EXPECT_EQ(total(s, "0"), top);
        // A file of it plays.
        Soap item = browse(s, "0/Music/Quiet Piano/01 Morning.mp3", "BrowseMetadata");
        std::vector<DidlObject> objects;
        ASSERT_TRUE(parse_didl(item.out["Result"], &objects, &why)) << why;
        ASSERT_EQ(objects.size(), 1u);
        ASSERT_FALSE(objects[0].res.empty());
        EXPECT_EQ(http("GET", objects[0].res[0].url).status, 200);
        // Asked to look again, it says it cannot, and still serves.
        kill(s.pid(), SIGHUP);
        EXPECT_TRUE(s.wait_log("not looked at again", 10000)) << s.log();
        EXPECT_EQ(ids(s, "0/Music"), music);
        EXPECT_EQ(count(s.log(), "read-only"), 2u) << "once at the start, once for SIGHUP: " << s.log();
        EXPECT_EQ(s.stop(), 0);
    });
}

// SIGHUP looks at the media folders again; the server goes on serving.
TEST(Faults, SighupRescansAndKeepsServing) {
    TempDir dir;
    std::string media = dir.path + "/media";
    copy_samples(media);
    Server s;
    std::string why;
    ASSERT_TRUE(s.start(media, dir.path + "/state", {}, &why)) << why;
    ASSERT_TRUE(s.wait_log("scan done", 20000)) << s.log();
    std::set<std::string> music = ids(s, "0/Music");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(kill(s.pid(), SIGHUP), 0);
        EXPECT_TRUE(eventually([&] { return count(s.log(), "rescan done") == static_cast<size_t>(round + 1); }, 20))
            << s.log();
    }
    EXPECT_EQ(count(s.log(), "SIGHUP"), 2u) << s.log();
    EXPECT_EQ(kill(s.pid(), 0), 0);
    EXPECT_EQ(ids(s, "0/Music"), music);
    EXPECT_EQ(s.log().find("stopping"), std::string::npos) << s.log();
    EXPECT_EQ(s.stop(), 0) << "a clean stop after it";
}

// The media folder moved away leaves the listing, its files are not
// served; moved back, it is listed again.
TEST(Faults, MediaFolderMovedAwayLeavesTheListingAndComesBack) {
    TempDir dir;
    std::string media = dir.path + "/media", away = dir.path + "/away";
    copy_samples(media);
    Server s;
    std::string why;
    ASSERT_TRUE(s.start(media, dir.path + "/state", {"--tree", "folders"}, &why)) << why;
    ASSERT_TRUE(s.wait_log("scan done", 20000)) << s.log();
    std::set<std::string> top = ids(s, "0");
    ASSERT_FALSE(top.empty());
    Soap item = browse(s, "0/Music/Quiet Piano/01 Morning.mp3", "BrowseMetadata");
    std::vector<DidlObject> objects;
    ASSERT_TRUE(parse_didl(item.out["Result"], &objects, &why)) << why;
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_FALSE(objects[0].res.empty());
    std::string url = objects[0].res[0].url;

    fs::rename(media, away);
    EXPECT_TRUE(eventually([&] { return total(s, "0") == 0; }, 20)) << s.log();
    EXPECT_NE(browse(s, "0/Music").fault, 0) << "its folders are gone";
    EXPECT_EQ(http("GET", url).status, 404);

    fs::rename(away, media);
    EXPECT_TRUE(eventually([&] { return ids(s, "0") == top; }, 20)) << s.log();
    EXPECT_EQ(http("GET", url).status, 200);
    EXPECT_EQ(s.stop(), 0);
}

// The disk of the media folder unmounted, then mounted again: its objects
// leave, then come back.
TEST(Faults, MediaDiskUnmountedAndMountedAgain) {
    with_private_mounts([] {
        TempDir dir;
        std::string media = dir.path + "/media";
        fs::create_directory(media);
        Mounted disk;
        ASSERT_EQ(mount("tmpfs", media.c_str(), "tmpfs", 0, "size=16m"), 0) << strerror(errno);
        disk.at = media;
        copy_samples(media);
        Server s;
        std::string why;
        ASSERT_TRUE(s.start(media, dir.path + "/state", {"--tree", "folders"}, &why)) << why;
        ASSERT_TRUE(s.wait_log("scan done", 20000)) << s.log();
        std::set<std::string> top = ids(s, "0");
        ASSERT_FALSE(top.empty());

        ASSERT_EQ(umount2(media.c_str(), 0), 0) << strerror(errno);
        disk.at.clear();
        EXPECT_TRUE(eventually([&] { return total(s, "0") == 0; }, 20)) << s.log();
        ASSERT_EQ(mount("tmpfs", media.c_str(), "tmpfs", 0, "size=16m"), 0) << strerror(errno);
        disk.at = media;
        copy_samples(media);
        EXPECT_TRUE(eventually([&] { return ids(s, "0") == top; }, 20)) << s.log();
        EXPECT_EQ(s.stop(), 0);
    });
}

}  // namespace
