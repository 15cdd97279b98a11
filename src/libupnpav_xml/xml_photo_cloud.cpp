// Photos of the two cloud stores: the photo family's frame, with a picture
// URL of the numbered form and two square pictures addressed by the store's
// query in place of the local ladder.
#include "libupnpav_xml/xml_photo.h"

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"
#include "libupnpav_xml/xml_media.h"
#include "libupnpav_xml/xml_resource.h"

namespace {

// The store's query "{start}{id less its first character}{width}{height}",
// each piece as the query reads once escaped for the markup (the query goes
// into the URL without percent-escapes): "&" stands as "&amp;amp;".
struct Query {
    const char *start;
    const char *width;
    const char *height;
};

struct CloudStore {
    upnpav::PhotoFlavour flavour;
    const char *builder;  // name in the builder's message
    Query query;
    // Pictures only for a photo of known size, and none larger than it.
    bool within_photo;
};

constexpr uint32_t kPictureSides[] = {160, 480};
// "/SCALEIMAGE/DLNA-{pn}-{ci}/" is at most 39 characters.
constexpr size_t kPrefixSize = 64;
constexpr char kFailedTail[] = " failed,item-properties not found";

void tcloud_extras(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call);
void hidrive_extras(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call);

constexpr CloudStore kTcloud = {
    {"libupnpav_xml_create_image_item_tag_tcloud", kFailedTail, 0, true,
     upnpav::PhotoPath::kMarkupEscaped, tcloud_extras},
    "create_scale_image_url_tcloud",
    {"?id=", "&amp;amp;w=", "&amp;amp;h="},  // ?id=%s&w=%u&h=%u
    true,
};

// The store's ids carry a three-character prefix that its own ids lack.
constexpr CloudStore kHidrive = {
    {"libupnpav_xml_create_image_item_tag_hidrive", kFailedTail, 3, true,
     upnpav::PhotoPath::kUrlEscaped, hidrive_extras},
    "create_hidrive_thumbnail_url",
    {"?pid=", "&amp;amp;width=", "&amp;amp;height="},  // ?pid=%s&width=%u&height=%u
    false,
};

bool store_picture(upnpav::ResourceText &out, const CloudStore &store, const upnp_image_item *item,
                   upnpav::PictureFormat format, uint32_t width, uint32_t height, const char *ipaddr,
                   const char *port, const char *id, const char *mimetype, const upnpav_filter_values *filter,
                   clog2file *log) {
    out.clear();
    if (item == nullptr) return false;
    if (id == nullptr) {
        libupnpav_log_msg(log, "%s failed, missing UPNP ID!", store.builder);
        return false;
    }
    // The query drops the id's first character; an empty id has none.
    if (*id == '\0') return false;
    if (store.within_photo && (width > item->width || height > item->height)) return false;

    // Only escaped for the markup, not for a URL: the store reads it so.
    // Escaping the pieces one by one gives the same text as escaping the
    // whole query, since every piece around the id is ASCII.
    upnpav::ElementBuilder query;
    query.add_text(store.query.start);
    query.add_escaped(id + 1);
    query.add_text(store.query.width);
    query.add_uint(width);
    query.add_text(store.query.height);
    query.add_uint(height);
    if (!query.ok()) return false;

    const upnpav::DlnaParams p = upnpav::DlnaParams::picture(format, 1, width, height);
    upnpav::ProtocolInfo protocol_info;
    if (!protocol_info.make(mimetype, p)) return false;
    // "/SCALEIMAGE/DLNA-{pn}-{ci}/", at most 39 characters.
    char prefix[kPrefixSize];
    upnpav::BoundedText(prefix, sizeof prefix)
        .add("/SCALEIMAGE/DLNA-")
        .add_uint(p.profile_id)
        .add("-", 1)
        .add_uint(p.ci)
        .add("/", 1);
    return upnpav::format_resource_image(out, protocol_info.c_str(), query.c_str(), prefix, nullptr, ipaddr, port,
                                         width, height, filter, 0, log);
}

void store_extras(const CloudStore &store, upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    if (store.within_photo && (call.item->width == 0 || call.item->height == 0)) return;
    upnpav::ElementBuilder id;
    if (!id.add_escaped(call.id)) return;
    upnpav::ResourceText res;
    for (uint32_t side : kPictureSides) {
        store_picture(res, store, call.item, call.format, side, side, call.ipaddr, call.port, id.c_str(), call.mime,
                      call.filter, call.log);
        res.add_to(b);
    }
}

void tcloud_extras(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    store_extras(kTcloud, b, call);
}

void hidrive_extras(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    store_extras(kHidrive, b, call);
}

// The exported-style form of a store's builder.
char *store_picture_text(const CloudStore &store, const upnp_image_item *item, uint32_t width, uint32_t height,
                         const char *ipaddr, const char *port, const char *id, const char *mimetype,
                         const upnpav_filter_values *filter, clog2file *log) {
    upnpav::ResourceText res;
    upnpav::PictureFormat format = item != nullptr ? upnpav::picture_format(item->path) : upnpav::PictureFormat::kOther;
    store_picture(res, store, item, format, width, height, ipaddr, port, id, mimetype, filter, log);
    return res.copy();
}

}  // namespace

extern "C" {

char *create_scale_image_url_tcloud(const upnp_image_item *item, uint32_t width, uint32_t height,
                                    const char *ipaddr, const char *port, const char *id,
                                    const char *mimetype, const char * /*user_agent*/,
                                    const upnpav_filter_values *filter, clog2file *log) {
    return store_picture_text(kTcloud, item, width, height, ipaddr, port, id, mimetype, filter, log);
}

char *create_hidrive_thumbnail_url(const upnp_image_item *item, uint32_t width, uint32_t height,
                                   const char *ipaddr, const char *port, const char *id,
                                   const char *mimetype, const char * /*user_agent*/,
                                   const upnpav_filter_values *filter, clog2file *log) {
    return store_picture_text(kHidrive, item, width, height, ipaddr, port, id, mimetype, filter, log);
}

char *libupnpav_xml_create_image_item_tag_tcloud(upnp_image_item *item, const char *ipaddr,
                                                 const char *port, const upnpav_filter_values *filter,
                                                 const char *user_agent, clog2file *log) {
    return upnpav::write_photo_item(kTcloud.flavour, item, ipaddr, port, filter, user_agent, log);
}

char *libupnpav_xml_create_image_item_tag_hidrive(upnp_image_item *item, const char *ipaddr,
                                                  const char *port, const upnpav_filter_values *filter,
                                                  const char *user_agent, clog2file *log) {
    return upnpav::write_photo_item(kHidrive.flavour, item, ipaddr, port, filter, user_agent, log);
}

}  // extern "C"
