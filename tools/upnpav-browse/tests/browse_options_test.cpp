/*
 * Checks how command-line words become the argument list of a UPnP action. Each table row goes
 * through the option parser and then action_args, and the name and value pairs that come out are
 * compared in order, so a row fixes the position of an argument as well as its value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browse_options.h"

namespace {

using Args = std::vector<std::pair<std::string, std::string>>;

Args merged(std::vector<std::string> words) {
    // The program name takes the first place, as in main. It goes in before the pointers are
    // taken, because an insert can move the strings they point to.
    words.insert(words.begin(), "upnpav-browse");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    browse::Options o;
    std::string error;
    EXPECT_TRUE(browse::parse_options(static_cast<int>(argv.size()), argv.data(), &o, &error)) << error;
    return browse::action_args(o);
}

TEST(ArgumentMerge, AGivenArgumentReplacesItsDefaultOnly) {
    // The rows pick untouched defaults by index, so this order matters. A replaced argument keeps
    // its place and spelling (objectid fills ObjectID), the last value wins, and a new or
    // removed-then-given name goes to the end.
    const Args browse = {{"ObjectID", "0"},       {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
                         {"StartingIndex", "0"},  {"RequestedCount", "0"},                {"SortCriteria", ""}};
    struct Case {
        std::vector<std::string> words;
        Args want;
    } cases[] = {
        {{}, browse},
        // The README's example: the Filter stays, so tracks keep their res.
        {{"--arg", "ObjectID=0/Music"},
         {{"ObjectID", "0/Music"}, browse[1], browse[2], browse[3], browse[4], browse[5]}},
        {{"--arg", "objectid=0/Music", "--arg", "Filter=dc:title", "--arg", "Filter="},
         {{"ObjectID", "0/Music"}, browse[1], {"Filter", ""}, browse[3], browse[4], browse[5]}},
        {{"--arg", "X-Extra=1", "--arg", "SortCriteria=-dc:date"},
         {browse[0], browse[1], browse[2], browse[3], browse[4], {"SortCriteria", "-dc:date"}, {"X-Extra", "1"}}},
        {{"--no-arg", "ObjectID", "--no-arg", "sortcriteria"}, {browse[1], browse[2], browse[3], browse[4]}},
        {{"--no-arg", "Filter", "--arg", "Filter=res"},
         {browse[0], browse[1], browse[3], browse[4], browse[5], {"Filter", "res"}}},
        {{"--action=Search", "--arg", "SearchCriteria=dc:title contains \"a\""},
         {{"ContainerID", "0"}, {"SearchCriteria", "dc:title contains \"a\""}, {"Filter", "*"}, {"StartingIndex", "0"},
          {"RequestedCount", "0"}, {"SortCriteria", ""}}},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &w : c.words) line += w + " ";
        EXPECT_EQ(merged(c.words), c.want) << line;
    }
}

}  // namespace
