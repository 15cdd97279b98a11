// Whole answers kept and shared: the cache on its own (bounds, generations,
// one build for identical requests), and the server with it against the
// same server without it, byte for byte.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "answer_cache.h"
#include "server_harness.h"

using namespace servertest;
using server::AnswerCache;
namespace fs = std::filesystem;

namespace {

AnswerCache::Text text_of(size_t size, char c = 'x') { return std::make_shared<const std::string>(size, c); }

// Waits for a condition another thread brings about, with a bound that only
// ends a failing run.
template <typename Condition>
bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A build that blocks until opened, counting its calls.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> calls{0};
    AnswerCache::Text text = text_of(100);
    AnswerCache::Build build() {
        return [this] {
            ++calls;
            std::unique_lock<std::mutex> hold(m);
            cv.wait(hold, [this] { return open; });
            return text;
        };
    }
    void release() {
        std::lock_guard<std::mutex> hold(m);
        open = true;
        cv.notify_all();
    }
};

TEST(AnswerCacheAlone, KeepsPerKeyUntilANewerGeneration) {
    AnswerCache cache(AnswerCache::Options{});
    int builds = 0;
    auto build = [&] {
        ++builds;
        return text_of(10, static_cast<char>('a' + builds));
    };
    AnswerCache::How how;
    AnswerCache::Text first = cache.answer(7, "k", false, build, &how);
    EXPECT_EQ(how, AnswerCache::How::Built);
    EXPECT_EQ(cache.answer(7, "k", false, build, &how), first);
    EXPECT_EQ(how, AnswerCache::How::Kept);
    EXPECT_NE(cache.answer(7, "other", false, build, &how), first);
    EXPECT_EQ(builds, 2);

    // A request that read the update id before the last change: built, not kept.
    cache.answer(6, "old", false, build, &how);
    EXPECT_EQ(cache.stats().entries, 2u);
    // A newer generation: every answer of the older is gone.
    AnswerCache::Text second = cache.answer(8, "k", false, build, &how);
    EXPECT_EQ(how, AnswerCache::How::Built);
    EXPECT_NE(second, first);
    EXPECT_EQ(cache.stats().entries, 1u);
    // The update id wraps: 0 comes after 0xffffffff.
    AnswerCache wrapping(AnswerCache::Options{});
    wrapping.answer(0xffffffffu, "k", false, build);
    wrapping.answer(0, "k", false, build, &how);
    EXPECT_EQ(how, AnswerCache::How::Built);
    wrapping.answer(0, "k", false, build, &how);
    EXPECT_EQ(how, AnswerCache::How::Kept);
    wrapping.answer(0xffffffffu, "k", false, build, &how);
    EXPECT_EQ(how, AnswerCache::How::Built);
    EXPECT_EQ(wrapping.stats().entries, 1u);

    // Faults are not kept.
    int faults = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cache.answer(8, "fault", false, [&] { return ++faults, AnswerCache::Text(); }), nullptr);
    }
    EXPECT_EQ(faults, 2);

    // Off: everything is built.
    AnswerCache::Options off;
    off.max_bytes = 0;
    AnswerCache none(off);
    builds = 0;
    none.answer(1, "k", false, build);
    none.answer(1, "k", false, build, &how);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(none.stats().entries, 0u);
}

TEST(AnswerCacheAlone, StaysWithinItsBytesDroppingTheLeastRecentlyUsed) {
    AnswerCache::Options o;
    o.max_bytes = 20000;
    o.keep_share = 4;  // at most 5,000 bytes an answer
    AnswerCache cache(o);
    auto sized = [](size_t n) { return [n] { return text_of(n); }; };
    AnswerCache::How how;
    for (int i = 0; i < 200; ++i) {
        cache.answer(1, "hot", false, sized(1000), &how);  // used between all the others
        if (i > 0) {
            EXPECT_EQ(how, AnswerCache::How::Kept) << i;
        }
        cache.answer(1, "cold" + std::to_string(i), false, sized(900 + i % 7 * 300));
        EXPECT_LE(cache.stats().bytes, o.max_bytes);
    }
    EXPECT_GT(cache.stats().entries, 5u);
    cache.answer(1, "cold0", false, sized(1000), &how);
    EXPECT_EQ(how, AnswerCache::How::Built) << "the oldest went first";
    cache.answer(1, "cold199", false, sized(1000), &how);
    EXPECT_EQ(how, AnswerCache::How::Kept) << "the newest stays";

    // Larger than its share: served, not kept, and nothing dropped for it.
    size_t before = cache.stats().entries;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cache.answer(1, "big", false, sized(6000), &how)->size(), 6000u);
        EXPECT_EQ(how, AnswerCache::How::Built);
    }
    EXPECT_EQ(cache.stats().entries, before);
}

