// The library's records filled from a MediaObject, and the element writer
// that fits each record.
#pragma once

#include <memory>
#include <string>

#include <libupnpav.h>

#include "captions.h"
#include "object_source.h"

namespace media {

// The allocator tag of every block this library allocates itself.
extern const char kMediaModule[];

struct EntryRelease {
    void operator()(UPNPAV_RESPONSE_ENTRY *e) const { UPNPAV_RESPONSE_ENTRY_free(e); }
};
using Entry = std::unique_ptr<UPNPAV_RESPONSE_ENTRY, EntryRelease>;

// The record of one object; null, or an entry without an object, when the
// allocator refused.
Entry make_entry(const MediaObject &object);

// The element text of an entry (release it with slab_cbcontext_free), or
// null when the writer refused.
// `stream`, for an audio or video entry whose file was probed, makes the
// profile come from the content and adds the stream attributes to res.
char *write_element(UPNPAV_RESPONSE_ENTRY *entry, const upnpav_filter_values *filter, const AnswerSettings &s,
                    const upnpav_media_info *stream = nullptr);

// Appends an element's text to the Result, with the client's MIME type for
// the object's file where settings.mime_overrides has one, and without the
// DLNA parameters for settings.no_dlna.
// A video's captions are added as `captions` asks (captions.h).
void append_element(std::string *result, const char *element, const MediaObject &object, const AnswerSettings &s,
                    const CaptionWants &captions = CaptionWants());

// The MIME type the video writer gives a profile chosen from the content
// where it is not the file name's: video/vnd.dlna.mpeg-tts for the
// transport-stream profiles of 192-byte packets (no suffix and _T); null
// for every other profile.
const char *profile_mime(uint32_t profile_id);

// A file name's extension in lower case, without the dot ("" for none).
std::string lower_extension(const std::string &name);

// What make_entry and write_element read, as texts for the element cache's
// key: every field of the object, and every setting of the writers with the
// Filter (null: none sent).  A field or setting the writers come to read
// must be added here, or the cache would serve an element written without it.
void add_object_inputs(const MediaObject &object, std::string *key);
std::string writer_inputs(const AnswerSettings &s, const std::string *filter);

// Texts for the records, allocated under kMediaModule.
char *dup_text(const std::string &text);

}  // namespace media
