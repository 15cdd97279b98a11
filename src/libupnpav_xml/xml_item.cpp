// The element of a plain item: ids, title and class, no metadata, no res.
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_builder.h"
#include "libupnpav_xml/xml_item_frame.h"

extern "C" char *libupnpav_xml_create_item_tag(const upnp_item *item) {
    if (item == nullptr) return nullptr;
    const char *id = item->id;
    const char *parent_id = item->parent_id;
    if (id == nullptr || parent_id == nullptr) return nullptr;
    const char *upnp_class = item->upnp_class;

    upnpav::ElementBuilder b;
    upnpav::item_open(b, id, parent_id, nullptr, nullptr);
    // A missing title is written empty, never as the id.
    upnpav::item_title_class(b, item->title, upnp_class != nullptr ? upnp_class : "object.item",
                             upnpav::TitleLayout::kSpaced);
    upnpav::item_close(b);
    return b.take();
}
