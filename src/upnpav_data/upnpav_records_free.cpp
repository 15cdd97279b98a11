// Release functions of the object records and the response entry.  Each
// releases exactly the texts of its record, in record order; the blocks the
// media server reserves for itself are never touched.
#include "upnpav_data/release_texts.h"

namespace {

// The caller has already matched the object type. An item owns four texts and nothing else that is
// released here.
void free_upnp_item(upnp_item *item) {
    if (item == nullptr) return;
    char *const texts[] = {item->upnp_class, item->parent_id, item->id, item->title};
    upnpav::release_record_and_texts(item, texts);
}

}  // namespace

extern "C" {

// NULL is accepted, so UPNPAV_RESPONSE_ENTRY_free can pass on an entry's object unchecked. Each
// text must be NULL or a block of its own: one block shared by two fields would be released twice.
void libupnpav_free_upnp_container(upnp_container *container) {
    if (container == nullptr) return;
    char *const texts[] = {container->parent_id, container->id, container->upnp_class,
                           container->title};
    upnpav::release_record_and_texts(container, texts);
}

void libupnpav_free_upnp_audio_item(upnp_audio_item *item) {
    if (item == nullptr) return;
    // The array is the whole list of what gets released, so a text field added to the record has
    // to be added here or it leaks. Its 18 entries agree with the 18 pointer sizes that the C test
    // counts in the record.
    char *const texts[] = {item->upnp_class,   item->parent_id, item->id,
                           item->ref_id,       item->path,      item->title,
                           item->album,        item->genre,     item->extra_text_1,
                           item->description,  item->publisher, item->date,
                           item->album_artist, item->artist,    item->duration,
                           item->composer,     item->album_art_uri, item->extra_text_2};
    upnpav::release_record_and_texts(item, texts);
}

void libupnpav_free_upnp_video_item(upnp_video_item *item) {
    if (item == nullptr) return;
    // Numbered texts are owned like the named ones; leaving one out would leak it whenever it is
    // set.
    char *const texts[] = {item->upnp_class,    item->parent_id,     item->id,
                           item->ref_id,        item->path,          item->title,
                           item->extra_text_1,  item->extra_text_2,  item->extra_text_3,
                           item->extra_text_4,  item->extra_text_5,  item->extra_text_6,
                           item->extra_text_7,  item->extra_text_8,  item->duration,
                           item->extra_text_9,  item->extra_text_10, item->extra_text_11};
    upnpav::release_record_and_texts(item, texts);
}

void libupnpav_free_upnp_image_item(upnp_image_item *item) {
    if (item == nullptr) return;
    // Eleven texts, the same number as the pointer sizes in this record's checked size.
    char *const texts[] = {item->upnp_class,       item->parent_id,   item->id,
                           item->ref_id,           item->path,        item->title,
                           item->long_description, item->description, item->publisher,
                           item->extra_text,       item->date};
    upnpav::release_record_and_texts(item, texts);
}

// The object is released before the entry. object_type must describe the record really stored: the
// cast relies on it, and a wrong type would release fields read at another record's offsets.
void UPNPAV_RESPONSE_ENTRY_free(UPNPAV_RESPONSE_ENTRY *entry) {
    if (entry == nullptr) return;
    void *object = entry->object;
    switch (entry->object_type) {
        case UPNPAV_OBJECT_CONTAINER:
            libupnpav_free_upnp_container(static_cast<upnp_container *>(object));
            break;
        case UPNPAV_OBJECT_ITEM: free_upnp_item(static_cast<upnp_item *>(object)); break;
        case UPNPAV_OBJECT_IMAGE:
            libupnpav_free_upnp_image_item(static_cast<upnp_image_item *>(object));
            break;
        case UPNPAV_OBJECT_VIDEO:
            libupnpav_free_upnp_video_item(static_cast<upnp_video_item *>(object));
            break;
        case UPNPAV_OBJECT_AUDIO:
            libupnpav_free_upnp_audio_item(static_cast<upnp_audio_item *>(object));
            break;
        default: break;  // not ours to know: the caller keeps the object
    }
    // The entry goes even when its type was not recognised, so a caller that keeps such an object
    // must have saved the pointer before this call.
    UPNPAV_FREE(UPNPAV_MOD_DATA, entry);
}

}  // extern "C"
