// The photo family's element frame, and the local photo writer with its
// album art and ladder of scaled copies.
#include "libupnpav_xml/xml_photo.h"

#include <cstring>

#include "libupnpav_contenttype/url_prefix.h"
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/url_escape.h"
#include "libupnpav_xml/xml_item_frame.h"
#include "libupnpav_xml/xml_media.h"
#include "libupnpav_xml/xml_property.h"
#include "libupnpav_xml/xml_resource.h"

namespace {

constexpr char kPhotoClass[] = "object.item.imageItem.photo";
constexpr char kImageKind[] = "IMAGE";
constexpr uint32_t kThumbnail = 160;
constexpr uint32_t kIcon = 48;
// The longest path whose dot is looked for.
constexpr size_t kPathCopy = 4096;

// `id` less its first `trim` characters; NULL when it has fewer.
const char *trimmed(const char *id, size_t trim) {
    if (id == nullptr || strnlen(id, trim) < trim) return nullptr;
    return id + trim;
}

void add_line(upnpav::ElementBuilder &b, int kind, const char *value,
              const upnpav_filter_values *filter) {
    if (!upnpav::is_empty(value)) b.add_property_escaping(kind, value, filter);
}

// The res of the picture itself.
bool picture_res(upnpav::ResourceText &out, const upnpav::PhotoFlavour &flavour, const upnpav::PhotoCall &call) {
    out.clear();
    const uint32_t width = call.item->width;
    const uint32_t height = call.item->height;
    const uint64_t size = call.item->size;
    const upnpav::DlnaParams p = upnpav::DlnaParams::picture(call.format, 0, width, height);
    upnpav::ProtocolInfo protocol_info;
    if (!protocol_info.make(call.mime, p)) return false;
    const upnpav::SizeText size_text(size);

    upnpav::UrlPrefix prefix;
    if (flavour.numbered_url)
        upnpav::format_prefix_default_ex(prefix, size, kImageKind, p.profile_id, p.ci);
    else
        upnpav::format_prefix_default(prefix, kImageKind, p.profile_id, p.ci, 0);

    const char *urlpath = call.path;
    int escape = 1;
    upnpav::ElementBuilder markup_escaped;
    if (flavour.path == upnpav::PhotoPath::kMarkupEscaped) {
        // No percent-escapes in this URL, but a markup character would break
        // the whole answer.
        if (!markup_escaped.add_escaped(call.path)) return false;
        urlpath = markup_escaped.c_str();
        escape = 0;
    }
    return upnpav::format_resource_image(out, protocol_info.c_str(), urlpath, prefix.c_str(), size_text.c_str(),
                                         call.ipaddr, call.port, width, height, call.filter, escape, call.log);
}

// replace_last_char on a copy, as far as a path is looked at.
bool has_dot(const char *path) {
    char copy[kPathCopy];
    const size_t len = strnlen(path, kPathCopy - 1);
    std::memcpy(copy, path, len);
    copy[len] = '\0';
    return replace_last_char(copy, '.', '\0') != 0;
}

// The album art of a local photo: the photo itself when it is no larger than
// a thumbnail on one side, else its 160 x 160 thumbnail.
void add_album_art(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    const uint32_t width = call.item->width;
    const uint32_t height = call.item->height;
    const bool itself = width <= kThumbnail || height <= kThumbnail;
    upnpav::UrlPrefix prefix;
    upnpav::DlnaParams p;
    if (itself) {
        p = upnpav::DlnaParams::picture(call.format, 0, width, height);
        upnpav::format_prefix_default(prefix, kImageKind, p.profile_id, p.ci, 0);
    } else {
        p = upnpav::DlnaParams::picture(call.format, 1, kThumbnail, kThumbnail);
        upnpav::format_prefix_scaleimage(prefix, kThumbnail, kThumbnail, p.profile_id, p.ci);
    }
    upnpav::ResourceText url;
    if (!upnpav::format_url(url, call.ipaddr, call.port, prefix.c_str(), call.path, call.log)) return;
    const bool with_profile = call.filter->upnp_album_art_uri_profile_id != 0;
    upnpav::item_album_art(b, url.c_str(), with_profile, p.profile_id);
}

// The res of one scaled copy of a local photo, addressed by size and path:
// `urlpath` is the photo's path, percent-escaped already unless `escape`.
bool scaled_copy_res(upnpav::ResourceText &out, upnpav::PictureFormat format, const char *urlpath, int escape,
                     uint32_t width, uint32_t height, const char *ipaddr, const char *port, const char *mimetype,
                     const upnpav_filter_values *filter, clog2file *log) {
    out.clear();
    const upnpav::DlnaParams p = upnpav::DlnaParams::picture(format, 1, width, height);
    upnpav::ProtocolInfo protocol_info;
    if (!protocol_info.make(mimetype, p)) return false;
    upnpav::UrlPrefix prefix;
    upnpav::format_prefix_scaleimage(prefix, width, height, p.profile_id, p.ci);
    return upnpav::format_resource_image(out, protocol_info.c_str(), urlpath, prefix.c_str(), nullptr, ipaddr, port,
                                         width, height, filter, escape, log);
}

// The copies of one photo: their URLs all carry its path, escaped once.
class Copies {
public:
    explicit Copies(const upnpav::PhotoCall &call) : call_(call) {
        const char *escaped = escape_urlpath(call.path);
        // Without it every copy escapes the path itself (and reports why it
        // cannot).
        escaped_ = escaped != nullptr && path_.add_text(escaped);
    }
    void add(upnpav::ElementBuilder &b, upnpav::PhotoSize size) {
        res_.clear();
        scaled_copy_res(res_, call_.format, escaped_ ? path_.c_str() : call_.path, escaped_ ? 0 : 1, size.width,
                        size.height, call_.ipaddr, call_.port, call_.mime, call_.filter, call_.log);
        res_.add_to(b);
    }

private:
    const upnpav::PhotoCall &call_;
    upnpav::ElementBuilder path_;
    bool escaped_;
    upnpav::ResourceText res_;
};

// Album art and scaled copies, for a JPEG of known size only: the copies are
// made from it on request, and their URLs name it by its path.
void local_extras(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    const uint32_t width = call.item->width;
    const uint32_t height = call.item->height;
    if (width == 0 || height == 0 || call.format != upnpav::PictureFormat::kJpeg || !has_dot(call.path)) return;
    if (call.filter != nullptr && call.filter->upnp_album_art_uri) add_album_art(b, call);
    upnpav::PhotoSize sizes[upnpav::kMaxScaledCopies];
    const size_t count = upnpav::photo_scaled_copies(width, height, sizes);
    Copies copies(call);
    for (size_t i = 0; i < count; ++i) copies.add(b, sizes[i]);
    if (width != kThumbnail && height != kThumbnail) copies.add(b, {kThumbnail, kThumbnail});
    if (width != kIcon && height != kIcon) copies.add(b, {kIcon, kIcon});
}

constexpr upnpav::PhotoFlavour kLocalPhoto = {
    "libupnpav_xml_create_image_item_tag_msrv4",
    " failed, item-properties not found",
    0,
    false,
    upnpav::PhotoPath::kUrlEscaped,
    local_extras,
};

}  // namespace

