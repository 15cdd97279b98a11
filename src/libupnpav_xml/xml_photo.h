// Photo items: the local photo writer and the two cloud store writers are one
// family.  They share the element frame and the res of the picture itself;
// a PhotoFlavour holds what differs, and each flavour adds its own extra
// pictures (the local ladder of scaled copies, or the store's squares).
#ifndef UPNPAV_XML_PHOTO_H
#define UPNPAV_XML_PHOTO_H

#include "libupnpav.h"
#include "libupnpav_contenttype/ct_dlna_profile.h"
#include "libupnpav_xml/xml_builder.h"

#include <cstddef>
#include <cstdint>

namespace upnpav {

struct PhotoSize {
    uint32_t width;
    uint32_t height;
};

constexpr size_t kMaxScaledCopies = 4;

// The scaled copies a photo of `width` x `height` is offered in, in the
// order of the scale table; their number.
size_t photo_scaled_copies(uint32_t width, uint32_t height, PhotoSize (&out)[kMaxScaledCopies]);

// What a writer call hands on to the extras of its flavour.
struct PhotoCall {
    upnp_image_item *item;
    const char *path;  // the record's, backslashes repaired
    PictureFormat format;  // of path
    const char *mime;
    const char *id;         // as the element writes it (trimmed, not escaped)
    const char *ipaddr;
    const char *port;
    const upnpav_filter_values *filter;
    const char *user_agent;
    clog2file *log;
};

// How the path of the picture's own res goes into its URL.
enum class PhotoPath {
    kUrlEscaped,     // percent-escaped
    kMarkupEscaped,  // only its markup characters escaped, no percent-escapes
};

struct PhotoFlavour {
    const char *writer;        // name in messages
    const char *mime_failed;   // message tail after the writer's name
    size_t id_trim;            // characters dropped from id and parent id
    bool numbered_url;         // /{size}/IMAGE/... rather than /IMAGE/...
    PhotoPath path;
    // The pieces between the picture's res and the end tag.
    void (*extras)(ElementBuilder &b, const PhotoCall &call);
};

// Appends a text made elsewhere (a res element) and releases it; NULL adds
// nothing.
inline void add_owned(ElementBuilder &b, char *text) {
    if (text == nullptr) return;
    b.add_text(text);
    slab_cbcontext_free(text, "libupnpav_xml", __LINE__);
}

// The whole element of `item` in the given flavour, or NULL.
char *write_photo_item(const PhotoFlavour &flavour, upnp_image_item *item, const char *ipaddr,
                       const char *port, const upnpav_filter_values *filter,
                       const char *user_agent, clog2file *log);

}  // namespace upnpav

extern "C" {

// The res of one scaled copy of a local photo, addressed by size and path.
char *create_scale_image_url(const upnp_image_item *item, uint32_t width, uint32_t height,
                             const char *ipaddr, const char *port, const char *mimetype,
                             const char *user_agent, const upnpav_filter_values *filter,
                             clog2file *log);

// The res of one square picture of a cloud photo, addressed by the store's
// query; `id` is the writer's escaped id.  NULL for no picture.
char *create_scale_image_url_tcloud(const upnp_image_item *item, uint32_t width, uint32_t height,
                                    const char *ipaddr, const char *port, const char *id,
                                    const char *mimetype, const char *user_agent,
                                    const upnpav_filter_values *filter, clog2file *log);
char *create_hidrive_thumbnail_url(const upnp_image_item *item, uint32_t width, uint32_t height,
                                   const char *ipaddr, const char *port, const char *id,
                                   const char *mimetype, const char *user_agent,
                                   const upnpav_filter_values *filter, clog2file *log);

}  // extern "C"

#endif
