// The server over time: files added while it runs, the events that tell
// subscribers, their pace, and a restart with the folder unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool listed(const Server &s, const std::string &folder, const std::string &id) {
    for (const DidlObject &o : browse_objects(s, folder))
        if (o.id == id) return true;
    return false;
}

// The times of day, in ms, of the server's "event SystemUpdateID" log
// lines (HH:MM:SS.mmm at the start of each line).
std::vector<long> event_stamps_ms(const std::string &log) {
    std::vector<long> stamps;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        int h, m, sec, ms;
        if (line.find(" debug: event SystemUpdateID ") == std::string::npos ||
            std::sscanf(line.c_str(), "%2d:%2d:%2d.%3d", &h, &m, &sec, &ms) != 4)
            continue;
        stamps.push_back(((h * 60L + m) * 60L + sec) * 1000L + ms);
    }
    return stamps;
}

long ms_since(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// The server on a copy of the samples, scanned, with one ContentDirectory
// subscriber that has had its initial event.
class SubscribedServer : public ::testing::Test {
protected:
    void SetUp() override {
        media = dir.path + "/media";
        copy_samples(media);
        std::string why;
        ASSERT_TRUE(s.start(media, dir.path + "/state", {}, &why)) << why;
        ASSERT_TRUE(s.wait_log("scan done", 10000)) << s.log();
        ASSERT_TRUE(listener.start("127.0.0.1", &why)) << why;
        long status = 0;
        sid = subscribe(s, "ContentDirectory", "http://127.0.0.1:" + std::to_string(listener.port()) + "/", &status);
        ASSERT_EQ(status, 200);
        ASSERT_TRUE(listener.wait(1, 20000)) << "the initial event";
    }

    TempDir dir;
    std::string media;
    Server s;
    EventListener listener;
    std::string sid;
};

TEST_F(SubscribedServer, AddedFilesShowUpAndAreEventedAtAModeratePace) {
    EXPECT_EQ(sid.compare(0, 5, "uuid:"), 0) << sid;
    std::string first = listener.events()[0].body;
    std::string system_id = soap(s, "ContentDirectory", "GetSystemUpdateID", {}).out["Id"];
    EXPECT_EQ(event_value(first, "SystemUpdateID"), system_id) << first;
    EXPECT_EQ(event_value(first, "ContainerUpdateIDs"), "") << first;

    // One file: listed, and told.  The index settles a change for about
    // 2 s before it lists it; the bounds here are only there to end a
    // failing run, since a loaded machine (valgrind, two cores) may be slow.
    std::string track = media + "/Music/Quiet Piano/01 Morning.mp3";
    auto added = Clock::now();
    fs::copy_file(track, media + "/Music/New.mp3");
    while (!listed(s, "0/Music", "0/Music/New.mp3") && ms_since(added) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(listed(s, "0/Music", "0/Music/New.mp3"));
    // The scan may still have an event of its own on the way: the change's
    // event is the one that names the folder.
    auto names_music = [](const EventListener::Event &e) {
        return event_value(e.body, "ContainerUpdateIDs").find("0/Music,") != std::string::npos;
    };
    size_t change_at = 0;
    for (auto waited = Clock::now(); change_at == 0 && ms_since(waited) < 20000;) {
        std::vector<EventListener::Event> now = listener.events();
        for (size_t i = 1; i < now.size() && change_at == 0; ++i)
            if (names_music(now[i])) change_at = i;
        if (change_at == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(change_at, 0u) << "an event for the change";
    std::string change = listener.events()[change_at].body;
    EXPECT_GT(std::stoul(event_value(change, "SystemUpdateID")), std::stoul(system_id)) << change;
    EXPECT_EQ(soap(s, "ContentDirectory", "GetSystemUpdateID", {}).out["Id"], event_value(change, "SystemUpdateID"));

    // A burst of changes: told in fewer events than changes, at most one
    // every 2 s, the last one with the final SystemUpdateID.
    for (int i = 0; i < 6; ++i) {
        fs::copy_file(track, media + "/Music/Burst " + std::to_string(i) + ".mp3");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto all_listed = [&] {
        for (int i = 0; i < 6; ++i)
            if (!listed(s, "0/Music", "0/Music/Burst " + std::to_string(i) + ".mp3")) return false;
        return true;
    };
    std::vector<EventListener::Event> events;
    for (auto waited = Clock::now(); ms_since(waited) < 30000;) {
        events = listener.events();
        if (events.size() > change_at + 1 && all_listed() &&
            event_value(events.back().body, "SystemUpdateID") ==
                soap(s, "ContentDirectory", "GetSystemUpdateID", {}).out["Id"])
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(events.size(), change_at + 1) << "an event for the burst";
    // The pace is the server's: its log stamps each event as it leaves the
    // moderation, so the gaps are read there, whatever delayed a delivery.
    std::vector<long> sent = event_stamps_ms(s.log());
    ASSERT_GE(sent.size(), 3u) << s.log();
    for (size_t i = 1; i < sent.size(); ++i) {
        long gap = sent[i] - sent[i - 1];
        if (gap < -12L * 3600 * 1000) gap += 24L * 3600 * 1000;  // past midnight
        EXPECT_GE(gap, 1900) << "event " << i << "\n" << s.log();
    }
    EXPECT_LT(events.size(), change_at + 1 + 6) << "the burst was told in fewer events than changes";
    EXPECT_EQ(event_value(events.back().body, "SystemUpdateID"),
              soap(s, "ContentDirectory", "GetSystemUpdateID", {}).out["Id"]);
    EXPECT_TRUE(all_listed());

    // Removed: gone from the listing.
    fs::remove(media + "/Music/New.mp3");
    added = Clock::now();
    while (listed(s, "0/Music", "0/Music/New.mp3") && ms_since(added) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(listed(s, "0/Music", "0/Music/New.mp3"));

    // A folder whose name holds the list's separator and its escape: the
    // id goes into ContainerUpdateIDs escaped, so the list still splits
    // into id,updateid pairs.
    std::string odd = media + "/Music/Odd, back\\slash";
    fs::create_directory(odd);
    fs::copy_file(track, odd + "/One.mp3");
    added = Clock::now();
    while (!listed(s, "0/Music", "0/Music/Odd, back\\slash") && ms_since(added) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (!listed(s, "0/Music/Odd, back\\slash", "0/Music/Odd, back\\slash/One.mp3") && ms_since(added) < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t seen = listener.events().size();
    fs::copy_file(track, odd + "/Two.mp3");
    std::string told;
    added = Clock::now();
    while (told.empty() && ms_since(added) < 20000) {
        std::vector<EventListener::Event> now = listener.events();
        for (size_t i = seen; i < now.size() && told.empty(); ++i) {
            std::string ids = event_value(now[i].body, "ContainerUpdateIDs");
            if (ids.find("Odd") != std::string::npos) told = ids;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(told.find("0/Music/Odd\\, back\\\\slash,"), std::string::npos) << told;
    EXPECT_EQ(told.find("Odd, "), std::string::npos) << told;
    EXPECT_EQ(s.stop(), 0);
}

// More changed folders than one event lists: the event carries the raised
// SystemUpdateID and no ContainerUpdateIDs, never a part of them that would
// tell the rest unchanged.
TEST_F(SubscribedServer, EventsGoThroughTheSenderAndTheServerNeverMapsLibcurl) {
    // The initial event came: the sender runs now (for 10 s after it).
    EXPECT_EQ(children(s.pid(), "upnpav-notify").size(), 1u);
    std::string maps = read_file("/proc/" + std::to_string(s.pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libcurl"), std::string::npos);
    EXPECT_EQ(maps.find("libcrypto"), std::string::npos);
}

TEST_F(SubscribedServer, AFloodOfChangedFoldersIsToldBySystemUpdateIdAlone) {

    // Each of 600 new folders has a child: 601 changed containers.
    const int kFolders = 600;
    for (int i = 0; i < kFolders; ++i) fs::create_directories(media + "/Many/" + std::to_string(i) + "/inner");
    auto started = Clock::now();
    std::string last_told;
    while (ms_since(started) < 15000) {
        unsigned total = 0;
        std::string id = soap(s, "ContentDirectory", "GetSystemUpdateID", {}).out["Id"];
        std::vector<EventListener::Event> events = listener.events();
        last_told = event_value(events.back().body, "SystemUpdateID");
        if (listed(s, "0", "0/Many") && (browse_objects(s, "0/Many", &total), total == kFolders) &&
            last_told == id && events.size() > 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<EventListener::Event> events = listener.events();
    ASSERT_GT(events.size(), 1u);
    EXPECT_EQ(last_told, soap(s, "ContentDirectory", "GetSystemUpdateID", {}).out["Id"]);
    bool untold = false;
    for (size_t i = 1; i < events.size(); ++i) {
        std::string ids = event_value(events[i].body, "ContainerUpdateIDs");
        size_t fields = ids.empty() ? 0 : std::count(ids.begin(), ids.end(), ',') + 1;
        EXPECT_LT(fields, 2u * 256) << "event " << i << " lists a part of a flood";
        untold |= ids.empty();
    }
    EXPECT_TRUE(untold) << "no event stood for the flood";
    EXPECT_EQ(s.stop(), 0);
}

TEST(ServerOverTime, RestartWithTheFolderUnchangedReadsNoFileAgain) {
    TempDir dir;
    std::string media = dir.path + "/media", state = dir.path + "/state";
    copy_samples(media);
    std::string why, udn;
    std::vector<std::string> first_listing;
    {
        Server s;
        ASSERT_TRUE(s.start(media, state, {}, &why)) << why;
        ASSERT_TRUE(s.wait_log("scan done", 10000)) << s.log();
        std::vector<std::pair<long, long>> scans = scan_lines(s.log());
        ASSERT_EQ(scans.size(), 1u) << s.log();
        EXPECT_GT(scans[0].first, 10);
        for (const DidlObject &o : browse_objects(s, "0/Music")) first_listing.push_back(o.id);
        udn = read_file(state + "/udn");
        // Ctrl-C takes the same way out as SIGTERM.
        EXPECT_EQ(s.stop(SIGINT), 0);
        EXPECT_NE(s.log().find("stopping on SIGINT"), std::string::npos) << s.log();
        EXPECT_NE(s.log().find("stopped"), std::string::npos);
    }
    Server again;
    ASSERT_TRUE(again.start(media, state, {}, &why)) << why;
    // The log holds both runs, so the first run's "scan done" is there from
    // the start: wait for the second one.
    std::string log;
    std::vector<std::pair<long, long>> scans;
    for (auto waited = Clock::now(); ms_since(waited) < 20000; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        log = again.log();
        scans = scan_lines(log);
        if (scans.size() >= 2) break;
    }
    ASSERT_EQ(scans.size(), 2u) << log;
    EXPECT_EQ(scans[1].first, 0) << log;
    EXPECT_GT(scans[1].second, 10);
    std::vector<std::string> listing;
    for (const DidlObject &o : browse_objects(again, "0/Music")) listing.push_back(o.id);
    EXPECT_EQ(listing, first_listing) << "the same ids after a restart";
    EXPECT_EQ(read_file(state + "/udn"), udn);
    EXPECT_NE(http("GET", again.base() + "/description.xml").body.find(udn.substr(0, 36)), std::string::npos);
    EXPECT_EQ(again.stop(), 0);
}

}  // namespace