namespace upnpav {

char *write_photo_item(const PhotoFlavour &flavour, upnp_image_item *item, const char *ipaddr,
                       const char *port, const upnpav_filter_values *filter,
                       const char *user_agent, clog2file *log) {
    if (item == nullptr) return nullptr;
    char *path = item->path;
    MediaFile file;
    if (!file.classify(path, flavour.writer, flavour.mime_failed, log)) return nullptr;

    PhotoCall call{item, path, picture_format(path), file.mime(), nullptr, ipaddr, port, filter, user_agent, log};
    ResourceText res;
    picture_res(res, flavour, call);
    const char *id = trimmed(item->id, flavour.id_trim);
    const char *parent_id = trimmed(item->parent_id, flavour.id_trim);
    if (id == nullptr || parent_id == nullptr) return nullptr;
    call.id = id;

    ElementBuilder b;
    item_open(b, id, parent_id, item->ref_id, filter);
    item_title_class(b, title_or_file_name(item->title, path), kPhotoClass, TitleLayout::kTight);
    add_line(b, PROPERTY_LONG_DESCRIPTION, item->long_description, filter);
    add_line(b, PROPERTY_DESCRIPTION, item->description, filter);
    add_line(b, PROPERTY_PUBLISHER, item->publisher, filter);
    const char *date = item->date;
    if (!is_empty(date)) b.add_date_escaping(date, filter);
    res.add_to(b);
    flavour.extras(b, call);
    item_close(b);

    char *element = b.take();
    if (element == nullptr)
        libupnpav_log_msg(log, "%s failed, reason: stringlist_join returns NULL", flavour.writer);
    return element;
}

}  // namespace upnpav

extern "C" {

char *create_scale_image_url(const upnp_image_item *item, uint32_t width, uint32_t height,
                             const char *ipaddr, const char *port, const char *mimetype,
                             const char * /*user_agent*/, const upnpav_filter_values *filter,
                             clog2file *log) {
    if (item == nullptr) return nullptr;
    const char *path = item->path;
    upnpav::ResourceText res;
    scaled_copy_res(res, upnpav::picture_format(path), path, 1, width, height, ipaddr, port, mimetype, filter, log);
    return res.copy();
}

char *libupnpav_xml_create_image_item_tag_msrv4(upnp_image_item *item, const char *ipaddr,
                                                const char *port, const upnpav_filter_values *filter,
                                                const char *user_agent, clog2file *log) {
    return upnpav::write_photo_item(kLocalPhoto, item, ipaddr, port, filter, user_agent, log);
}

}  // extern "C"
