/*
 * Takes a Browse or Search answer apart in two XML layers and compares what GUPnP-AV made of it
 * with hand-built expectations. read_envelope is the centre: it checks the outer SOAP text,
 * unescapes the Result, checks that as a document of its own, then lets GUPnP-AV parse it while
 * on_object appends to the caller's Browse. expect_objects walks those objects beside the expected
 * ones by position and sends their URLs through url_parses and url_reads_back. GLib warnings land
 * in one process-wide list, so a parse has to sit between watch_glib, which empties it, and
 * no_glib_warnings, which reads it. The helpers at the end build the expected side.
 */
#include "interop_harness.h"

#include <libgupnp-av/gupnp-av.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "libupnpav.h"
#include "support/xml_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace interop {

namespace {

// Elements are recognised by these exact namespace URIs, not by the prefixes a document happens to
// use. browse_envelope writes the first two, and read_envelope looks for the same ones.
constexpr const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char *kCdsNs = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char *kDidlNs = "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/";
constexpr const char *kUpnpNs = "urn:schemas-upnp-org:metadata-1-0/upnp/";
constexpr const char *kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr const char *kDlnaNs = "urn:schemas-dlna-org:metadata-1-0/";

// Long answers are cut in messages; the start shows where it went wrong.
std::string excerpt(const std::string &text) {
    // A text of 2000 bytes becomes its first 1500 followed by "... (2000 bytes)".
    return text.size() <= 1500 ? text : text.substr(0, 1500) + "... (" + std::to_string(text.size()) + " bytes)";
}

// ------------------------------------------------------------ GLib messages

// GUPnP-AV reports what it could not read (a protocolInfo, a date) as GLib
// warnings and goes on; a control point would then miss that value, so every
// warning counts as a failure of the round trip.
std::vector<std::string> &glib_messages() {
    // A function-local static, so the list exists by the time the log writer first needs it. It is
    // shared by all parses in the process.
    static std::vector<std::string> messages;
    return messages;
}

// Stores the text of warnings and worse. Lower levels are reported as handled too, which keeps
// debug and info chatter out of the test output.
GLogWriterOutput collect_glib(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                              gpointer) {
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) {
        return G_LOG_WRITER_HANDLED;
    }
    std::string text;
    for (gsize i = 0; i < n_fields; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") != 0) continue;
        const char *value = static_cast<const char *>(fields[i].value);
        // GLib marks a zero-terminated field value with a negative length; otherwise the value has
        // exactly that many bytes and need not end in a zero.
        text = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
    }
    glib_messages().push_back(text);
    return G_LOG_WRITER_HANDLED;
}

void watch_glib() {
    // GLib accepts a writer function once per process, so the flag guards the installation while
    // the clearing below happens on each call. Without the clearing, a warning from an earlier
    // parse would fail the next one.
    static bool installed = false;
    if (!installed) {
        g_log_set_writer_func(collect_glib, nullptr, nullptr);
        installed = true;
    }
    glib_messages().clear();
}

// ------------------------------------------------------------ strict XML

// A strict parse (no recovery, no network, pedantic warnings, any message at
// all a failure), then the tree.
xmlDocPtr parse_strict(const std::string &text, const char *name, std::string *errors) {
    *errors = upnpav_test::xml_errors(text);
    // The first pass just collects messages; the text is parsed again below to get a tree. On
    // success *errors is empty and the caller owns the document and must call xmlFreeDoc; on
    // nullptr *errors says why.
    if (!errors->empty()) return nullptr;
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), name, nullptr, XML_PARSE_NONET);
    if (doc == nullptr) *errors = "no document";
    return doc;
}

// Accepts a null node and answers false, which lets read_envelope chain its lookups without
// testing each step. An element without a namespace does not match.
bool is_element(const xmlNode *node, const char *ns, const char *name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr &&
           std::strcmp(reinterpret_cast<const char *>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// Starts with the node itself, not its successor, so a loop must pass node->next to move on. Skips
// the text nodes that white space between elements leaves in the tree.
const xmlNode *first_element(const xmlNode *node) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) return node;
    }
    return nullptr;
}

// Returns the text with entities resolved and the text of nested elements joined in. For the
// Result this is the step that turns "&lt;DIDL-Lite" back into "<DIDL-Lite".
std::string content(const xmlNode *node) {
    xmlChar *text = xmlNodeGetContent(node);
    std::string out = text != nullptr ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return out;
}

