/*
 * Checks how a filter text turns into a record of integer flags. A helper flattens a record into
 * the set of names whose flag is set, so a case is a plain comparison of a filter string with an
 * expected set, and an extra flag fails as surely as a missing one. The fixture reads, converts
 * and frees a record in one call. The last test handles records itself, because it counts
 * allocator blocks and makes chosen allocations fail.
 */
#include "support/test_support.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>

using upnpav_test::UpnpavTest;

namespace {

using Flags = std::set<std::string>;

// The flags a record wants, read field by field.
Flags wanted(const upnpav_filter_values *v) {
    // Each name is tied to its member by hand, so a flag added to the record stays untested until
    // it gets a row here.
    const std::pair<const char *, int> fields[] = {
        {"attr_child_count", v->attr_child_count},
        {"attr_searchable", v->attr_searchable},
        {"attr_ref_id", v->attr_ref_id},
        {"res", v->res},
        {"res_size", v->res_size},
        {"res_duration", v->res_duration},
        {"res_bitrate", v->res_bitrate},
        {"res_sample_frequency", v->res_sample_frequency},
        {"res_bits_per_sample", v->res_bits_per_sample},
        {"res_nr_audio_channels", v->res_nr_audio_channels},
        {"res_resolution", v->res_resolution},
        {"res_color_depth", v->res_color_depth},
        {"res_protection", v->res_protection},
        {"upnp_artist", v->upnp_artist},
        {"upnp_author", v->upnp_author},
        {"upnp_author_role", v->upnp_author_role},
        {"upnp_actor", v->upnp_actor},
        {"upnp_producer", v->upnp_producer},
        {"upnp_genre", v->upnp_genre},
        {"upnp_album", v->upnp_album},
        {"upnp_album_art_uri", v->upnp_album_art_uri},
        {"upnp_album_art_uri_profile_id", v->upnp_album_art_uri_profile_id},
        {"upnp_long_description", v->upnp_long_description},
        {"upnp_original_track_number", v->upnp_original_track_number},
        {"dc_publisher", v->dc_publisher},
        {"dc_description", v->dc_description},
        {"dc_date", v->dc_date},
        {"dc_creator", v->dc_creator},
    };
    Flags out;
    for (const auto &f : fields) {
        // The set alone would hide a value such as 2, since whatever is not 0 counts as wanted on
        // the next line.
        EXPECT_TRUE(f.second == 0 || f.second == 1) << f.first << " is " << f.second;
        if (f.second != 0) out.insert(f.first);
    }
    return out;
}

// What "res#" has to set: the element's own flag and its nine attributes.
const Flags kResAll = {"res",           "res_size",            "res_duration",
                       "res_bitrate",   "res_sample_frequency", "res_bits_per_sample",
                       "res_nr_audio_channels", "res_resolution", "res_color_depth",
                       "res_protection"};

Flags all_flags() {
    upnpav_filter_values every;
    // Filling with bytes of 1 gives a flag the value 1 only while flags are one byte wide. A
    // four-byte member would read as 0x01010101 and fail the check for 0 or 1 in wanted().
    std::memset(&every, 1, sizeof every);
    return wanted(&every);
}

class FilterTest : public UpnpavTest {
protected:
    Flags read(const char *filter) {
        upnpav_filter_values *v = upnpav_read_filter_values(filter);
        EXPECT_NE(v, nullptr);
        // EXPECT_NE lets the function run on, so a null record has to be caught before wanted()
        // reads through it. The name returned is no flag, so it cannot equal an expected set.
        if (v == nullptr) return {"(no record)"};
        Flags out = wanted(v);
        upnpav_filter_values_free(v);
        return out;
    }
};

TEST_F(FilterTest, EveryKeySetsExactlyItsFlags) {
    // A res attribute brings the flag of res with it, apart from protocolInfo, which has no flag
    // of its own. The roles differ: "upnp:author@role" sets the role flag without upnp_author,
    // while "upnp:artist@role" sets the plain artist flag.
    const std::pair<const char *, Flags> cases[] = {
        {"@childCount", {"attr_child_count"}},
        {"@searchable", {"attr_searchable"}},
        {"@refID", {"attr_ref_id"}},
        {"res", {"res"}},
        {"res@protocolInfo", {"res"}},
        {"res@size", {"res", "res_size"}},
        {"res@duration", {"res", "res_duration"}},
        {"res@bitrate", {"res", "res_bitrate"}},
        {"res@sampleFrequency", {"res", "res_sample_frequency"}},
        {"res@bitsPerSample", {"res", "res_bits_per_sample"}},
        {"res@nrAudioChannels", {"res", "res_nr_audio_channels"}},
        {"res@resolution", {"res", "res_resolution"}},
        {"res@colorDepth", {"res", "res_color_depth"}},
        {"res@protection", {"res", "res_protection"}},
        {"res#", kResAll},
        {"upnp:artist", {"upnp_artist"}},
        {"upnp:artist@role", {"upnp_artist"}},
        {"upnp:author", {"upnp_author"}},
        {"upnp:author@role", {"upnp_author_role"}},
        {"upnp:actor", {"upnp_actor"}},
        {"upnp:producer", {"upnp_producer"}},
        {"upnp:genre", {"upnp_genre"}},
        {"upnp:album", {"upnp_album"}},
        {"upnp:albumArtURI", {"upnp_album_art_uri"}},
        {"upnp:albumArtURI@dlna:profileID", {"upnp_album_art_uri", "upnp_album_art_uri_profile_id"}},
        {"upnp:longDescription", {"upnp_long_description"}},
        {"upnp:originalTrackNumber", {"upnp_original_track_number"}},
        {"dc:publisher", {"dc_publisher"}},
        {"dc:description", {"dc_description"}},
        {"dc:date", {"dc_date"}},
        {"dc:creator", {"dc_creator"}},
        // Keys are compared without regard to case, and only whole.
        {"DC:DATE", {"dc_date"}},
        {"RES@SIZE", {"res", "res_size"}},
        {"Upnp:AlbumArtUri@DLNA:PROFILEID", {"upnp_album_art_uri", "upnp_album_art_uri_profile_id"}},
        {"dc:dat", {}},
        {"dc:dates", {}},
        {"res@", {}},
        {"dc:title", {}},
        {"upnp:class", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(read(c.first), c.second) << c.first;
}

TEST_F(FilterTest, SeparatorsAndTheWholeFilterWildcard) {
    // Commas and blanks separate keys, in any number. A semicolon or a tab does not, so
    // "dc:date;upnp:album" is one unknown key and sets nothing. The star is a wildcard only as the
    // entire text: " *" wants nothing, and in "*,dc:date" only the date counts.
    const std::pair<const char *, Flags> cases[] = {
        {"*", all_flags()},
        {"*,dc:date", {"dc_date"}},
        {" *", {}},
        {"* ", {}},
        {"**", {}},
        {"", {}},
        {" , ,", {}},
        {"res@size, res@duration", {"res", "res_size", "res_duration"}},
        {",,dc:date  ,, upnp:album,,", {"dc_date", "upnp_album"}},
        {"dc:date upnp:album", {"dc_date", "upnp_album"}},
        {"upnp:album,dc:date,upnp:album", {"dc_date", "upnp_album"}},
        {"dc:date;upnp:album", {}},
        {"dc:date\tupnp:album", {}},
        {"dc:title,upnp:class,@childCount", {"attr_child_count"}},
    };
    // Guards the table in wanted(), on which the "*" case rests: 3 attr, 10 res, 11 upnp and 4 dc
    // flags make 28, so a lost or doubled row shows here.
    EXPECT_EQ(all_flags().size(), 28u);
    for (const auto &c : cases) EXPECT_EQ(read(c.first), c.second) << '"' << c.first << '"';
    EXPECT_EQ(read(nullptr), Flags{});
}

TEST_F(FilterTest, RecordIsTheModulesAndFailuresAreOrderly) {
    size_t blocks = slab_live_blocks("upnpav_data");
    upnpav_filter_values *v = upnpav_read_filter_values("*");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(slab_live_blocks("upnpav_data"), blocks + 1);  // the working copy is gone
    upnpav_filter_values_free(v);
    upnpav_filter_values_free(nullptr);

    // No record: NULL.
    slab_fail_after(0);
    // With 0 allocations allowed, the first one, for the record, is refused. The -1 that follows
    // lifts the limit again.
    EXPECT_EQ(upnpav_read_filter_values("*"), nullptr);
    slab_fail_after(-1);

    // No working copy: a record that wants nothing.
    slab_fail_after(1);
    // One allocation is allowed: the record gets it and the working copy is refused. The result
    // looks like that of a filter without known keys, and the caller still has a record to free.
    v = upnpav_read_filter_values("*");
    // Lifted before the ASSERT, which would leave the test at once and skip a later reset.
    slab_fail_after(-1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(wanted(v), Flags{});
    upnpav_filter_values_free(v);
}

}  // namespace
