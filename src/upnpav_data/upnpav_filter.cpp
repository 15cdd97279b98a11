// The Filter argument as one flag per optional property.
#include "libupnpav_util/upnpav_common.h"

#include <strings.h>

#include <cstddef>
#include <cstring>

namespace {

// Every flag is one byte and the record is packed, so a flag's offset is its
// index and a set of flags fits in one 32-bit mask.
constexpr size_t kFlagCount = sizeof(upnpav_filter_values);
// The masks below are 32-bit, one bit per byte of the record. The build stops here when the
// record's size changes, because the shift that makes the full mask is undefined from 32 flags on.
static_assert(kFlagCount == 28, "one byte per flag");

// The byte offset becomes the bit number: a flag at offset 3 gives 1u << 3, which is 8.
#define FLAG(f) (1u << offsetof(upnpav_filter_values, f))

constexpr uint32_t kResAll = FLAG(res) | FLAG(res_size) | FLAG(res_duration) | FLAG(res_bitrate) |
                             FLAG(res_sample_frequency) | FLAG(res_bits_per_sample) |
                             FLAG(res_nr_audio_channels) | FLAG(res_resolution) |
                             FLAG(res_color_depth) | FLAG(res_protection);

struct FilterKey {
    const char *key;
    size_t length;
    uint32_t flags;
};

// The length leaves out the terminator, so "res" counts 3. This holds for string literals only; a
// pointer would give the size of a pointer.
#define KEY(text, flags) {text, sizeof(text) - 1, flags}

// Compared without regard to case.  A res attribute also wants res itself.
constexpr FilterKey kKeys[] = {
    KEY("@childCount", FLAG(attr_child_count)),
    KEY("@searchable", FLAG(attr_searchable)),
    KEY("@refID", FLAG(attr_ref_id)),
    KEY("res", FLAG(res)),
    KEY("res@protocolInfo", FLAG(res)),
    KEY("res@size", FLAG(res) | FLAG(res_size)),
    KEY("res@duration", FLAG(res) | FLAG(res_duration)),
    KEY("res@bitrate", FLAG(res) | FLAG(res_bitrate)),
    KEY("res@sampleFrequency", FLAG(res) | FLAG(res_sample_frequency)),
    KEY("res@bitsPerSample", FLAG(res) | FLAG(res_bits_per_sample)),
    KEY("res@nrAudioChannels", FLAG(res) | FLAG(res_nr_audio_channels)),
    KEY("res@resolution", FLAG(res) | FLAG(res_resolution)),
    KEY("res@colorDepth", FLAG(res) | FLAG(res_color_depth)),
    KEY("res@protection", FLAG(res) | FLAG(res_protection)),
    KEY("res#", kResAll),
    KEY("upnp:artist", FLAG(upnp_artist)),
    KEY("upnp:artist@role", FLAG(upnp_artist)),
    KEY("upnp:author", FLAG(upnp_author)),
    KEY("upnp:author@role", FLAG(upnp_author_role)),
    KEY("upnp:actor", FLAG(upnp_actor)),
    KEY("upnp:producer", FLAG(upnp_producer)),
    KEY("upnp:genre", FLAG(upnp_genre)),
    KEY("upnp:album", FLAG(upnp_album)),
    KEY("upnp:albumArtURI", FLAG(upnp_album_art_uri)),
    KEY("upnp:albumArtURI@dlna:profileID",
        FLAG(upnp_album_art_uri) | FLAG(upnp_album_art_uri_profile_id)),
    KEY("upnp:longDescription", FLAG(upnp_long_description)),
    KEY("upnp:originalTrackNumber", FLAG(upnp_original_track_number)),
    KEY("dc:publisher", FLAG(dc_publisher)),
    KEY("dc:description", FLAG(dc_description)),
    KEY("dc:date", FLAG(dc_date)),
    KEY("dc:creator", FLAG(dc_creator)),
};

#undef KEY
#undef FLAG

// The token points into a longer string and has no terminator of its own. Comparing the lengths
// first keeps "res" from matching the start of "res@size".
uint32_t flags_of_token(const char *token, size_t length) {
    for (const FilterKey &k : kKeys) {
        if (k.length == length && strncasecmp(token, k.key, length) == 0) return k.flags;
    }
    // An unknown name adds no bit, so it is ignored and the rest of the filter still counts.
    return 0;
}

bool is_separator(char c) { return c == ',' || c == ' '; }

}  // namespace

extern "C" {

// The caller owns the result and releases it with upnpav_filter_values_free. NULL means the record
// could not be allocated; a NULL filter or a failed copy gives a record with no flag set.
upnpav_filter_values *upnpav_read_filter_values(const char *filter) {
    auto *values = static_cast<upnpav_filter_values *>(
        UPNPAV_CALLOC(UPNPAV_MOD_DATA, 1, sizeof(upnpav_filter_values)));
    if (values == nullptr || filter == nullptr) return values;
    char *copy = UPNPAV_STRDUP(UPNPAV_MOD_DATA, filter);
    if (copy == nullptr) return values;

    uint32_t wanted = 0;
    const char *p = copy;
    // Only a filter that is exactly "*" selects everything. In "*,res" the star is looked up as a
    // token and matches no key.
    if (std::strcmp(p, "*") == 0) {
        // With 28 flags this is 0x0FFFFFFF, bits 0 to 27.
        wanted = (1u << kFlagCount) - 1;
    } else {
        while (*p != '\0') {
            while (is_separator(*p)) ++p;
            const char *start = p;
            while (*p != '\0' && !is_separator(*p)) ++p;
            // The token is empty when separators end the text: after "res," the skip stops at the
            // terminator and start equals p.
            if (p > start) wanted |= flags_of_token(start, static_cast<size_t>(p - start));
        }
    }
    UPNPAV_FREE(UPNPAV_MOD_DATA, copy);
    // The flags are plain bytes: write them through a byte view of the record.
    auto *bytes = reinterpret_cast<uint8_t *>(values);
    // Bit i lands in byte i as 0 or 1, so "res@size" sets two bytes.
    for (size_t i = 0; i < kFlagCount; ++i) bytes[i] = (wanted >> i) & 1u;
    return values;
}

void upnpav_filter_values_free(upnpav_filter_values *values) {
    UPNPAV_FREE(UPNPAV_MOD_DATA, values);
}

}  // extern "C"