// Keeps a missing attribute (nullopt) apart from an empty one (""). Without ns it finds just
// attributes that are in no namespace, so a prefixed attribute of the same local name is not taken
// by mistake.
std::optional<std::string> attribute(xmlNode *node, const char *name, const char *ns = nullptr) {
    xmlChar *value = ns != nullptr ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST ns)
                                   : xmlGetNoNsProp(node, BAD_CAST name);
    if (value == nullptr) return std::nullopt;
    std::string out = reinterpret_cast<const char *>(value);
    xmlFree(value);
    return out;
}

// Maps the namespace to a fixed prefix, whatever prefix the document chose, so names can be
// compared as plain text. DIDL-Lite elements get none ("res"). An element in no namespace becomes
// "?:title" and one in a foreign namespace carries its URI after the "?", so neither can equal an
// expected name such as "dc:title".
std::string qualified_name(const xmlNode *node) {
    std::string prefix = "?:";
    if (node->ns != nullptr) {
        const char *href = reinterpret_cast<const char *>(node->ns->href);
        if (std::strcmp(href, kDidlNs) == 0) prefix = "";
        else if (std::strcmp(href, kUpnpNs) == 0) prefix = "upnp:";
        else if (std::strcmp(href, kDcNs) == 0) prefix = "dc:";
        else if (std::strcmp(href, kDlnaNs) == 0) prefix = "dlna:";
        else prefix = std::string("?") + href + ":";
    }
    return prefix + reinterpret_cast<const char *>(node->name);
}

// ------------------------------------------------------------ GUPnP-AV objects

std::string text_of(const char *value) { return value != nullptr ? value : ""; }

// Takes over the list and its references and releases both. The role becomes part of the key: an
// artist with role "Performer" is stored under "upnp:artist@Performer", one without a role under
// "upnp:artist".
void add_contributors(PeerObject *o, const char *key, GList *contributors) {
    for (GList *l = contributors; l != nullptr; l = l->next) {
        auto *c = GUPNP_DIDL_LITE_CONTRIBUTOR(l->data);
        const char *role = gupnp_didl_lite_contributor_get_role(c);
        std::string k = key;
        if (role != nullptr) k += std::string("@") + role;
        o->props.emplace(k, text_of(gupnp_didl_lite_contributor_get_name(c)));
    }
    g_list_free_full(contributors, g_object_unref);
}

// Reads elements straight from the XML, for properties that are collected as plain text for each
// occurrence.
void add_properties(PeerObject *o, GUPnPDIDLLiteObject *object, const char *name,
                    const char *key) {
    GList *nodes = gupnp_didl_lite_object_get_properties(object, name);
    for (GList *l = nodes; l != nullptr; l = l->next) {
        o->props.emplace(key, content(static_cast<xmlNode *>(l->data)));
    }
    // Frees the list cells alone: the nodes belong to the document of the object, unlike the
    // contributors above, which are references of our own.
    g_list_free(nodes);
}

// A null value adds no entry, so a missing element stays different from an empty one, which is
// stored as "".
void add_single(PeerObject *o, const char *key, const char *value) {
    if (value != nullptr) o->props.emplace(key, value);
}

// Shared by read_resource and read_protocol_info. It borrows pi; releasing it, where that is due,
// is left to the caller.
void read_fields(GUPnPProtocolInfo *pi, PeerResource *r) {
    r->protocol_info_parsed = true;
    r->protocol = text_of(gupnp_protocol_info_get_protocol(pi));
    r->network = text_of(gupnp_protocol_info_get_network(pi));
    r->mime = text_of(gupnp_protocol_info_get_mime_type(pi));
    // Stays nullopt when the protocolInfo names no profile, which expect_objects tells apart from
    // an empty name.
    if (const char *pn = gupnp_protocol_info_get_dlna_profile(pi)) r->dlna_profile = pn;
    r->conversion = gupnp_protocol_info_get_dlna_conversion(pi);
    r->operation = gupnp_protocol_info_get_dlna_operation(pi);
    r->flags = static_cast<uint32_t>(gupnp_protocol_info_get_dlna_flags(pi));
}

::testing::AssertionResult no_glib_warnings(const std::string &context) {
    // Call it after the parse that watch_glib was called for; it judges whatever has gathered in
    // the list since then.
    if (glib_messages().empty()) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "GUPnP-AV warned:";
    for (const std::string &m : glib_messages()) failure << "\n  " << m;
    return failure << "\nin: " << excerpt(context);
}

