// The records are the media server's as much as ours: their layout is ABI.
// Offsets are written in terms of the pointer size P so that the checks hold
// on 32-bit targets too (the sizes on 64-bit targets are noted beside them).
#include "libupnpav.h"

#include <stddef.h>  // the C header: the 32-bit layout check compiles this file freestanding

namespace {

// P is 8 on LP64 and 4 on a 32-bit target, so one formula covers both: 8 + 2 * P gives 24 or 16.
// Every check here is settled at compile time and leaves no code behind. Inserting, resizing or
// reordering a checked field stops the build instead of shifting what the media server reads.
constexpr size_t P = sizeof(char *);

static_assert(offsetof(UPNPAV_REQ, request_id) == 4, "");
static_assert(offsetof(UPNPAV_REQ, object_id) == 8, "");
static_assert(offsetof(UPNPAV_REQ, container_id) == 8 + P, "");
static_assert(offsetof(UPNPAV_REQ, browse_flag) == 8 + 2 * P, "");
static_assert(offsetof(UPNPAV_REQ, filter) == 8 + 3 * P, "");
// Two four-byte steps, here and at requested_count, sit between the P-wide slots. Together they
// add 8, so sort_criteria lands at 48 on LP64 and stays pointer-aligned without padding.
static_assert(offsetof(UPNPAV_REQ, starting_index) == 8 + 4 * P, "");
static_assert(offsetof(UPNPAV_REQ, requested_count) == 12 + 4 * P, "");
static_assert(offsetof(UPNPAV_REQ, sort_criteria) == 16 + 4 * P, "");
static_assert(offsetof(UPNPAV_REQ, search_criteria) == 16 + 5 * P, "");
static_assert(offsetof(UPNPAV_REQ, user_agent) == 16 + 6 * P, "");
// The size equals the end of user_agent (64 + 8 = 72 on LP64), so a field appended after it fails
// here even though all offsets still hold.
static_assert(sizeof(UPNPAV_REQ) == 16 + 7 * P, "");

// No P appears because the record holds no pointers. The last field starts at 27 and the size is
// 28, which leaves it exactly one byte.
static_assert(sizeof(upnpav_filter_values) == 28, "");
static_assert(offsetof(upnpav_filter_values, res) == 3, "");
static_assert(offsetof(upnpav_filter_values, upnp_artist) == 13, "");
static_assert(offsetof(upnpav_filter_values, dc_creator) == 27, "");

// 36 is not a multiple of 8, so on LP64 the record cannot have eight-byte alignment. With natural
// alignment the compiler would pad it to 40 and this check would fail.
static_assert(sizeof(upnp_container) == 4 * P + 4, "upnp_container is 36 bytes on LP64");
static_assert(offsetof(upnp_container, title) == 3 * P, "");
static_assert(offsetof(upnp_container, child_count) == 4 * P, "");

static_assert(sizeof(upnp_item) == 4 * P, "upnp_item is 32 bytes on LP64");
static_assert(offsetof(upnp_item, title) == 3 * P, "");

// The three media records share their header.
#define HEADER_CHECKS(T)                                        \
    static_assert(offsetof(T, parent_id) == P, "");             \
    static_assert(offsetof(T, id) == 2 * P, "");                \
    static_assert(offsetof(T, ref_id) == 3 * P, "");            \
    static_assert(offsetof(T, path) == 4 * P, "");              \
    static_assert(offsetof(T, size) == 5 * P, "");              \
    static_assert(offsetof(T, reserved1) == 5 * P + 8, "");     \
    static_assert(offsetof(T, title) == 5 * P + 12, "")

// The macro leaves off its last semicolon, which each use supplies. The title sits at 5 * P + 12,
// or 52 on LP64, so the fields particular to each record begin at 6 * P + 12.
HEADER_CHECKS(upnp_audio_item);
HEADER_CHECKS(upnp_video_item);
HEADER_CHECKS(upnp_image_item);

static_assert(offsetof(upnp_audio_item, album) == 6 * P + 12, "");
static_assert(offsetof(upnp_audio_item, genre) == 7 * P + 12, "");
static_assert(offsetof(upnp_audio_item, extra_text_1) == 8 * P + 12, "");
// The four bytes up to description move the following fields from 12 to 16 past a multiple of P:
// on LP64 84 is followed by 88.
static_assert(offsetof(upnp_audio_item, track_number) == 9 * P + 12, "");
static_assert(offsetof(upnp_audio_item, description) == 9 * P + 16, "");
static_assert(offsetof(upnp_audio_item, publisher) == 10 * P + 16, "");
static_assert(offsetof(upnp_audio_item, date) == 11 * P + 16, "");
static_assert(offsetof(upnp_audio_item, album_artist) == 12 * P + 16, "");
static_assert(offsetof(upnp_audio_item, artist) == 13 * P + 16, "");
static_assert(offsetof(upnp_audio_item, duration) == 14 * P + 16, "");
static_assert(offsetof(upnp_audio_item, composer) == 15 * P + 16, "");
// Only four bytes wide, so album_art_uri follows at 148 on LP64, which is not a multiple of 8;
// padding in between would break the next check.
static_assert(offsetof(upnp_audio_item, album_art_kind) == 16 * P + 16, "");
static_assert(offsetof(upnp_audio_item, album_art_uri) == 16 * P + 20, "");
// Sixteen bytes are held here, up to 17 * P + 36.
static_assert(offsetof(upnp_audio_item, reserved2) == 17 * P + 20, "156 on LP64");
static_assert(offsetof(upnp_audio_item, extra_text_2) == 17 * P + 36, "");
static_assert(sizeof(upnp_audio_item) == 18 * P + 36, "upnp_audio_item is 180 bytes on LP64");

static_assert(offsetof(upnp_video_item, extra_text_3) == 8 * P + 12, "");
static_assert(offsetof(upnp_video_item, reserved2) == 9 * P + 12, "84 on LP64");
static_assert(offsetof(upnp_video_item, extra_text_4) == 9 * P + 16, "");
static_assert(offsetof(upnp_video_item, duration) == 14 * P + 16, "same place as in the audio record");
// Compares the records with each other, so moving duration in one of them and adjusting only that
// record's number still stops the build.
static_assert(offsetof(upnp_video_item, duration) == offsetof(upnp_audio_item, duration), "");
static_assert(offsetof(upnp_video_item, extra_text_9) == 15 * P + 16, "");
// Reserves 28 bytes, from 144 to 172 on LP64; reserved4 below takes 20, from 180 to 200.
static_assert(offsetof(upnp_video_item, reserved3) == 16 * P + 16, "144 on LP64");
static_assert(offsetof(upnp_video_item, extra_text_10) == 16 * P + 44, "");
static_assert(offsetof(upnp_video_item, reserved4) == 17 * P + 44, "180 on LP64");
static_assert(offsetof(upnp_video_item, extra_text_11) == 17 * P + 64, "");
static_assert(sizeof(upnp_video_item) == 18 * P + 64, "upnp_video_item is 208 bytes on LP64");

static_assert(offsetof(upnp_image_item, long_description) == 6 * P + 12, "");
static_assert(offsetof(upnp_image_item, extra_text) == 9 * P + 12, "");
static_assert(offsetof(upnp_image_item, date) == 10 * P + 12, "");
static_assert(offsetof(upnp_image_item, width) == 11 * P + 12, "");
static_assert(offsetof(upnp_image_item, height) == 11 * P + 16, "");
// Height takes the last four bytes: 104 + 4 = 108 on LP64, with no tail padding.
static_assert(sizeof(upnp_image_item) == 11 * P + 20, "upnp_image_item is 108 bytes on LP64");

// An ordinary record: a machine word of the server's, the type, the object.
static_assert(offsetof(UPNPAV_RESPONSE_ENTRY, server_data) == 0, "");
// The operand of sizeof is not evaluated, so the null pointer is never dereferenced.
static_assert(sizeof(((UPNPAV_RESPONSE_ENTRY *)nullptr)->server_data) == P, "");
static_assert(offsetof(UPNPAV_RESPONSE_ENTRY, object_type) == P, "");

}  // namespace

namespace {

// No pointers: the same layout on every target.
static_assert(sizeof(upnpav_media_info) == 52, "");
// Plain numbers suffice from here on, since nothing in this record depends on P.
static_assert(offsetof(upnpav_media_info, video_profile) == 4, "");
static_assert(offsetof(upnpav_media_info, ts_packet_size) == 10, "");
static_assert(offsetof(upnpav_media_info, ts_timestamps) == 12, "");
static_assert(offsetof(upnpav_media_info, width) == 16, "");
static_assert(offsetof(upnpav_media_info, frame_rate_num) == 24, "");
static_assert(offsetof(upnpav_media_info, bitrate) == 32, "");
static_assert(offsetof(upnpav_media_info, sample_rate) == 40, "");
static_assert(offsetof(upnpav_media_info, reserved2) == 48, "");

}  // namespace
