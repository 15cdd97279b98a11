// Many clients at once: each connection has a thread of its own, the library
// is serialized behind one lock, and no answer may carry another's objects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server_harness.h"

using namespace servertest;

namespace {

// The listings are read once by a single thread, then eight threads page through the same folders
// and compare every page with them, so an object from another thread's answer shows up as a wrong
// id or parent.
TEST(Concurrency, ParallelBrowsesNeverMixAndLeaveTheAllocatorExact) {
    TempDir dir;
    copy_samples(dir.path + "/media");
    Server s;
    std::string why;
    ASSERT_TRUE(s.start(dir.path + "/media", dir.path + "/state", {}, &why)) << why;
    ASSERT_TRUE(s.wait_log("scan done", 10000)) << s.log();

    const char *folders[] = {"0", "0/Music", "0/Photos", "0/Videos", "0/Music/Quiet Piano", "0/Photos/Holiday"};
    std::map<std::string, std::vector<std::string>> expected;
    for (const char *f : folders)
        for (const DidlObject &o : browse_objects(s, f)) expected[f].push_back(o.id);

    constexpr int kThreads = 8, kRounds = 40;
    std::atomic<int> bad{0}, done{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        clients.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Thread 3 in round 4 takes index 7 % 6 = 1, 0/Music, so neighbouring threads ask
                // for different folders at the same moment.
                const std::string folder = folders[(t + r) % 6];
                const std::vector<std::string> &all = expected[folder];
                // The start stays inside the list, and an empty list must not reach the modulo.
                unsigned start = all.empty() ? 0 : static_cast<unsigned>(r % all.size());
                Soap a = browse(s, folder, "BrowseDirectChildren", start, 2);
                std::vector<DidlObject> objects;
                std::string w;
                if (a.fault != 0 || !parse_didl(a.out["Result"], &objects, &w)) {
                    // A failed answer skips ++done, so both counters show it.
                    ++bad;
                    continue;
                }
                // The last page may be short: with 5 children and start 4, only the fifth is
                // wanted.
                std::vector<std::string> want(all.begin() + start, all.begin() + std::min<size_t>(all.size(), start + 2));
                std::vector<std::string> got;
                for (const DidlObject &o : objects) {
                    got.push_back(o.id);
                    if (o.parent_id != (folder == "0" ? "0" : folder)) ++bad;
                }
                if (got != want || a.out["TotalMatches"] != std::to_string(all.size())) ++bad;
                ++done;
            }
        });
    }
    // The threads hold references to this function's locals, so they must end before those are
    // read or destroyed.
    for (std::thread &c : clients) c.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(done.load(), kThreads * kRounds);

    std::string log = s.log();
    int lines = 0, changed = 0;
    for (const SlabLine &l : slab_lines(log, {"Browse"})) {
        ++lines;
        if (l.before != l.after) ++changed;  // the URL escaper's buffer, once
    }
    // The rest were answers kept or shared from one built the same way.
    size_t reused = 0;
    for (size_t at = 0; (at = log.find("Browse: kept answer", at)) != std::string::npos; ++at) ++reused;
    for (size_t at = 0; (at = log.find("Browse: shared answer", at)) != std::string::npos; ++at) ++reused;
    EXPECT_GE(lines, 1);
    // A lower bound, since the log covers the server's whole run, not only the threads' 320
    // requests.
    EXPECT_GE(lines + static_cast<int>(reused), kThreads * kRounds);
    EXPECT_LE(changed, 1);
    EXPECT_EQ(s.stop(), 0);
}

}  // namespace