PeerResource read_resource(GUPnPDIDLLiteResource *res) {
    PeerResource r;
    r.uri = text_of(gupnp_didl_lite_resource_get_uri(res));
    xmlNode *node = gupnp_didl_lite_resource_get_xml_node(res);
    r.protocol_info = attribute(node, "protocolInfo").value_or("");
    // If GUPnP-AV cannot read the protocolInfo, protocol_info_parsed stays false and
    // expect_objects reports it. The object returned here belongs to the resource and is not
    // released.
    if (GUPnPProtocolInfo *pi = gupnp_didl_lite_resource_get_protocol_info(res)) read_fields(pi, &r);
    // The attribute is looked up first so that a missing size stays nullopt instead of becoming a
    // number.
    if (attribute(node, "size")) r.size = gupnp_didl_lite_resource_get_size64(res);
    // Duration and resolution are kept twice, as written and as GUPnP-AV understood them, since a
    // text can look right and still be read as another value.
    r.duration = attribute(node, "duration");
    r.duration_seconds = gupnp_didl_lite_resource_get_duration(res);
    r.resolution = attribute(node, "resolution");
    r.width = gupnp_didl_lite_resource_get_width(res);
    r.height = gupnp_didl_lite_resource_get_height(res);
    r.bitrate = gupnp_didl_lite_resource_get_bitrate(res);
    r.sample_frequency = gupnp_didl_lite_resource_get_sample_freq(res);
    r.audio_channels = gupnp_didl_lite_resource_get_audio_channels(res);
    r.bits_per_sample = gupnp_didl_lite_resource_get_bits_per_sample(res);
    return r;
}

// Copies what is to be checked into plain strings and numbers, because the GUPnP-AV object is lent
// just for the duration of the signal.
PeerObject read_object(GUPnPDIDLLiteObject *object) {
    PeerObject o;
    o.container = GUPNP_IS_DIDL_LITE_CONTAINER(object);
    o.id = text_of(gupnp_didl_lite_object_get_id(object));
    o.parent_id = text_of(gupnp_didl_lite_object_get_parent_id(object));
    o.title = text_of(gupnp_didl_lite_object_get_title(object));
    o.upnp_class = text_of(gupnp_didl_lite_object_get_upnp_class(object));
    o.restricted_set = gupnp_didl_lite_object_is_restricted_set(object);
    o.restricted = gupnp_didl_lite_object_get_restricted(object);
    if (o.container) {
        auto *c = GUPNP_DIDL_LITE_CONTAINER(object);
        o.searchable = gupnp_didl_lite_container_get_searchable(c);
        o.child_count = gupnp_didl_lite_container_get_child_count(c);
        // The lookup merely answers whether the element is there; the value comes from the typed
        // getter. A container without storageUsed therefore gets no entry, rather than one with a
        // default number.
        GList *used = gupnp_didl_lite_object_get_properties(object, "storageUsed");
        if (used != nullptr) {
            o.props.emplace("upnp:storageUsed",
                            std::to_string(gupnp_didl_lite_container_get_storage_used(c)));
        }
        g_list_free(used);
    } else {
        const char *ref = gupnp_didl_lite_item_get_ref_id(GUPNP_DIDL_LITE_ITEM(object));
        if (ref != nullptr) o.ref_id = ref;
    }

    add_single(&o, "upnp:genre", gupnp_didl_lite_object_get_genre(object));
    add_single(&o, "upnp:album", gupnp_didl_lite_object_get_album(object));
    add_single(&o, "dc:date", gupnp_didl_lite_object_get_date(object));
    add_single(&o, "dc:description", gupnp_didl_lite_object_get_description(object));
    int track = gupnp_didl_lite_object_get_track_number(object);
    // -1 stands for no track number, so it must not turn up as a property.
    if (track != -1) o.props.emplace("upnp:originalTrackNumber", std::to_string(track));
    add_contributors(&o, "upnp:artist", gupnp_didl_lite_object_get_artists(object));
    add_contributors(&o, "upnp:author", gupnp_didl_lite_object_get_authors(object));
    add_contributors(&o, "dc:creator", gupnp_didl_lite_object_get_creators(object));
    add_properties(&o, object, "actor", "upnp:actor");
    add_properties(&o, object, "publisher", "dc:publisher");
    add_properties(&o, object, "longDescription", "upnp:longDescription");

    if (const char *art = gupnp_didl_lite_object_get_album_art(object)) {
        o.album_art = art;
        // The DLNA profile is an attribute of the albumArtURI element and is read from the first
        // such node, in the DLNA namespace. Without the attribute the profile stays nullopt.
        GList *nodes = gupnp_didl_lite_object_get_properties(object, "albumArtURI");
        if (nodes != nullptr) {
            o.album_art_profile = attribute(static_cast<xmlNode *>(nodes->data), "profileID", kDlnaNs);
        }
        g_list_free(nodes);
    }

    // Lists the direct child elements by name, including those no getter above asked for.
    // expect_objects uses the list to notice additional elements and wrong namespaces.
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    for (xmlNode *child = node->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) o.element_names.push_back(qualified_name(child));
    }

    GList *resources = gupnp_didl_lite_object_get_resources(object);
    for (GList *l = resources; l != nullptr; l = l->next) {
        o.res.push_back(read_resource(GUPNP_DIDL_LITE_RESOURCE(l->data)));
    }
    // Here the list holds references of its own, so both the cells and the resources are released;
    // the strings were already copied by read_resource.
    g_list_free_full(resources, g_object_unref);
    return o;
}

