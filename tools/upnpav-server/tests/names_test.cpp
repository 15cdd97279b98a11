// Hostile names: every file the index lists plays, whatever bytes its name
// holds, through the real server and a client that takes the URLs as the
// listing wrote them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

TEST(Names, EveryListedFilePlaysWhateverItsName) {
    // The file's name, and its id's last segment (the ids escape what is
    // not printable UTF-8, and the escape itself).
    const std::pair<std::string, std::string> names[] = {
        {"what?.m4a", "what?.m4a"},
        {"hash#tag.m4a", "hash#tag.m4a"},
        {"back\\slash.m4a", "back\\slash.m4a"},
        {"100%.m4a", "100%25.m4a"},
        {"new\nline.m4a", "new%0Aline.m4a"},
        {"bad\xff\xfeutf8.m4a", "bad%FF%FEutf8.m4a"},
    };
    TempDir dir;
    std::string media = dir.path + "/media", state = dir.path + "/state";
    fs::create_directories(media + "/Music");
    fs::create_directory(state);
    std::string bytes = read_file(UPNPAV_SERVER_SAMPLES "/Music/Bells.m4a");
    ASSERT_FALSE(bytes.empty());
    for (const auto &n : names) write_file(media + "/Music/" + n.first, bytes);

    Server s;
    std::string why;
    ASSERT_TRUE(s.start(media, state, {}, &why)) << why;
    ASSERT_TRUE(s.wait_log("scan done", 20000)) << s.log();

    // Found through the folder's listing, by the id's last segment.
    std::map<std::string, DidlObject> listed;
    unsigned total = 0;
    for (const DidlObject &o : browse_objects(s, "0/Music", &total))
        if (!o.container) listed[o.id.substr(o.id.rfind('/') + 1)] = o;
    EXPECT_EQ(total, sizeof names / sizeof names[0]);
    std::string ids;
    for (const auto &l : listed) ids += "\n  " + l.second.id;
    for (const auto &n : names) {
        SCOPED_TRACE(n.second);
        auto it = listed.find(n.second);
        if (it == listed.end()) {
            ADD_FAILURE() << "not listed; the ids: " << ids;
            continue;
        }
        const DidlObject &o = it->second;
        EXPECT_FALSE(o.res.empty());
        for (const DidlRes &r : o.res) {
            Http got = http("GET", r.url);
            EXPECT_EQ(got.status, 200) << r.url << "\n" << s.log();
            EXPECT_TRUE(got.body == bytes) << r.url << ": " << got.body.size() << " bytes";
        }
        if (!o.album_art.empty()) {
            EXPECT_EQ(http("GET", o.album_art).status, 200) << o.album_art;
        }
    }
    EXPECT_EQ(s.stop(), 0);
}

}  // namespace
