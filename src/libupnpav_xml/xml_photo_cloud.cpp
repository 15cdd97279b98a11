// Photos of the two cloud stores: the photo family's frame, with a picture
// URL of the numbered form and two square pictures addressed by the store's
// query in place of the local ladder.
#include "libupnpav_xml/xml_photo.h"

#include <cstdio>

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_escape.h"
#include "libupnpav_xml/xml_media.h"
#include "libupnpav_xml/xml_resource.h"

namespace {

struct CloudStore {
    upnpav::PhotoFlavour flavour;
    const char *builder;       // name in the builder's message
    const char *query_format;  // id less its first character, width, height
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
    "?id=%s&w=%u&h=%u",
    true,
};

// The store's ids carry a three-character prefix that its own ids lack.
constexpr CloudStore kHidrive = {
    {"libupnpav_xml_create_image_item_tag_hidrive", kFailedTail, 3, true,
     upnpav::PhotoPath::kUrlEscaped, hidrive_extras},
    "create_hidrive_thumbnail_url",
    "?pid=%s&width=%u&height=%u",
    false,
};

char *store_picture(const CloudStore &store, const upnp_image_item *item, uint32_t width,
                    uint32_t height, const char *ipaddr, const char *port, const char *id,
                    const char *mimetype, const char *user_agent,
                    const upnpav_filter_values *filter, clog2file *log) {
    if (item == nullptr) return nullptr;
    if (id == nullptr) {
        libupnpav_log_msg(log, "%s failed, missing UPNP ID!", store.builder);
        return nullptr;
    }
    // The query drops the id's first character; an empty id has none.
    if (*id == '\0') return nullptr;
    if (store.within_photo && (width > item->width || height > item->height)) return nullptr;

    upnpav::ElementBuilder query;
    if (!query.add(store.query_format, id + 1, static_cast<unsigned>(width),
                   static_cast<unsigned>(height)))
        return nullptr;
    // Only escaped for the markup, not for a URL: the store reads it so.
    upnpav::SlabPtr<char> escaped(escape_xml_value(query.c_str()));
    if (!escaped) return nullptr;

    const char *path = item->path;
    const upnpav::DlnaParams p = upnpav::DlnaParams::image(path, user_agent, 1, width, height);
    upnpav::ProtocolInfo protocol_info;
    if (!protocol_info.make(mimetype, p)) return nullptr;
    char prefix[kPrefixSize];
    std::snprintf(prefix, sizeof prefix, "/%s/DLNA-%u-%u/", "SCALEIMAGE",
                  static_cast<unsigned>(p.profile_id), static_cast<unsigned>(p.ci));
    return libupnpav_create_resource_string_for_image(protocol_info.c_str(), escaped.get(), prefix,
                                                      nullptr, ipaddr, port, width, height, filter,
                                                      0, log);
}

void store_extras(const CloudStore &store, upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    if (store.within_photo && (call.item->width == 0 || call.item->height == 0)) return;
    upnpav::SlabPtr<char> id(escape_xml_value(call.id));
    if (!id) return;
    for (uint32_t side : kPictureSides) {
        upnpav::add_owned(b, store_picture(store, call.item, side, side, call.ipaddr, call.port,
                                           id.get(), call.mime, call.user_agent, call.filter,
                                           call.log));
    }
}

void tcloud_extras(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    store_extras(kTcloud, b, call);
}

void hidrive_extras(upnpav::ElementBuilder &b, const upnpav::PhotoCall &call) {
    store_extras(kHidrive, b, call);
}

}  // namespace

extern "C" {

char *create_scale_image_url_tcloud(const upnp_image_item *item, uint32_t width, uint32_t height,
                                    const char *ipaddr, const char *port, const char *id,
                                    const char *mimetype, const char *user_agent,
                                    const upnpav_filter_values *filter, clog2file *log) {
    return store_picture(kTcloud, item, width, height, ipaddr, port, id, mimetype, user_agent,
                         filter, log);
}

char *create_hidrive_thumbnail_url(const upnp_image_item *item, uint32_t width, uint32_t height,
                                   const char *ipaddr, const char *port, const char *id,
                                   const char *mimetype, const char *user_agent,
                                   const upnpav_filter_values *filter, clog2file *log) {
    return store_picture(kHidrive, item, width, height, ipaddr, port, id, mimetype, user_agent,
                         filter, log);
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