// Runs inside gupnp_didl_lite_parser_parse_didl, once per object in document order. That order is
// what expect_objects relies on when it pairs objects by index.
void on_object(GUPnPDIDLLiteParser *, GUPnPDIDLLiteObject *object, gpointer data) {
    static_cast<Browse *>(data)->objects.push_back(read_object(object));
}

// "H:MM:SS[.fff]" in whole seconds, as a renderer shows it.
long seconds_of(const std::string &duration) {
    // "0:03:25.500" gives 0 * 3600 + 3 * 60 + 25 = 205; reading stops at the dot, so the fraction
    // is dropped, not rounded. A text with fewer than three numbers gives -1.
    unsigned h = 0, m = 0, s = 0;
    if (std::sscanf(duration.c_str(), "%u:%u:%u", &h, &m, &s) != 3) return -1;
    return static_cast<long>(h) * 3600 + m * 60 + s;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// The result must already be escaped for XML. Raw DIDL-Lite would become child elements of Result,
// and read_envelope would then find their joined text instead of a document.
std::string browse_envelope(const std::string &result, unsigned returned, unsigned total) {
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                       "<s:Envelope xmlns:s=\"") +
           kSoapNs +
           "\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
           "<s:Body><u:BrowseResponse xmlns:u=\"" +
           kCdsNs + "\"><Result>" + result + "</Result><NumberReturned>" +
           std::to_string(returned) + "</NumberReturned><TotalMatches>" + std::to_string(total) +
           "</TotalMatches><UpdateID>0</UpdateID></u:BrowseResponse></s:Body></s:Envelope>";
}

::testing::AssertionResult read_envelope(const std::string &envelope, Browse *out) {
    *out = Browse();
    // The output was reset first, so a failure on the way leaves no objects of an earlier answer
    // behind.
    std::string errors;
    xmlDocPtr doc = parse_strict(envelope, "envelope.xml", &errors);
    if (doc == nullptr) {
        return ::testing::AssertionFailure() << "SOAP envelope rejected: " << excerpt(errors);
    }
    const xmlNode *root = xmlDocGetRootElement(doc);
    // Body has to be the first element in the Envelope, and the response the first in the Body. A
    // mismatch at one level yields nullptr, which falls through the next checks and ends as "no
    // Result".
    const xmlNode *body = is_element(root, kSoapNs, "Envelope") ? first_element(root->children) : nullptr;
    const xmlNode *response = is_element(body, kSoapNs, "Body") ? first_element(body->children) : nullptr;
    bool found_result = false;
    if (is_element(response, kCdsNs, "BrowseResponse") || is_element(response, kCdsNs, "SearchResponse")) {
        for (const xmlNode *arg = first_element(response->children); arg != nullptr;
             arg = first_element(arg->next)) {
            std::string name = reinterpret_cast<const char *>(arg->name);
            if (name == "Result") {
                out->result = content(arg);
                found_result = true;
            } else {
                // Other arguments are kept as text under their local name, for example
                // "NumberReturned" with "1". A repeated name keeps its last value.
                out->out_args[name] = content(arg);
            }
        }
    }
    xmlFreeDoc(doc);
    // found_result is separate from the text so that an empty Result is not mistaken for a missing
    // one; the empty one goes on to the second parse.
    if (!found_result) return ::testing::AssertionFailure() << "no Result in: " << excerpt(envelope);

    // A control point with a strict parser reads the Result on its own.
    doc = parse_strict(out->result, "result.xml", &errors);
    if (doc == nullptr) {
        return ::testing::AssertionFailure() << "Result rejected: " << errors << "\nin: " << excerpt(out->result);
    }
    if (!is_element(xmlDocGetRootElement(doc), kDidlNs, "DIDL-Lite")) {
        xmlFreeDoc(doc);
        return ::testing::AssertionFailure() << "Result is no DIDL-Lite: " << excerpt(out->result);
    }

    // Placed right before GUPnP-AV starts, so that the check at the end covers this parse alone.
    watch_glib();
    GUPnPDIDLLiteParser *parser = gupnp_didl_lite_parser_new();
    g_signal_connect(parser, "object-available", G_CALLBACK(on_object), out);
    GError *error = nullptr;
    // The signal is emitted synchronously, so out->objects is complete when this returns and the
    // parser can be released at once.
    gboolean parsed = gupnp_didl_lite_parser_parse_didl(parser, out->result.c_str(), &error);
    g_object_unref(parser);
    // Copied before g_clear_error frees the error that owns the text.
    std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);
    // GUPnP-AV declines a DIDL-Lite without objects, which is a valid answer.
    bool empty = first_element(xmlDocGetRootElement(doc)->children) == nullptr;
    xmlFreeDoc(doc);
    // A failed parse is forgiven just when the strict tree has no child element under the root and
    // no object was reported. With one unreadable item in it, the same failure counts.
    if (!parsed && !(empty && out->objects.empty())) {
        return ::testing::AssertionFailure() << "GUPnP-AV: " << message << "\nin: " << excerpt(out->result);
    }
    return no_glib_warnings(out->result);
}

