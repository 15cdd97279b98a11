// Folders and plain items in one Browse answer, as a control point reads
// them.
#include "writer_fixture.h"

namespace {

using interop::ExpectedObject;
using interop::Filter;
using interop::new_record;
using upnpav_test::dup;

class ContainersItemsInterop : public interop::WriterInterop {
protected:
    // Writes one container element through the library. The record is freed before the element is
    // returned, so the string must not point into it. A null filter is passed on as it is, which
    // the first test uses as a case of its own.
    char *container(const char *id, const char *parent, const char *cls, const char *title,
                    uint32_t children, const upnpav_filter_values *filter) {
        auto *c = new_record<upnp_container>();
        c->id = dup(id);
        c->parent_id = dup(parent);
        c->upnp_class = dup(cls);
        c->title = dup(title);
        c->child_count = children;
        char *element = libupnpav_xml_create_container_tag(c, filter, log_.handle());
        libupnpav_free_upnp_container(c);
        return element;
    }

    // Writes one plain item. The class and title may be null, as the first test passes them.
    char *item(const char *id, const char *parent, const char *cls, const char *title) {
        auto *i = new_record<upnp_item>();
        i->id = dup(id);
        i->parent_id = dup(parent);
        i->upnp_class = dup(cls);
        i->title = dup(title);
        char *element = libupnpav_xml_create_item_tag(i);
        // Plain items have no release function of their own.
        auto *entry = new_record<UPNPAV_RESPONSE_ENTRY>();
        // The entry serves to release the item: it takes the record as its object, with the type
        // that says what it is, and both go together. The element has been written by then.
        entry->object_type = UPNPAV_OBJECT_ITEM;
        entry->object = i;
        UPNPAV_RESPONSE_ENTRY_free(entry);
        return element;
    }
};

// What a control point should read for a container. The storage property is expected for exactly
// the storageFolder class, and a child count of -1 stands for no count read.
ExpectedObject folder(const std::string &id, const std::string &parent, const std::string &title,
                      const std::string &cls, bool searchable, int children) {
    ExpectedObject o;
    o.container = true;
    o.id = id;
    o.parent_id = parent;
    o.title = title;
    o.upnp_class = cls;
    o.searchable = searchable;
    o.child_count = children;
    if (cls == "object.container.storageFolder") o.props = {{"upnp:storageUsed", "-1"}};
    return o;
}

ExpectedObject plain(const std::string &id, const std::string &parent, const std::string &title,
                     const std::string &cls) {
    return interop::expected_item(id, parent, title, cls);
}

// The three containers differ in their filter: everything, the child count alone, and none. With
// the second, searchable is not expected; with the null one it is, but the record's count of 2 is
// not, hence the -1 for 14. A missing class reads as object.item, and a plain item without a title
// reads as an empty one, where a container falls back to its id.
TEST_F(ContainersItemsInterop, FoldersAndPlainItemsReadAsMeant) {
    Filter all("*");
    Filter count_only("@childCount");
    interop::Browse b = answer({
        container("12", "0", "object.container.storageFolder", "Music", 5, all),
        container("13", "0", "object.container", nullptr, 4294967295u, count_only),
        container("14", "0", "object.container.album.musicAlbum", "Live", 2, nullptr),
        item("7", "3", nullptr, "Notes"),
        item("8", "3", "object.item.playlistItem", nullptr),
    });
    interop::expect_objects(
        {
            folder("12", "0", "Music", "object.container.storageFolder", true, 5),
            // No title: the id stands in.  The count is an unsigned 32-bit
            // number; the peer keeps it in an int.
            folder("13", "0", "13", "object.container", false, -1),
            folder("14", "0", "Live", "object.container.album.musicAlbum", true, -1),
            plain("7", "3", "Notes", "object.item"),
            plain("8", "3", "", "object.item.playlistItem"),
        },
        b);
}

// Sends each awkward value through the title and, where it may stand in an attribute, through the
// ids as well. What goes in is h.value; what must come out is h.read, which can differ.
TEST_F(ContainersItemsInterop, HostileValuesSurvive) {
    Filter all("*");
    for (const interop::Hostile &h : interop::hostile_values()) {
        SCOPED_TRACE(h.name);
        // The letters in front keep the ids of the container, its parent and the item apart even
        // though they share the value.
        std::string id = h.in_attribute ? "c" + h.value : "c1";
        std::string id_read = h.in_attribute ? "c" + h.read : "c1";
        // A container element that does not fit 1023 characters is refused.
        bool fits = h.value.size() < 300;
        // The container carries the value up to three times, in its id, its parent's id and its
        // title. At 299 bytes that is 897 before any escaping or markup, so longer values go
        // through the item alone.
        if (fits) {
            interop::Browse b = answer({
                container(id.c_str(), ("p" + id).c_str(), "object.container.storageFolder",
                          h.value.c_str(), 1, all),
                item(("i" + id).c_str(), id.c_str(), "object.item", h.value.c_str()),
            });
            interop::expect_objects(
                {folder(id_read, "p" + id_read, h.read, "object.container.storageFolder", true, 1),
                 plain("i" + id_read, id_read, h.read, "object.item")},
                b);
        } else {
            // The item has the long value in the same places as above, so it is still tested in
            // attributes and text.
            interop::Browse b = answer({item(("i" + id).c_str(), id.c_str(), "object.item", h.value.c_str())});
            interop::expect_objects({plain("i" + id_read, id_read, h.read, "object.item")}, b);
        }
    }
}

}  // namespace