TEST(AnswerCacheAlone, IdenticalRequestsWaitForOneBuild) {
    AnswerCache cache(AnswerCache::Options{});
    Gate gate;
    constexpr int kClients = 16;
    std::vector<std::future<std::pair<AnswerCache::Text, AnswerCache::How>>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::async(std::launch::async, [&] {
            AnswerCache::How how;
            AnswerCache::Text t = cache.answer(3, "same", true, gate.build(), &how);
            return std::make_pair(t, how);
        }));
    ASSERT_TRUE(eventually([&] { return gate.calls == 1 && cache.stats().waiting == kClients - 1; }));
    gate.release();
    int built = 0;
    for (auto &c : clients) {
        auto got = c.get();
        EXPECT_EQ(got.first, gate.text);
        built += got.second == AnswerCache::How::Built;
    }
    EXPECT_EQ(built, 1);
    EXPECT_EQ(gate.calls, 1);
}

TEST(AnswerCacheAlone, WaitersBuildTheirOwnAfterAFaultAnErrorOrTheirBound) {
    // The build fails: each waiter then builds for itself.
    for (bool throws : {false, true}) {
        AnswerCache cache(AnswerCache::Options{});
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> calls{0};
        auto first = std::async(std::launch::async, [&] {
            try {
                return cache.answer(1, "k", false, [&] {
                    ++calls;
                    std::unique_lock<std::mutex> hold(m);
                    cv.wait(hold, [&] { return open; });
                    if (throws) throw std::runtime_error("no memory");
                    return AnswerCache::Text();
                });
            } catch (const std::runtime_error &) {
                return text_of(1, 'e');
            }
        });
        ASSERT_TRUE(eventually([&] { return calls == 1; }));
        auto second = std::async(std::launch::async, [&] {
            return cache.answer(1, "k", false, [&] { return ++calls, text_of(5); });
        });
        ASSERT_TRUE(eventually([&] { return cache.stats().waiting == 1; }));
        {
            std::lock_guard<std::mutex> hold(m);
            open = true;
            cv.notify_all();
        }
        AnswerCache::Text failed = first.get();
        if (throws) {
            EXPECT_TRUE(failed && *failed == "e");
        } else {
            EXPECT_EQ(failed, nullptr);
        }
        EXPECT_EQ(second.get()->size(), 5u) << "the waiter built its own";
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(cache.stats().waiting, 0u);
    }

    // A build slower than the wait: the waiter does not wait longer.
    AnswerCache::Options o;
    o.wait = std::chrono::milliseconds(20);
    AnswerCache cache(o);
    Gate slow;
    auto first = std::async(std::launch::async, [&] { return cache.answer(1, "k", false, slow.build()); });
    ASSERT_TRUE(eventually([&] { return slow.calls == 1; }));
    AnswerCache::How how;
    EXPECT_EQ(cache.answer(1, "k", false, [] { return text_of(7); }, &how)->size(), 7u);
    EXPECT_EQ(how, AnswerCache::How::Built);
    slow.release();
    EXPECT_EQ(first.get(), slow.text);
}

TEST(AnswerCacheAlone, LargeAnswersAreBuiltAFewAtATime) {
    AnswerCache::Options o;
    o.large_builds = 1;
    AnswerCache cache(o);
    Gate first;
    auto a = std::async(std::launch::async, [&] { return cache.answer(1, "a", true, first.build()); });
    ASSERT_TRUE(eventually([&] { return first.calls == 1; }));
    std::atomic<int> b_calls{0};
    auto b = std::async(std::launch::async, [&] {
        return cache.answer(1, "b", true, [&] { return ++b_calls, text_of(3); });
    });
    ASSERT_TRUE(eventually([&] { return cache.stats().queued_large == 1; }));
    // A small answer does not queue behind them.
    EXPECT_EQ(cache.answer(1, "c", false, [] { return text_of(2); })->size(), 2u);
    EXPECT_EQ(b_calls, 0);
    first.release();
    EXPECT_EQ(b.get()->size(), 3u);
    EXPECT_EQ(a.get(), first.text);
    EXPECT_EQ(b_calls, 1);
}