::testing::AssertionResult read_protocol_info(const std::string &text, PeerResource *out) {
    *out = PeerResource();
    out->protocol_info = text;
    // Same order as in read_envelope: empty the list, parse, then judge.
    watch_glib();
    GError *error = nullptr;
    GUPnPProtocolInfo *pi = gupnp_protocol_info_new_from_string(text.c_str(), &error);
    if (pi == nullptr) {
        // The message is copied before the error that owns it is freed.
        std::string message = error != nullptr ? error->message : "";
        g_clear_error(&error);
        return ::testing::AssertionFailure() << "GUPnP-AV: " << message << "\nin: " << text;
    }
    read_fields(pi, out);
    // Unlike the object a resource lends out, this one was created for us and has to be released.
    g_object_unref(pi);
    return no_glib_warnings(text);
}

::testing::AssertionResult read_result(const std::string &result, Browse *out) {
    // The counts are fixed at 1 whatever the Result holds, so out_args says nothing about the
    // number of objects here. As in browse_envelope, the Result must already be escaped.
    return read_envelope(browse_envelope(result, 1, 1), out);
}

void expect_objects(const std::vector<ExpectedObject> &expected, const Browse &browse) {
    // ASSERT_EQ leaves the function on a mismatch, which keeps browse.objects[i] below within
    // range.
    ASSERT_EQ(browse.objects.size(), expected.size()) << excerpt(browse.result);
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedObject &e = expected[i];
        const PeerObject &p = browse.objects[i];
        SCOPED_TRACE("object " + std::to_string(i) + " id " + e.id);
        EXPECT_EQ(p.container, e.container);
        EXPECT_EQ(p.id, e.id);
        EXPECT_EQ(p.parent_id, e.parent_id);
        // The two checks belong together: the restricted attribute must be written, and its value
        // must be false. The second alone would also pass if the attribute were missing.
        EXPECT_TRUE(p.restricted_set);
        EXPECT_FALSE(p.restricted);
        EXPECT_EQ(p.title, e.title);
        EXPECT_EQ(p.upnp_class, e.upnp_class);
        // Items have neither value, so comparing them is left to containers.
        if (e.container) {
            EXPECT_EQ(p.searchable, e.searchable);
            EXPECT_EQ(p.child_count, e.child_count);
        }
        EXPECT_EQ(p.ref_id, e.ref_id);
        // Entries with the same key compare in insertion order, so two "upnp:artist" values must
        // be expected in the order GUPnP-AV lists them.
        EXPECT_EQ(p.props, e.props);
        EXPECT_EQ(p.album_art, e.album_art);
        EXPECT_EQ(p.album_art_profile, e.album_art_profile);
        if (p.album_art) {
            EXPECT_TRUE(url_parses(*p.album_art)) << *p.album_art;
        }
        if (e.album_art_back && p.album_art) {
            EXPECT_TRUE(url_reads_back(*p.album_art, *e.album_art_back));
        }

        // Every element in its namespace, and nothing we did not mean.
        std::vector<std::string> names = {"dc:title", "upnp:class"};
        // Cuts the role off: "upnp:artist@Performer" counts as one "upnp:artist". Without an '@',
        // find gives npos and substr keeps the whole key. Two artists add the name twice, so the
        // number of elements is checked as well.
        for (const auto &kv : e.props) names.push_back(kv.first.substr(0, kv.first.find('@')));
        if (e.album_art) names.push_back("upnp:albumArtURI");
        names.insert(names.end(), e.res.size(), "res");
        // Sorted on both sides, because the order of child elements is not part of the
        // expectation.
        EXPECT_EQ(sorted(p.element_names), sorted(names));

        // A mismatch ends the whole function, so later objects are not compared either.
        ASSERT_EQ(p.res.size(), e.res.size());
        for (size_t k = 0; k < e.res.size(); ++k) {
            const ExpectedRes &er = e.res[k];
            const PeerResource &pr = p.res[k];
            SCOPED_TRACE("res " + std::to_string(k) + " " + er.uri);
            EXPECT_EQ(pr.uri, er.uri);
            // Compares the attribute as written, for example "http-get:*:image/jpeg:*"; the checks
            // after it compare what GUPnP-AV made of its parts.
            EXPECT_EQ(pr.protocol_info, er.protocol + ":" + er.network + ":" + er.mime + ":" + er.fourth);
            EXPECT_TRUE(pr.protocol_info_parsed);
            EXPECT_EQ(pr.protocol, er.protocol);
            EXPECT_EQ(pr.network, er.network);
            EXPECT_EQ(pr.mime, er.mime);
            EXPECT_EQ(pr.dlna_profile, er.dlna_profile);
            EXPECT_EQ(pr.conversion, er.conversion);
            EXPECT_EQ(pr.operation, er.operation);
            EXPECT_EQ(pr.flags, er.flags);
            // Brings the expected size to the signed type of the peer while keeping absent as
            // absent, so a size attribute that was not expected fails too.
            std::optional<int64_t> size;
            if (er.size) size = static_cast<int64_t>(*er.size);
            EXPECT_EQ(pr.size, size);
            EXPECT_EQ(pr.duration, er.duration);
            if (er.duration) {
                // The text was compared above; this checks that GUPnP-AV also reads it as the same
                // number of whole seconds.
                EXPECT_EQ(pr.duration_seconds, seconds_of(*er.duration));
            }
            if (er.resolution) {
                // A pair of 1920 and 1080 must appear as "1920x1080" and be read back as these two
                // numbers.
                EXPECT_EQ(pr.resolution, std::to_string(er.resolution->first) + "x" +
                                             std::to_string(er.resolution->second));
                EXPECT_EQ(pr.width, er.resolution->first);
                EXPECT_EQ(pr.height, er.resolution->second);
            } else {
                EXPECT_EQ(pr.resolution, std::nullopt);
            }
            // Compared with a flag instead of required to be true, because an expectation may
            // state that a URL is refused.
            EXPECT_EQ(url_parses(pr.uri), er.url_parses);
            if (er.back) {
                EXPECT_TRUE(url_reads_back(pr.uri, *er.back));
            }
        }
    }
}

