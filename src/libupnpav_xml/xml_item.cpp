// The element of a plain item: ids, title and class, no metadata, no res.
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_builder.h"

extern "C" char *libupnpav_xml_create_item_tag(const upnp_item *item) {
    if (item == nullptr) return nullptr;
    const char *id = item->id;
    const char *parent_id = item->parent_id;
    if (id == nullptr || parent_id == nullptr) return nullptr;
    const char *upnp_class = item->upnp_class;
    const char *title = item->title;

    upnpav::ElementBuilder b;
    b.add_text("&lt;item id=&quot;");
    b.add_escaped(id);
    b.add_text("&quot; parentID=&quot;");
    b.add_escaped(parent_id);
    b.add_text("&quot; restricted=&quot;0&quot;&gt; &lt;dc:title&gt;");
    b.add_escaped(title);  // NULL: an empty title, never the id
    b.add_text("&lt;/dc:title&gt; &lt;upnp:class&gt;");
    b.add_text(upnp_class != nullptr ? upnp_class : "object.item");
    b.add_text("&lt;/upnp:class&gt;&lt;/item&gt;");
    return b.take();
}
