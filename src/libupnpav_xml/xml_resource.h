/* Builders of res elements and bare resource URLs for the item writers.  Each
 * returns a new text (release with slab_cbcontext_free) or NULL after logging
 * why; the element text is already escaped once for the DIDL-Lite result. */
#ifndef UPNPAV_XML_RESOURCE_H
#define UPNPAV_XML_RESOURCE_H

#include "libupnpav.h"
#include "libupnpav_util/upnpav_text.h"
#include "libupnpav_xml/xml_builder.h"

#include <cstddef>
#include <cstdint>

extern "C" {

/* mode 1: escaped urlpath right after the prefix; 2: a station URL less its
 * "http://" after the prefix and a slash; 3: urlpath after the prefix and a
 * slash.  NULL, silently, when filter is NULL or does not ask for res. */
char *libupnpav_create_resource_string_for_audio_video(
    const char *protocol_info, const char *scheme, const char *urlpath, int mode, const char *prefix,
    const char *size, const char *ipaddr, const char *port, const char *duration,
    const upnpav_filter_values *filter, const char *user_agent, clog2file *log);

/* Always an element; a NULL filter only leaves the optional attributes out. */
char *libupnpav_create_resource_string_for_image(const char *protocol_info, const char *urlpath,
                                                 const char *prefix, const char *size,
                                                 const char *ipaddr, const char *port, uint32_t width,
                                                 uint32_t height, const upnpav_filter_values *filter,
                                                 int escape, clog2file *log);

/* http://{host}{prefix}/{urlpath less one leading slash, escaped} */
char *create_url(const char *ipaddr, const char *port, const char *prefix, const char *urlpath,
                 clog2file *log);

}  // extern "C"

namespace upnpav {

// A res element or URL as the builders above write it, held in a fixed
// buffer: the writers append it to their element without an allocation.
// A text that does not fit is not cut but fails whole (made() false).
class ResourceText {
public:
    static constexpr size_t kSize = 5120;
    ResourceText() : text_(buf_, kSize) {}
    ResourceText(const ResourceText &) = delete;
    ResourceText &operator=(const ResourceText &) = delete;

    // For the builders: empty the text, write it, then mark it made (which
    // holds only when nothing was cut).
    void clear() {
        text_ = BoundedText(buf_, kSize);
        made_ = false;
    }
    BoundedText &text() { return text_; }
    void set_made() { made_ = text_.fits(); }

    bool made() const { return made_; }
    const char *c_str() const { return buf_; }
    size_t size() const { return text_.size(); }
    // Appends the text to an element, when one was made.
    void add_to(ElementBuilder &b) const {
        if (made_) b.add_text(buf_, text_.size());
    }
    // An exact-size copy (module libupnpav_xml), NULL when none was made.
    char *copy() const;

private:
    char buf_[kSize];
    BoundedText text_;
    bool made_ = false;
};

// The same texts as the builders above, with the same messages, into `out`;
// false (and out.made() false) where they give NULL.
// `info`, where given, adds the stream attributes that the filter asks for
// after the duration; `video` says whether a resolution belongs to them.
bool format_resource_audio_video(ResourceText &out, const char *protocol_info, const char *scheme,
                                 const char *urlpath, int mode, const char *prefix, const char *size,
                                 const char *ipaddr, const char *port, const char *duration,
                                 const upnpav_filter_values *filter, const char *user_agent, clog2file *log,
                                 const upnpav_media_info *info = nullptr, bool video = false);
bool format_resource_image(ResourceText &out, const char *protocol_info, const char *urlpath,
                           const char *prefix, const char *size, const char *ipaddr, const char *port,
                           uint32_t width, uint32_t height, const upnpav_filter_values *filter, int escape,
                           clog2file *log);
bool format_url(ResourceText &out, const char *ipaddr, const char *port, const char *prefix,
                const char *urlpath, clog2file *log);

}  // namespace upnpav

#endif