const std::vector<Hostile> &hostile_values() {
    static const std::string kFffd = "\xef\xbf\xbd";
    // Two-byte letter plus '&', 3000 times: 9000 bytes before escaping. It must be initialised
    // ahead of the table below, which copies it.
    static const std::string long_value = [] {
        std::string v;
        for (int i = 0; i < 3000; ++i) v += "\xc3\xa9&";
        return v;
    }();
    // The literals are split after "\x01" because the 'b' that follows would otherwise be read as
    // another hexadecimal digit. U+0001 and U+001F cannot occur in XML 1.0 and must come back as
    // U+FFFD, while 0x7f is allowed and stays. In "\xc3(" the stray lead byte alone is replaced
    // and the bracket survives. Tab and line feed are marked unfit for attributes, where a parser
    // turns them into blanks.
    static const std::vector<Hostile> values = {
        {"markup", "<b>Tom & \"Jerry\"</b> 'x'", "<b>Tom & \"Jerry\"</b> 'x'", true, true},
        {"entity-like", "&amp;lt; &lt; &#38; &#x3C; &nbsp;", "&amp;lt; &lt; &#38; &#x3C; &nbsp;", true, true},
        {"non-ASCII", "Caf\xc3\xa9 M\xc3\xbcller \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb5",
         "Caf\xc3\xa9 M\xc3\xbcller \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x8e\xb5", true, true},
        {"control characters", "a\x01" "b\x1f" "c\x7f", "a" + kFffd + "b" + kFffd + "c\x7f", true, true},
        {"broken UTF-8", "caf\xe9 \xc3(", "caf" + kFffd + " " + kFffd + "(", true, true},
        {"tab and line feed", "a\tb\nc", "a\tb\nc", false, true},
        {"long", long_value, long_value, true, false},
    };
    return values;
}

