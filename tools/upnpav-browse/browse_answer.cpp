/*
 * Answers one Browse or Search action against the media tree, using the library's own request
 * reader and XML writers. The arguments are read and checked, the matching nodes are gathered, and
 * the requested page of them is turned one by one into library records and then into elements of
 * one DIDL-Lite text. A request that can't be served leaves early as an Answer with an error code
 * and a reason. The matches are pointers into the tree, which must stay unchanged during the call.
 */
#include "browse_answer.h"

#include <strings.h>

#include <cstring>
#include <memory>

#include "search_criteria.h"
#include "upnp_errors.h"

namespace browse {

const char kToolModule[] = "upnpav-browse";

namespace {

// The records take slab copies, not pointers into the tree's strings, because the library frees a
// record along with its entry.
char *dup(const std::string &text) { return slab_dstrdup(text.c_str(), kToolModule, __LINE__); }
// An empty tag becomes a null field, so that the writers can tell a missing value from a text.
char *dup_or_null(const std::string &text) { return text.empty() ? nullptr : dup(text); }

// Null when the allocation fails. The record must start out zeroed: fields that make_entry does
// not set, and entry->object when a record can't be made, are read as null later.
template <typename T>
T *new_record() {
    return static_cast<T *>(slab_dcalloc(1, sizeof(T), kToolModule, __LINE__));
}

char *duration_text(long seconds) {
    // Only a negative duration counts as unknown; 0 seconds is converted like any other.
    if (seconds < 0) return nullptr;  // the writers fill in their default
    return dup(convert_to_upnpav_duration_format(static_cast<uint32_t>(seconds)));
}

const std::string &parent_id(const Node &n) {
    static const std::string kNoParent = "-1";
    return n.parent ? n.parent->id : kNoParent;
}

// The argument list as the SOAP layer hands it over: writable texts, since
// the reader decodes them in place.
class ArgumentList {
public:
    explicit ArgumentList(const Args &args) {
        texts_.reserve(args.size() * 2);
        // The nodes get their full number before any link is taken: growing the vector later would
        // move them and leave the next pointers dangling. The list must also outlive the request
        // reading, since it owns all the texts.
        nodes_.resize(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            nodes_[i].name = keep(args[i].first);
            nodes_[i].value = keep(args[i].second);
            nodes_[i].next = i + 1 < args.size() ? &nodes_[i + 1] : nullptr;
        }
    }
    action_argument *head() { return nodes_.empty() ? nullptr : &nodes_[0]; }
    const std::vector<action_argument> &nodes() const { return nodes_; }

private:
    // Copies the text with a terminator added; the pointer stays good for as long as texts_ holds
    // that buffer.
    char *keep(const std::string &text) {
        texts_.emplace_back(text.begin(), text.end());
        texts_.back().push_back('\0');
        return texts_.back().data();
    }
    std::vector<std::vector<char>> texts_;
    std::vector<action_argument> nodes_;
};

// The reader takes "12abc" as 12 and "abc" as 0; a server that answers only
// numbers refuses both.
bool check_numbers(const ArgumentList &list, std::string *why) {
    for (const action_argument &a : list.nodes()) {
        // An argument without a value is left to the reader and its defaults, not refused as a bad
        // number.
        if (a.name == nullptr || a.value == nullptr || a.value[0] == '\0') continue;
        if (strcasecmp(a.name, "StartingIndex") != 0 && strcasecmp(a.name, "RequestedCount") != 0) continue;
        const char *p = a.value;
        while (*p == ' ' || *p == '\t') ++p;
        const char *digits = p;
        while (*p >= '0' && *p <= '9') ++p;
        const char *end = p;
        while (*p == ' ' || *p == '\t') ++p;
        // Blanks around the digits are allowed, so " 12 " passes. "12abc" stops at the a, and "-1"
        // has no digits where they must begin; both are refused.
        if (end == digits || *p != '\0') {
            *why = std::string(a.name) + " '" + a.value + "' is not a number";
            return false;
        }
    }
    return true;
}

struct Released {
    void operator()(UPNPAV_RESPONSE_ENTRY *e) const { UPNPAV_RESPONSE_ENTRY_free(e); }
};
using Entry = std::unique_ptr<UPNPAV_RESPONSE_ENTRY, Released>;

// The header the three media records share.
template <typename Record>
Record *media_record(UPNPAV_RESPONSE_ENTRY *entry, int type, const Node &n) {
    Record *r = new_record<Record>();
    if (r == nullptr) return nullptr;
    // The record is hung on its entry before the texts are copied, so that the entry's deleter
    // covers it from here on.
    entry->object_type = type;
    entry->object = r;
    r->parent_id = dup(parent_id(n));
    r->id = dup(n.id);
    r->path = dup(n.path);
    r->size = n.size;
    return r;
}

// The record of one object, kept as a response entry until the answer is
// written.
Entry make_entry(const Node &n) {
    // A null entry, or one whose object is still null, means that memory ran out; answer_action
    // tests for both.
    Entry entry(new_record<UPNPAV_RESPONSE_ENTRY>());
    if (!entry) return entry;
    switch (n.kind) {
    case Kind::Folder: {
        upnp_container *c = new_record<upnp_container>();
        if (c == nullptr) break;
        entry->object_type = UPNPAV_OBJECT_CONTAINER;
        entry->object = c;
        c->parent_id = dup(parent_id(n));
        c->id = dup(n.id);
        c->upnp_class = dup(n.upnp_class());
        c->title = dup(n.title());
        // Counts the direct children only, whatever their kind.
        c->child_count = static_cast<uint32_t>(n.children.size());
        break;
    }
    case Kind::Playlist: {
        upnp_item *i = new_record<upnp_item>();
        if (i == nullptr) break;
        entry->object_type = UPNPAV_OBJECT_ITEM;
        entry->object = i;
        i->upnp_class = dup(n.upnp_class());
        i->parent_id = dup(parent_id(n));
        i->id = dup(n.id);
        i->title = dup(n.title());
        break;
    }
    case Kind::Audio: {
        upnp_audio_item *a = media_record<upnp_audio_item>(entry.get(), UPNPAV_OBJECT_AUDIO, n);
        if (a == nullptr) break;
        const MediaInfo &m = n.info;
        // The tags come straight from the file's info and may be null, while folders and playlists
        // take n.title().
        a->title = dup_or_null(m.title);
        a->album = dup_or_null(m.album);
        a->genre = dup_or_null(m.genre);
        a->track_number = m.track;
        a->description = dup_or_null(m.comment);
        a->publisher = dup_or_null(m.publisher);
        a->date = dup_or_null(m.date);
        a->album_artist = dup_or_null(m.album_artist);
        a->artist = dup_or_null(m.artist);
        a->duration = duration_text(m.duration_seconds);
        a->composer = dup_or_null(m.composer);
        a->album_art_kind = m.album_art_kind;
        break;
    }
    case Kind::Video: {
        upnp_video_item *v = media_record<upnp_video_item>(entry.get(), UPNPAV_OBJECT_VIDEO, n);
        if (v == nullptr) break;
        v->title = dup_or_null(n.info.title);
        v->duration = duration_text(n.info.duration_seconds);
        break;
    }
    case Kind::Image: {
        upnp_image_item *p = media_record<upnp_image_item>(entry.get(), UPNPAV_OBJECT_IMAGE, n);
        if (p == nullptr) break;
        p->width = n.info.width;
        p->height = n.info.height;
        break;
    }
    }
    return entry;
}

// Picks the writer by object_type, which also decides the cast, so type and object must have been
// set together. The caller frees the returned text with slab_cbcontext_free; null means no
// element.
char *write_element(UPNPAV_RESPONSE_ENTRY *e, const upnpav_filter_values *filter, const Server &s) {
    const char *ip = s.ip.c_str(), *port = s.port.c_str();
    int numbered = s.numbered_urls ? 1 : 0;
    switch (e->object_type) {
    case UPNPAV_OBJECT_CONTAINER:
        return libupnpav_xml_create_container_tag(static_cast<upnp_container *>(e->object), filter, s.log);
    case UPNPAV_OBJECT_ITEM:
        return libupnpav_xml_create_item_tag(static_cast<upnp_item *>(e->object));
    case UPNPAV_OBJECT_AUDIO:
        return libupnpav_xml_create_audio_item_tag(static_cast<upnp_audio_item *>(e->object), ip, port,
                                                   filter, s.user_agent, numbered, s.log);
    case UPNPAV_OBJECT_VIDEO:
        return libupnpav_xml_create_video_item_tag(static_cast<upnp_video_item *>(e->object), ip, port,
                                                   filter, s.user_agent, s.client_info, numbered, s.log);
    case UPNPAV_OBJECT_IMAGE:
        return libupnpav_xml_create_image_item_tag_msrv4(static_cast<upnp_image_item *>(e->object), ip,
                                                         port, filter, s.user_agent, s.log);
    default: return nullptr;
    }
}

// Goes depth first, each folder before its contents, which fixes the order that paging relies on.
// The starting folder itself is not tested, and a folder that doesn't match is still searched.
void collect_subtree(const Node &folder, const SearchCriteria &criteria, std::vector<const Node *> *out) {
    for (const Node *child : folder.children) {
        if (criteria.matches(*child)) out->push_back(child);
        if (child->kind == Kind::Folder) collect_subtree(*child, criteria, out);
    }
}

// This and FilterHolder let answer_action return from any point without leaking what the library
// gave it.
struct RequestHolder {
    UPNPAV_REQ *req = nullptr;
    ~RequestHolder() { UPNPAV_REQ_unlink(&req); }
};

struct FilterHolder {
    upnpav_filter_values *values = nullptr;
    ~FilterHolder() { upnpav_filter_values_free(values); }
};

// What the request check's codes mean (--log shows the library's words).
const char *check_refusal(int code) {
    switch (code) {
    case UPNP_INVALID_ARGS: return "StartingIndex must be 0 with BrowseMetadata";
    case UPNP_NO_SUCH_OBJECT: return "there is no ObjectID";
    case UPNP_INVALID_BROWSE_FLAG: return "BrowseFlag is neither BrowseMetadata nor BrowseDirectChildren";
    case UPNP_BAD_SEARCH_CRITERIA: return "there is no SearchCriteria";
    case UPNP_NO_SUCH_CONTAINER: return "there is no ContainerID";
    default: return "the arguments were refused";
    }
}

Answer refuse(int code, const std::string &why) {
    Answer a;
    a.error = code;
    a.error_detail = why;
    return a;
}

}  // namespace

Answer answer_action(const MediaTree &tree, const std::string &action, const Args &args,
                     const Server &server, const Warn &warn) {
    ArgumentList list(args);
    RequestHolder request;
    int rc = UPNPAV_REQ_read(list.head(), server.user_agent, server.no_limit ? 1 : 0, server.max_count,
                             &request.req, server.log);
    // Out-of-range numbers keep their own code; any other failure of the reader is reported as a
    // failed action.
    if (rc == UPNP_INVALID_ARGS) return refuse(rc, "StartingIndex or RequestedCount is out of range");
    if (rc != 0) return refuse(UPNP_ACTION_FAILED, "the request could not be read");
    UPNPAV_REQ_link(request.req);
    UPNPAV_REQ *req = request.req;
    std::string why;
    // Comes after the reader, so it sees the values as the reader decoded them in place.
    if (!check_numbers(list, &why)) return refuse(UPNP_INVALID_ARGS, why);

    rc = UPNPAV_REQ_check_action_args(action.c_str(), req, server.log);
    // A positive code is a UPnP error and goes to the client unchanged; a negative one is the
    // library's own failure and becomes UPNP_ACTION_FAILED. The code below uses browse_flag,
    // container_id and search_criteria without a null test, so it must stay behind this check.
    if (rc != 0) return refuse(rc < 0 ? UPNP_ACTION_FAILED : rc, check_refusal(rc));

    Answer answer;
    std::vector<const Node *> matches;
    if (strcasecmp(action.c_str(), "Browse") == 0) {
        // Clients allowed to leave ObjectID out browse the root.
        std::string id = req->object_id != nullptr ? req->object_id : "0";
        const Node *node = tree.find(id);
        if (node == nullptr) return refuse(UPNP_NO_SUCH_OBJECT, "there is no object '" + id + "'");
        // BrowseMetadata is treated as a list of one, so paging and counting below are the same
        // for all three kinds of request.
        if (strcasecmp(req->browse_flag, "BrowseMetadata") == 0) matches.push_back(node);
        else matches.assign(node->children.begin(), node->children.end());
    } else if (strcasecmp(action.c_str(), "Search") == 0) {
        answer.search = true;
        const Node *node = tree.find(req->container_id);
        // Search needs a folder to start from, so the id of an existing file is refused like an
        // unknown one.
        if (node == nullptr || node->kind != Kind::Folder)
            return refuse(UPNP_NO_SUCH_CONTAINER, std::string("there is no container '") + req->container_id + "'");
        std::unique_ptr<SearchCriteria> criteria = SearchCriteria::parse(req->search_criteria, &why);
        if (!criteria) return refuse(UPNP_BAD_SEARCH_CRITERIA, why);
        collect_subtree(*node, *criteria, &matches);
    } else {
        // 401 is UPnP's code for an invalid action.
        return refuse(401, "this server answers Browse and Search, not " + action);
    }

    FilterHolder filter;
    filter.values = upnpav_read_filter_values(req->filter);
    if (filter.values == nullptr) return refuse(UPNP_ACTION_FAILED, "out of memory");

    // RequestedCount 0 has become the server's limit; an absent one is
    // limited all the same.
    size_t start = req->starting_index;
    size_t count = req->requested_count != 0 ? req->requested_count : server.max_count;
    // With 10 matches, start 8 and count 5, the count is cut to 2 and end is 10. Cutting before
    // adding keeps a huge count from wrapping around. A start of 12 gives end 12: an empty page
    // and no error, with TotalMatches still 10.
    size_t end = start < matches.size() ? start + std::min(count, matches.size() - start) : start;

    stringlist *doc = nullptr;
    int stage = 0;
    // The same call comes before and after the elements, told apart by stage, so the loop must
    // stay between the two.
    libupnpav_xml_add_didl_tag(&doc, &stage);
    std::vector<Entry> entries;
    for (size_t i = start; i < end; ++i) {
        Entry entry = make_entry(*matches[i]);
        char *element = entry && entry->object ? write_element(entry.get(), filter.values, server) : nullptr;
        // An object that can't be written is skipped with a warning, and the rest of the page goes
        // on. NumberReturned counts only the elements that were added, so it can be less than end
        // - start.
        if (element == nullptr || stringlist_append_string(&doc, element) != 0) {
            warn("no element for object " + matches[i]->id + ": the library could not write it");
        } else {
            ++answer.number_returned;
        }
        slab_cbcontext_free(element, kToolModule, __LINE__);
        entries.push_back(std::move(entry));
    }
    stage = 2;
    libupnpav_xml_add_didl_tag(&doc, &stage);
    char *result = libupnpav_xml_create_browse_response(doc);
    stringlist_free(&doc);
    entries.clear();
    // Tested only after the list and the entries have been released, so this return leaves nothing
    // behind.
    if (result == nullptr) return refuse(UPNP_ACTION_FAILED, "the answer could not be assembled");
    answer.result = result;
    slab_cbcontext_free(result, kToolModule, __LINE__);
    // The number of all matches before paging, by which a client knows whether to ask for more.
    answer.total_matches = static_cast<unsigned>(matches.size());
    return answer;
}

}  // namespace browse