// --- the server ----------------------------------------------------------

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Clients whose answers differ for the same request text: an Xbox 360 (its
// own ids, video/avi); one without headers, then one whose user agent
// matches no kind (both given the kind last known for the address); a
// Samsung TV (the sec namespace, captions); a Yamaha (ASCII only, strict
// XML).  In this order, each request of a client finds the same kind
// remembered in every round.
const std::vector<std::vector<std::string>> kClients = {
    {"User-Agent: Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0"},
    {},
    {"User-Agent: SomePlayer/1.0"},
    {"User-Agent: SEC_HHP_[TV] UE40D7000/1.0"},
    {"User-Agent: Yamaha RX-V673", "FriendlyName.DLNA.ORG: Yamaha"},
};
// Its kind by its own headers, whatever came before.
const std::vector<std::string> kAtOnce = {"User-Agent: VLC/3.0.18 LibVLC/3.0.18"};

struct Request {
    std::string action;
    Args args;
};

std::vector<Request> requests() {
    auto b = [](const std::string &id, const std::string &flag, const std::string &filter, const std::string &start,
                const std::string &count, const std::string &sort) {
        return Request{"Browse", {{"ObjectID", id}, {"BrowseFlag", flag}, {"Filter", filter},
                                  {"StartingIndex", start}, {"RequestedCount", count}, {"SortCriteria", sort}}};
    };
    std::vector<Request> r = {
        b("0", "BrowseDirectChildren", "*", "0", "0", ""),
        b("0", "BrowseMetadata", "*", "0", "0", ""),
        b("f", "BrowseDirectChildren", "*", "0", "0", ""),
        b("0/Music", "BrowseDirectChildren", "*", "0", "0", ""),
        b("0/Music", "BrowseDirectChildren", "dc:title,res", "0", "0", ""),
        b("0/Music", "BrowseDirectChildren", "*", "1", "2", "-dc:title"),
        b("0/Videos", "BrowseDirectChildren", "*", "0", "0", ""),
        b("0/Videos", "BrowseDirectChildren", "sec:CaptionInfoEx,res", "0", "0", ""),
        b("0/Many", "BrowseDirectChildren", "*", "0", "0", ""),
        b("4", "BrowseDirectChildren", "*", "0", "0", ""),
        b("0/no such thing", "BrowseDirectChildren", "*", "0", "0", ""),
        {"Search", {{"ContainerID", "0"}, {"SearchCriteria", "upnp:class derivedfrom \"object.item.audioItem\""},
                    {"Filter", "*"}, {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}}},
    };
    return r;
}

std::string name_of(const Request &r, size_t client) {
    std::string n = r.action;
    for (const auto &a : r.args) n += " " + a.second;
    return n + " / client " + std::to_string(client);
}

// The sample folder, a folder of 300 pictures (an answer past the size
// that is built a few at a time) and the answers of the server without its
// cache, on the port the cached one then takes.
class AnswerCacheServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        media_ = dir_->path + "/media";
        copy_samples(media_);
        fs::create_directories(media_ + "/Many");
        std::string stamp = read_file(media_ + "/Photos/Stamp (160x120).jpg");
        for (int i = 0; i < 300; ++i) write_file(media_ + "/Many/" + std::to_string(1000 + i) + ".jpg", stamp);
        server_ = new Server;
        server_->fixed_port = free_port();
        start_suite_server(server_, *dir_, media_, 30000, {"--answer-cache", "0"});
        uncached_ = new std::map<std::string, std::string>;
        for (const Request &r : requests())
            for (size_t c = 0; c < kClients.size(); ++c)
                (*uncached_)[name_of(r, c)] = soap(*server_, "ContentDirectory", r.action, r.args, kClients[c]).body;
        const Request many = requests()[8];
        (*uncached_)["at once"] = soap(*server_, "ContentDirectory", many.action, many.args, kAtOnce).body;
        EXPECT_EQ(server_->stop(), 0);
        server_->log_file = dir_->path + "/cached.log";
        start_suite_server(server_, *dir_, media_, 30000);
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
        delete uncached_;
        uncached_ = nullptr;
    }
    const Server &s() { return *server_; }

    static TempDir *dir_;
    static Server *server_;
    static std::string media_;
    static std::map<std::string, std::string> *uncached_;
};
TempDir *AnswerCacheServer::dir_ = nullptr;
Server *AnswerCacheServer::server_ = nullptr;
std::string AnswerCacheServer::media_;
std::map<std::string, std::string> *AnswerCacheServer::uncached_ = nullptr;

