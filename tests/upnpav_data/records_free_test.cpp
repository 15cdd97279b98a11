/*
 * Checks that releasing a library record gives back the blocks it owns and leaves its reserved
 * fields alone. Builders make records whose texts are separate allocations counted under "test",
 * and the fixture reports how far that count has grown since SetUp. The tests hand records to the
 * release functions and expect the growth to return to zero. Response entries come last, as owners
 * that choose the release by object type and leave an object of unknown type to the caller.
 */
#include "support/test_support.h"

#include <cstring>

using upnpav_test::dup;
using upnpav_test::new_record;
using upnpav_test::UpnpavTest;

namespace {

// Every text set.  The reserved blocks hold a pattern that is no block of the
// allocator: releasing one would abort the test.
#define TEXT(f) r->f = dup(#f)

// TEXT stores a field's own name as its text, so title reads "title"; the test of unknown types
// compares against that.
upnp_container *full_container() {
    auto *r = new_record<upnp_container>();
    TEXT(parent_id); TEXT(id); TEXT(upnp_class); TEXT(title);
    r->child_count = 3;
    return r;
}

// Plain items are released here through a response entry, or by hand when the entry's type is
// unknown.
upnp_item *full_item() {
    auto *r = new_record<upnp_item>();
    TEXT(upnp_class); TEXT(parent_id); TEXT(id); TEXT(title);
    return r;
}

upnp_audio_item *full_audio() {
    auto *r = new_record<upnp_audio_item>();
    TEXT(upnp_class); TEXT(parent_id); TEXT(id); TEXT(ref_id); TEXT(path); TEXT(title);
    TEXT(album); TEXT(genre); TEXT(extra_text_1); TEXT(description); TEXT(publisher);
    TEXT(date); TEXT(album_artist); TEXT(artist); TEXT(duration); TEXT(composer);
    TEXT(album_art_uri); TEXT(extra_text_2);
    r->reserved1 = 0xA5A5A5A5u;
    std::memset(r->reserved2, 0xA5, sizeof r->reserved2);
    return r;
}

upnp_video_item *full_video() {
    auto *r = new_record<upnp_video_item>();
    TEXT(upnp_class); TEXT(parent_id); TEXT(id); TEXT(ref_id); TEXT(path); TEXT(title);
    TEXT(extra_text_1); TEXT(extra_text_2); TEXT(extra_text_3); TEXT(extra_text_4);
    TEXT(extra_text_5); TEXT(extra_text_6); TEXT(extra_text_7); TEXT(extra_text_8);
    TEXT(duration); TEXT(extra_text_9); TEXT(extra_text_10); TEXT(extra_text_11);
    r->reserved1 = 0xA5A5A5A5u;
    r->reserved2 = 0xA5A5A5A5u;
    std::memset(r->reserved3, 0xA5, sizeof r->reserved3);
    std::memset(r->reserved4, 0xA5, sizeof r->reserved4);
    return r;
}

upnp_image_item *full_image() {
    auto *r = new_record<upnp_image_item>();
    TEXT(upnp_class); TEXT(parent_id); TEXT(id); TEXT(ref_id); TEXT(path); TEXT(title);
    TEXT(long_description); TEXT(description); TEXT(publisher); TEXT(extra_text); TEXT(date);
    r->reserved1 = 0xA5A5A5A5u;
    r->width = 640;
    r->height = 480;
    return r;
}

#undef TEXT

class RecordsFreeTest : public UpnpavTest {
protected:
    // Blocks the test made that are still alive.
    size_t live() const { return slab_live_blocks("test") - start_; }
    void SetUp() override {
        UpnpavTest::SetUp();
        // Read after the base SetUp, so that blocks it may make are not counted as the test's. The
        // subtraction in live() is unsigned: releasing more than was made wraps to a huge number
        // and still fails a comparison with 0.
        start_ = slab_live_blocks("test");
    }

private:
    size_t start_ = 0;
};

TEST_F(RecordsFreeTest, EachReleaseFunctionTakesEveryTextAndTheRecord) {
    // Five blocks have to go in this call, the four texts and the record. Checking after each type
    // ties a missed text to its release function.
    libupnpav_free_upnp_container(full_container());
    EXPECT_EQ(live(), 0u) << "container";
    libupnpav_free_upnp_audio_item(full_audio());
    EXPECT_EQ(live(), 0u) << "audio";
    libupnpav_free_upnp_video_item(full_video());
    EXPECT_EQ(live(), 0u) << "video";
    libupnpav_free_upnp_image_item(full_image());
    EXPECT_EQ(live(), 0u) << "image";

    // Records without texts: only the record goes.
    libupnpav_free_upnp_container(new_record<upnp_container>());
    libupnpav_free_upnp_audio_item(new_record<upnp_audio_item>());
    libupnpav_free_upnp_video_item(new_record<upnp_video_item>());
    libupnpav_free_upnp_image_item(new_record<upnp_image_item>());
    EXPECT_EQ(live(), 0u);

    // Null has to be accepted by all four functions; there is no count to compare, only a crash to
    // avoid.
    libupnpav_free_upnp_container(nullptr);
    libupnpav_free_upnp_audio_item(nullptr);
    libupnpav_free_upnp_video_item(nullptr);
    libupnpav_free_upnp_image_item(nullptr);
}

// The entry takes the object over only if its type is a known one. The pattern in server_data
// shows that the field is not treated as a block to release.
UPNPAV_RESPONSE_ENTRY *new_entry(int type, void *object) {
    auto *e = new_record<UPNPAV_RESPONSE_ENTRY>();
    e->server_data = 0xA5A5A5A5u;
    e->object_type = type;
    e->object = object;
    return e;
}

TEST_F(RecordsFreeTest, ResponseEntryReleasesItsObjectByType) {
    // Building the array makes all six objects before the first entry is freed, so the count is
    // compared once, after the loop.
    struct Case {
        int type;
        void *object;
    } cases[] = {
        {UPNPAV_OBJECT_CONTAINER, full_container()}, {UPNPAV_OBJECT_ITEM, full_item()},
        {UPNPAV_OBJECT_IMAGE, full_image()},         {UPNPAV_OBJECT_VIDEO, full_video()},
        {UPNPAV_OBJECT_AUDIO, full_audio()},
        {UPNPAV_OBJECT_ITEM, new_record<upnp_item>()},  // no texts
    };
    for (const Case &c : cases) UPNPAV_RESPONSE_ENTRY_free(new_entry(c.type, c.object));
    EXPECT_EQ(live(), 0u);

    // Entries without an object.
    for (int type = UPNPAV_OBJECT_CONTAINER; type <= UPNPAV_OBJECT_AUDIO; ++type)
        UPNPAV_RESPONSE_ENTRY_free(new_entry(type, nullptr));
    // The loop above goes by number from the container constant to the audio constant, so a type
    // outside that range would need the bounds moved.
    EXPECT_EQ(live(), 0u);
    UPNPAV_RESPONSE_ENTRY_free(nullptr);
}

TEST_F(RecordsFreeTest, UnknownTypeLeavesTheObjectToTheCaller) {
    for (int type : {0, 6, 9, -1}) {
        upnp_item *item = full_item();
        // Taken with the item alive and the entry not yet made: 5 blocks, four texts and the item.
        // The entry is made and freed before the next reading, which must give 5 again.
        size_t with_item = live();
        UPNPAV_RESPONSE_ENTRY_free(new_entry(type, item));
        EXPECT_EQ(live(), with_item) << type;  // only the entry went
        // The count alone would not show an item that was altered but not freed.
        EXPECT_STREQ(item->title, "title") << type;
        // The texts go before the item, whose fields are the pointers to them. Without this
        // cleanup the blocks would add up over the four types and the final count would not be 0.
        slab_cbcontext_free(item->upnp_class, "test", __LINE__);
        slab_cbcontext_free(item->parent_id, "test", __LINE__);
        slab_cbcontext_free(item->id, "test", __LINE__);
        slab_cbcontext_free(item->title, "test", __LINE__);
        slab_cbcontext_free(item, "test", __LINE__);
    }
    EXPECT_EQ(live(), 0u);
}

}  // namespace
