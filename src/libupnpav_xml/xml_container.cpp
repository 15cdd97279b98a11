// The container (folder) element.
#include <cstring>

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_builder.h"

namespace {

// Writes the escaped element of one folder. Required fields are checked first, then a missing
// title is filled in from the id, and the pieces go into a length-limited builder whose text the
// caller receives. A NULL filter and a filter with flags lead to different attributes.
constexpr char kFunction[] = "libupnpav_xml_create_container_tag";
// The element must fit a buffer of 1024 bytes with its terminator.
constexpr size_t kMaxElement = 1023;
constexpr char kStorageFolder[] = "object.container.storageFolder";

}  // namespace

extern "C" char *libupnpav_xml_create_container_tag(upnp_container *container,
                                                    const upnpav_filter_values *filter,
                                                    clog2file *log) {
    if (container == nullptr) {
        libupnpav_log_msg(log, "%s failed, argument 'container' zero", kFunction);
        return nullptr;
    }
    const char *id = container->id;
    const char *parent_id = container->parent_id;
    const char *upnp_class = container->upnp_class;
    // Names the first missing field in the order id, parent_id, upnp_class.
    const char *missing = id == nullptr ? "id" : parent_id == nullptr ? "parent_id"
                        : upnp_class == nullptr ? "upnp_class" : nullptr;
    if (missing != nullptr) {
        libupnpav_log_msg(log, "%s failed, container->%s is zero", kFunction, missing);
        return nullptr;
    }
    const char *title = container->title;
    if (title == nullptr) {
        char *copy = UPNPAV_STRDUP(UPNPAV_MOD_XML, id);
        if (copy == nullptr) {
            libupnpav_log_msg(log, "%s failed, container->title is zero", kFunction);
            return nullptr;
        }
        // The copy stays in the caller's container, so a later call finds a title there; it is not
        // freed here. An empty title is kept as it is.
        container->title = copy;
        title = copy;
    }

    upnpav::ElementBuilder b(kMaxElement);
    b.add_text("&lt;container id=&quot;");
    b.add_escaped(id);
    b.add_text("&quot; parentID=&quot;");
    b.add_escaped(parent_id);
    b.add_text("&quot; restricted=&quot;0&quot; ");
    // A NULL filter writes searchable but leaves out childCount, which has to be asked for.
    if (filter == nullptr || filter->attr_searchable) b.add_text("searchable=&quot;1&quot; ");
    if (filter != nullptr && filter->attr_child_count) {
        b.add_text("childCount=&quot;");
        b.add_uint(container->child_count);
        b.add_text("&quot; ");
    }
    b.add_text("&gt;&lt;dc:title&gt;");
    b.add_escaped(title);
    b.add_text("&lt;/dc:title&gt; &lt;upnp:class&gt;");
    b.add_text(upnp_class);  // a class name goes in unescaped
    b.add_text("&lt;/upnp:class&gt; ");
    // Exact match only: a class derived from storageFolder gets no storageUsed line.
    if (std::strcmp(upnp_class, kStorageFolder) == 0)
        b.add_text("&lt;upnp:storageUsed&gt;-1&lt;/upnp:storageUsed&gt; ");
    b.add_text("&lt;/container&gt;");

    // Has to come before take(), which clears the state. Other builder failures return NULL below
    // without a log line.
    if (b.too_long()) {
        libupnpav_log_msg(log, "%s failed with: %s, reason: buffer to small", kFunction, title);
        return nullptr;
    }
    return b.take();
}
