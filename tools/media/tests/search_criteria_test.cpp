#include <gtest/gtest.h>

#include "search_criteria.h"

namespace {

using media::Kind;
using media::MediaObject;
using media::SearchCriteria;

// A music track and a folder, enough to tell each relation apart.
struct Objects {
    MediaObject root, folder, track;
    Objects() {
        root.id = "0";
        root.parent_id = "-1";
        root.name = "media";
        folder.kind = Kind::Folder;
        folder.id = "0/Music";
        folder.name = "Music";
        folder.parent_id = "0";
        track.kind = Kind::Audio;
        track.id = "0/Music/01 Morning.mp3";
        track.name = "01 Morning.mp3";
        track.parent_id = "0/Music";
        track.size = 13779;
        track.info.title = "Morning";
        track.info.artist = "Anna Keys";
        track.info.album = "Quiet Piano";
        track.info.track = 1;
        track.info.date = "2021";
    }
};

TEST(SearchCriteria, RelationsOnATrackAndAFolder) {
    struct Case {
        const char *criteria;
        bool track, folder;
    } cases[] = {
        {"*", true, true},
        {"  *  ", true, true},
        {"upnp:class derivedfrom \"object.item\"", true, false},
        {"upnp:class derivedfrom \"object.item.audioItem\"", true, false},
        {"upnp:class derivedfrom \"object.container\"", false, true},
        // A prefix must end at a dot: "object.it" is no class.
        {"upnp:class derivedfrom \"object.it\"", false, false},
        {"upnp:class = \"object.item.audioItem.musicTrack\"", true, false},
        {"dc:title contains \"morn\"", true, false},
        {"dc:title contains \"MORN\"", true, false},
        {"dc:title doesNotContain \"morn\"", false, true},
        {"dc:title contains \"mus\"", false, true},
        {"upnp:class derivedfrom \"object.item\" and dc:title contains \"Morning\"", true, false},
        {"upnp:class derivedfrom \"object.item\" and dc:title contains \"Evening\"", false, false},
        {"dc:title = \"Music\" or dc:title = \"Morning\"", true, true},
        // 'and' binds closer than 'or'.
        {"dc:title = \"Music\" or dc:title = \"Morning\" and upnp:album = \"none\"", false, true},
        {"(dc:title = \"Music\" or dc:title = \"Morning\") and upnp:album = \"Quiet Piano\"", true, false},
        {"upnp:artist exists true", true, false},
        {"upnp:artist exists false", false, true},
        {"dc:creator = \"anna keys\"", true, false},
        // Numbers compare as numbers, not as texts.
        {"res@size > \"9000\"", true, false},
        {"res@size < \"100000\"", true, false},
        {"upnp:originalTrackNumber >= \"1\"", true, false},
        {"dc:date <= \"2020\"", false, false},
        {"@parentID = \"0\"", false, true},
        {"@id = \"0/Music/01 Morning.mp3\"", true, false},
        {"dc:title contains \"say \\\"hi\\\"\"", false, false},
        // A property nobody has: no relation holds but 'exists false'.
        {"upnp:rating = \"5\"", false, false},
        {"upnp:rating exists false", true, true},
        {"dc:title=\"Morning\"", true, false},
    };
    Objects o;
    for (const Case &c : cases) {
        std::string error;
        auto criteria = SearchCriteria::parse(c.criteria, &error);
        ASSERT_TRUE(criteria) << c.criteria << ": " << error;
        EXPECT_EQ(criteria->matches(o.track), c.track) << c.criteria;
        EXPECT_EQ(criteria->matches(o.folder), c.folder) << c.criteria;
    }
}

TEST(SearchCriteria, MalformedTextsAreRefusedWithAReason) {
    const char *cases[] = {
        "",
        "dc:title",
        "dc:title contains",
        "dc:title contains Morning",
        "dc:title contains \"Morning",
        "dc:title resembles \"x\"",
        "dc:title contains \"a\" and",
        "(dc:title contains \"a\"",
        "dc:title contains \"a\")",
        "upnp:artist exists maybe",
        "* and dc:title contains \"a\"",
        "and dc:title contains \"a\"",
    };
    for (const char *text : cases) {
        std::string error;
        EXPECT_FALSE(SearchCriteria::parse(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // Nesting is bounded (a client's text must not exhaust the stack);
    // the depth anyone writes still reads.
    auto nested = [](int depth) {
        return std::string(static_cast<size_t>(depth), '(') + "dc:title contains \"a\"" +
               std::string(static_cast<size_t>(depth), ')');
    };
    std::string error;
    EXPECT_TRUE(SearchCriteria::parse(nested(64), &error)) << error;
    EXPECT_FALSE(SearchCriteria::parse(nested(65), &error));
    EXPECT_NE(error.find("nested"), std::string::npos) << error;
    EXPECT_FALSE(SearchCriteria::parse(nested(200000), &error));
}

// A run of relations as long as a body holds is no deeper for it: it reads,
// matches and is let go on a thread's stack, whatever its length.
TEST(SearchCriteria, LongRunsOfAndAndOrCostNoDepth) {
    Objects o;
    for (const char *join : {" and ", " or "}) {
        std::string text = "dc:title exists true";
        for (int i = 0; i < 200000; ++i) text += join + std::string("upnp:album = \"Quiet Piano\"");
        text += join + std::string("dc:title = \"Morning\"");
        std::string error;
        auto criteria = SearchCriteria::parse(text, &error);
        ASSERT_TRUE(criteria) << error;
        EXPECT_TRUE(criteria->matches(o.track)) << join;
        // The folder has a title and no album: only the 'or' holds for it.
        EXPECT_EQ(criteria->matches(o.folder), std::string(join) == " or ") << join;
    }
}

}  // namespace
