/*
 * Checks the mapping between a file's relative path and its object id in both directions. Short
 * paths become readable ids under "0/" with percent escapes, and these decode to exactly the path
 * they came from; ids that would pass 200 bytes become a hash, which cannot be decoded. The
 * storage labels that start such paths and the order in which names are listed are checked as
 * well.
 */
#include <gtest/gtest.h>

#include <string>

#include "object_id.h"

namespace {

using media::object_id_for;
using media::path_for_object_id;

TEST(ObjectIds, EncodeWhatAnElementCannotCarryAndReadBack) {
    struct Case {
        std::string rel, id;
    } cases[] = {
        {"", "0"},
        {"Music/a b.mp3", "0/Music/a b.mp3"},
        {"Caf\xc3\xa9 Cr\xc3\xa8me & Br\xc3\xbbl\xc3\xa9" "e.mp3", "0/Caf\xc3\xa9 Cr\xc3\xa8me & Br\xc3\xbbl\xc3\xa9" "e.mp3"},
        {"\xf0\x9f\x8e\xb5.flac", "0/\xf0\x9f\x8e\xb5.flac"},  // four bytes, valid
        {"caf\xe9.mp3", "0/caf%E9.mp3"},                       // Latin-1
        {"caf\xe8.mp3", "0/caf%E8.mp3"},
        {"100%.mp3", "0/100%25.mp3"},
        {"%E9.mp3", "0/%25E9.mp3"},  // a name that looks encoded stays itself
        {"tab\there\x7f.mp3", "0/tab%09here%7F.mp3"},
        {"\xc0\xaf.mp3", "0/%C0%AF.mp3"},          // overlong '/'
        {"\xed\xa0\x80.mp3", "0/%ED%A0%80.mp3"},   // a surrogate
        {"\xef\xbf\xbe.mp3", "0/%EF%BF%BE.mp3"},   // U+FFFE, no XML character
        {"cut\xe2\x82", "0/cut%E2%82"},            // a sequence cut off
        {"~tilde/~b.mp3", "0/%7Etilde/~b.mp3"},    // "0/~" is the hash form
    };
    for (const Case &c : cases) {
        EXPECT_EQ(object_id_for(c.rel), c.id) << c.rel;
        // A value no case expects, so that the root's empty path passes only if the call really
        // wrote it.
        std::string back = "unset";
        EXPECT_TRUE(path_for_object_id(c.id, &back)) << c.id;
        EXPECT_EQ(back, c.rel) << c.id;
        EXPECT_FALSE(media::is_hashed_id(c.id)) << c.id;
    }
}

TEST(ObjectIds, TextsNoPathEncodesToAreRefused) {
    // Each path has exactly one id, so any other spelling of it must fail, as must broken escapes,
    // a wrong root and the hash form.
    for (const char *id : {"0/caf%e9.mp3",          // lower case is not our spelling
                           "0/Caf%C3%A9.mp3",       // valid UTF-8 is written as it is
                           "0/a%", "0/a%4", "0/a%G1", "0/", "1/a", "", "00/a", "0/~0123456789abcdef"}) {
        std::string rel;
        EXPECT_FALSE(path_for_object_id(id, &rel)) << id;
    }
}

TEST(ObjectIds, LongIdsBecomeAStableHash) {
    std::string deep(300, 'd');
    std::string id = object_id_for(deep);
    // Three bytes for "0/~" and sixteen for the hash.
    EXPECT_EQ(id.size(), 3u + 16u);
    EXPECT_TRUE(media::is_hashed_id(id));
    EXPECT_EQ(id, object_id_for(deep));
    EXPECT_NE(id, object_id_for(deep + "e"));
    // The encoded length counts: 70 bytes that each take three.
    EXPECT_TRUE(media::is_hashed_id(object_id_for(std::string(70, '\xff'))));
    // 66 bytes make 198 after escaping, and "0/" brings the id to 200, the longest that stays
    // readable; 70 bytes would make 212.
    EXPECT_FALSE(media::is_hashed_id(object_id_for(std::string(66, '\xff'))));
    EXPECT_EQ(object_id_for(std::string(198, 'x')).size(), 200u);
    EXPECT_TRUE(media::is_hashed_id(object_id_for(std::string(199, 'x'))));
}

TEST(ObjectIds, StorageLabelsAreBaseNamesNumberedWhenRepeated) {
    // The last folder's own name is already taken by the second Music, so it gets a number in turn
    // and becomes Music~2~2.
    EXPECT_EQ(media::storage_labels({"/srv/Music", "/home/a/Music/", "/mnt/Photos", "/x/Music", "/y/Music~2"}),
              (std::vector<std::string>{"Music", "Music~2", "Photos", "Music~3", "Music~2~2"}));
    EXPECT_EQ(object_id_for("Music~2/caf\xe9.mp3"), "0/Music~2/caf%E9.mp3");
}

TEST(ObjectIds, NamesSortWithoutRegardToCaseThenByBytes) {
    EXPECT_TRUE(media::name_before("apple", "Banana"));
    EXPECT_TRUE(media::name_before("Apple", "apple"));
    EXPECT_FALSE(media::name_before("apple", "Apple"));
    EXPECT_TRUE(media::name_before("a", "ab"));
    // The accented letter starts with byte c3, above every ASCII letter, so it sorts after Z.
    EXPECT_TRUE(media::name_before("Zebra", "\xc3\x89t\xc3\xa9"));
}

}  // namespace