namespace {

// Holds a text that a URL reader hands out and gives it to slab_cbcontext_free at the end of the
// scope, so the early returns in url_reads_back need no cleanup of their own. Do not copy it: both
// copies would free the same pointer.
struct Released {
    char *text = nullptr;
    ~Released() { slab_cbcontext_free(text, "test", __LINE__); }
};

// The first path segment, which the regular reader does not expect, taken
// off: "/512/VIDEO/..." gives "512" and "/VIDEO/...".
bool split_first_segment(const std::string &path, std::string *segment, std::string *rest) {
    // The search starts at 1 to pass over the leading slash. In "/512/VIDEO/x" it finds index 4,
    // so the segment is the three characters from 1 and the rest begins with the slash at 4. On
    // false the outputs are untouched.
    size_t slash = path.find('/', 1);
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return false;
    *segment = path.substr(1, slash - 1);
    *rest = path.substr(slash);
    return true;
}

}  // namespace

bool url_parses(const std::string &uri) {
    // GLib takes a raw blank or quote; stricter URL parsers do not, so only
    // the characters of RFC 3986 are allowed, a percent sign only with two
    // hexadecimal digits.
    static const char kAllowed[] = "-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < uri.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(uri[i]);
        if (c == '%') {
            if (i + 2 >= uri.size() || !g_ascii_isxdigit(uri[i + 1]) || !g_ascii_isxdigit(uri[i + 2])) return false;
        } else if (!g_ascii_isalnum(c) && std::strchr(kAllowed, c) == nullptr) {
            return false;
        }
    }
    // Passing the character check is not enough: GLib must also be able to split the text into the
    // parts of a URL.
    GUri *parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (parsed != nullptr) g_uri_unref(parsed);
    return parsed != nullptr;
}