TEST_F(AnswerCacheServer, EveryClientGetsTheBytesTheUncachedServerSent) {
    // Each request text from every kind of client in turn, twice: the
    // second round comes from the cache, and no client gets another's.
    for (int round = 0; round < 2; ++round)
        for (const Request &r : requests())
            for (size_t c = 0; c < kClients.size(); ++c) {
                std::string name = name_of(r, c);
                const std::string &want = (*uncached_)[name];
                ASSERT_FALSE(want.empty()) << name;
                EXPECT_TRUE(soap(s(), "ContentDirectory", r.action, r.args, kClients[c]).body == want)
                    << name << " in round " << round;
            }
    int answers = 0;
    for (const Request &r : requests())
        for (size_t c = 0; c < kClients.size(); ++c)
            answers += (*uncached_)[name_of(r, c)].find("<s:Fault>") == std::string::npos;
    EXPECT_GE(count_of(s().log(), ": kept answer of "), answers) << "the second round was kept, but faults";
    // The clients differ where they should: their answers are not one.
    std::string samsung = (*uncached_)[name_of(requests()[0], 3)], plain = (*uncached_)[name_of(requests()[0], 1)];
    EXPECT_NE(samsung, plain);
    EXPECT_NE(samsung.find("xmlns:sec="), std::string::npos);
}

TEST_F(AnswerCacheServer, IdenticalRequestsAtOnceAreBuiltOnce) {
    // A client of its own, so that nothing of the test before is kept.
    const std::vector<std::string> &headers = kAtOnce;
    const Request many = requests()[8];
    std::string built_line = "300 of 300 answered";
    int built_before = count_of(s().log(), built_line);
    constexpr int kClientsAtOnce = 16;
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::future<std::string>> clients;
    for (int i = 0; i < kClientsAtOnce; ++i)
        clients.push_back(std::async(std::launch::async, [&] {
            {
                std::unique_lock<std::mutex> hold(m);
                ++ready;
                cv.notify_all();
                cv.wait(hold, [&] { return ready == kClientsAtOnce; });
            }
            return soap(s(), "ContentDirectory", many.action, many.args, headers).body;
        }));
    std::vector<std::string> bodies;
    for (auto &c : clients) bodies.push_back(c.get());
    std::vector<DidlObject> objects;
    Soap one = soap(s(), "ContentDirectory", many.action, many.args, headers);
    std::string why;
    ASSERT_TRUE(parse_didl(one.out["Result"], &objects, &why)) << why;
    EXPECT_EQ(objects.size(), 300u);
    for (const std::string &b : bodies) EXPECT_TRUE(b == one.body);
    EXPECT_TRUE(one.body == (*uncached_)["at once"]);
    EXPECT_EQ(count_of(s().log(), built_line) - built_before, 1) << "one build for all";
}

// After a change the index commits, the next Browse shows it: the kept
// answers are of the state before.
TEST_F(AnswerCacheServer, ACommittedChangeShowsInTheNextBrowse) {
    auto system_id = [&] { return soap(s(), "ContentDirectory", "GetSystemUpdateID", {}).out["Id"]; };
    auto titles = [&](const std::string &folder) {
        std::vector<std::string> t;
        for (const DidlObject &o : browse_objects(s(), folder)) t.push_back(o.title);
        return t;
    };
    // Files come whole, as a rename.
    auto put = [&](const std::string &from, const std::string &to) {
        write_file(media_ + "/incoming.part", read_file(media_ + "/" + from));
        ASSERT_EQ(::rename((media_ + "/incoming.part").c_str(), (media_ + "/" + to).c_str()), 0);
    };
    const std::string album = "0/Music/Quiet Piano";
    std::vector<std::string> before = titles(album);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_NE(before[0], before[1]);
    for (int i = 0; i < 2; ++i) titles(album), titles("0/Music");  // kept

    // A file added.
    std::string id = system_id();
    put("Music/Quiet Piano/02 Evening.mp3", "Music/Quiet Piano/03 Night.mp3");
    ASSERT_TRUE(eventually([&] { return system_id() != id; })) << s().log();
    EXPECT_EQ(titles(album).size(), 3u);

    // A file's tags changed: the first track now holds the second's.
    id = system_id();
    std::vector<std::string> three = titles(album);
    put("Music/Quiet Piano/02 Evening.mp3", "Music/Quiet Piano/01 Morning.mp3");
    ASSERT_TRUE(eventually([&] { return system_id() != id; })) << s().log();
    std::vector<std::string> now = titles(album);
    EXPECT_NE(now, three);
    EXPECT_EQ(std::count(now.begin(), now.end(), before[1]), 3) << "every track is the second one now";
}

}  // namespace