::testing::AssertionResult url_reads_back(const std::string &uri, const UrlBack &back) {
    if (!url_parses(uri)) return ::testing::AssertionFailure() << "not a URL: " << uri;
    GError *error = nullptr;
    // G_URI_FLAGS_ENCODED leaves percent escapes in the path, so the library's reader sees them
    // undecoded. Decoding earlier could turn an escaped '?' or '/' into a separator.
    GUri *parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, &error);
    if (parsed == nullptr) {
        std::string message = error != nullptr ? error->message : "";
        g_clear_error(&error);
        return ::testing::AssertionFailure() << "not a URL: " << message << ": " << uri;
    }
    std::string scheme = text_of(g_uri_get_scheme(parsed));
    std::string path = text_of(g_uri_get_path(parsed));
    const char *query = g_uri_get_query(parsed);
    bool has_host = g_uri_get_host(parsed) != nullptr && g_uri_get_port(parsed) > 0;
    // A web service is handed the path with its query.
    if (query != nullptr) path += std::string("?") + query;
    // Scheme, path and query were copied into strings before this; the pointers from parsed are
    // invalid afterwards.
    g_uri_unref(parsed);
    if (scheme != "http" || !has_host) {
        return ::testing::AssertionFailure() << "no http URL with host and port: " << uri;
    }

    int profile = -1, ci = -1, width = -1, height = -1;
    Released rest, kind;
    // Starts as a refusal. When a Numbered or Station URL has no second segment, the switch is
    // left before a reader runs, and the check after it reports the failure.
    int rc = 1;
    switch (back.form) {
        case UrlBack::Regular:
            rc = libupnpav_get_params_from_url_regular(path.c_str(), &profile, &ci, &rest.text);
            break;
        case UrlBack::Numbered:
        case UrlBack::Station: {
            std::string first, tail;
            if (!split_first_segment(path, &first, &tail)) break;
            // A Numbered URL with number 512 must start with "/512/", a Station URL with "/ST/".
            // The regular reader then gets the path without that segment.
            std::string want = back.form == UrlBack::Station ? "ST" : std::to_string(back.number);
            if (first != want) {
                return ::testing::AssertionFailure() << "first segment " << first << ", not " << want
                                                     << ": " << uri;
            }
            rc = libupnpav_get_params_from_url_regular(tail.c_str(), &profile, &ci, &rest.text);
            break;
        }
        case UrlBack::ScaleImage:
            rc = libupnpav_get_params_from_url_scaleimage(path.c_str(), &width, &height, &profile, &ci,
                                                          &rest.text);
            break;
        case UrlBack::AlbumArt:
            rc = libupnpav_get_params_from_url_extractalbumart(path.c_str(), &kind.text, &profile, &ci,
                                                               &rest.text);
            break;
    }
    if (rc != 0 || rest.text == nullptr) {
        return ::testing::AssertionFailure() << "the URL reader refused " << path;
    }
    // Undoes one level of escaping: "%2520" gives "%20", so a path that was escaped twice does not
    // match. GLib returns null for a malformed escape; decoded then stays empty and equals no
    // path.
    char *decoded_text = g_uri_unescape_string(rest.text, nullptr);
    std::optional<std::string> decoded;
    if (decoded_text != nullptr) decoded = decoded_text;
    g_free(decoded_text);

    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    bool ok = true;
    // Collects mismatches instead of stopping at the first, so one failure message names all the
    // values that differ.
    auto check = [&](bool good, const std::string &what) {
        if (!good) failure << what << "; ";
        ok = ok && good;
    };
    check(profile == back.profile, "profile " + std::to_string(profile));
    check(ci == back.ci, "ci " + std::to_string(ci));
    // Size and kind are compared just for the forms whose reader fills them in.
    if (back.form == UrlBack::ScaleImage) {
        check(width == back.width && height == back.height,
              "size " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (back.form == UrlBack::AlbumArt) check(kind.text != nullptr && back.kind == kind.text, "kind");
    check(decoded == back.path, "path " + decoded.value_or("(not decodable)"));
    if (ok) return ::testing::AssertionSuccess();
    return failure << "read back from " << uri;
}

// "Tom & J.mp3" gives "Tom%20%26%20J.mp3". Slashes stay, since they separate the path; '%' is
// escaped too, so the input must be the plain stored path. Going through unsigned char makes
// non-ASCII bytes compare as 0x80 and above, and they are escaped byte by byte with lower-case
// digits: "\xc3\xa9" gives "%c3%a9".
std::string url_escaped(const std::string &path) {
    static const char kEscaped[] = ";=@?<>\"#%{}|\\^~[]`' &";
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c >= 0x7f || std::strchr(kEscaped, c) != nullptr) {
            // Room for '%', two digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string dlna_fourth(const std::string &profile, int ci, uint32_t flags) {
    char f[40];
    // Eight hexadecimal digits and 24 zeros, 32 characters in total: flags of 1 give "00000001"
    // and then the zeros. The text from dlna_fourth_sony ends in ';', so the flags can be appended
    // directly.
    std::snprintf(f, sizeof f, "%08x%024d", flags, 0);
    return dlna_fourth_sony(profile, ci) + "DLNA.ORG_FLAGS=" + f;
}

std::string dlna_fourth_sony(const std::string &profile, int ci) {
    return "DLNA.ORG_PN=" + profile + ";DLNA.ORG_OP=01;DLNA.ORG_CI=" + std::to_string(ci) + ";";
}

// Keeps the fourth field and the parsed values in step: DLNA.ORG_OP=01 in the text goes with the
// RANGE operation here, and ci and flags are used for both. Size, duration, resolution and back
// stay unset; unless the caller fills in the first three, expect_objects demands that the res has
// no such attributes.
ExpectedRes dlna_res(const std::string &uri, const std::string &mime, const std::string &profile,
                     int ci, uint32_t flags) {
    ExpectedRes r;
    r.uri = uri;
    r.mime = mime;
    r.fourth = dlna_fourth(profile, ci, flags);
    r.dlna_profile = profile;
    r.conversion = ci;
    r.operation = GUPNP_DLNA_OPERATION_RANGE;
    r.flags = flags;
    return r;
}

// Without DLNA parameters the profile stays absent and the flags 0, and GUPnP-AV is expected to
// report no conversion and no operation.
ExpectedRes plain_res(const std::string &uri, const std::string &mime) {
    ExpectedRes r;
    r.uri = uri;
    r.mime = mime;
    r.fourth = "*";
    r.conversion = GUPNP_DLNA_CONVERSION_NONE;
    r.operation = GUPNP_DLNA_OPERATION_NONE;
    return r;
}

}  // namespace interop
