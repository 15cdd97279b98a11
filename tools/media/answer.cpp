// answer_action: the one road of Browse and Search through the library.
#include <strings.h>

#include <algorithm>
#include <memory>

#include "object_source.h"
#include "records.h"
#include "search_criteria.h"
#include "upnp_errors.h"

namespace media {

namespace {

// The argument list as the SOAP layer hands it over: writable texts, since
// the reader decodes them in place.
class ArgumentList {
public:
    explicit ArgumentList(const Args &args) {
        texts_.reserve(args.size() * 2);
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
        if (a.name == nullptr || a.value == nullptr || a.value[0] == '\0') continue;
        if (strcasecmp(a.name, "StartingIndex") != 0 && strcasecmp(a.name, "RequestedCount") != 0) continue;
        const char *p = a.value;
        while (*p == ' ' || *p == '\t') ++p;
        const char *digits = p;
        while (*p >= '0' && *p <= '9') ++p;
        const char *end = p;
        while (*p == ' ' || *p == '\t') ++p;
        if (end == digits || *p != '\0') {
            *why = std::string(a.name) + " '" + a.value + "' is not a number";
            return false;
        }
    }
    return true;
}

struct RequestHolder {
    UPNPAV_REQ *req = nullptr;
    ~RequestHolder() { UPNPAV_REQ_unlink(&req); }
};

struct FilterHolder {
    upnpav_filter_values *values = nullptr;
    ~FilterHolder() { upnpav_filter_values_free(values); }
};

struct DocumentHolder {
    stringlist *doc = nullptr;
    ~DocumentHolder() { stringlist_free(&doc); }
};

// What the request check's codes mean (the library's log has its words).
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

Answer answer_action(const ObjectSource &source, const std::string &action, const Args &args,
                     const AnswerSettings &settings, const Warn &warn) {
    bool search = strcasecmp(action.c_str(), "Search") == 0;
    if (!search && strcasecmp(action.c_str(), "Browse") != 0)
        return refuse(UPNP_INVALID_ACTION, "this server answers Browse and Search, not " + action);

    ArgumentList list(args);
    RequestHolder request;
    int rc = UPNPAV_REQ_read(list.head(), settings.user_agent, settings.no_limit ? 1 : 0, settings.max_count,
                             &request.req, settings.log);
    if (rc == UPNP_INVALID_ARGS) return refuse(rc, "StartingIndex or RequestedCount is out of range");
    if (rc != 0) return refuse(UPNP_ACTION_FAILED, "the request could not be read");
    UPNPAV_REQ_link(request.req);
    const UPNPAV_REQ *req = request.req;
    std::string why;
    if (!check_numbers(list, &why)) return refuse(UPNP_INVALID_ARGS, why);

    rc = UPNPAV_REQ_check_action_args(action.c_str(), request.req, settings.log);
    if (rc != 0) return refuse(rc < 0 ? UPNP_ACTION_FAILED : rc, check_refusal(rc));

    std::vector<SortKey> sort;
    if (!parse_sort_criteria(req->sort_criteria != nullptr ? req->sort_criteria : "", &sort, &why))
        return refuse(UPNP_BAD_SORT_CRITERIA, why);

    // RequestedCount 0 has become the server's limit; an absent one is
    // limited all the same.
    size_t start = req->starting_index;
    size_t count = req->requested_count != 0 ? req->requested_count : settings.max_count;

    Answer answer;
    answer.search = search;
    std::vector<MediaObject> page;
    size_t total = 0;
    MediaObject object;
    if (!search) {
        // Clients allowed to leave ObjectID out browse the root.
        std::string id = req->object_id != nullptr ? req->object_id : "0";
        if (!source.find(id, &object)) return refuse(UPNP_NO_SUCH_OBJECT, "there is no object '" + id + "'");
        answer.update_id = source.update_id(id);
        if (strcasecmp(req->browse_flag, "BrowseMetadata") == 0) {
            total = 1;
            page.push_back(std::move(object));
        } else if (object.kind == Kind::Folder) {
            page = source.children(id, sort, start, count, &total);
        }
        // The children of an item: an empty answer, as for an empty folder.
    } else {
        std::string id = req->container_id;
        if (!source.find(id, &object) || object.kind != Kind::Folder)
            return refuse(UPNP_NO_SUCH_CONTAINER, "there is no container '" + id + "'");
        std::unique_ptr<SearchCriteria> criteria = SearchCriteria::parse(req->search_criteria, &why);
        if (!criteria) return refuse(UPNP_BAD_SEARCH_CRITERIA, why);
        answer.update_id = source.update_id(id);
        page = source.search(id, *criteria, sort, start, count, &total);
    }
    if (page.size() > count) page.resize(count);  // a source that gave more than asked

    FilterHolder filter;
    filter.values = upnpav_read_filter_values(req->filter);
    if (filter.values == nullptr) return refuse(UPNP_ACTION_FAILED, "out of memory");

    DocumentHolder doc;
    int stage = 0;
    libupnpav_xml_add_didl_tag(&doc.doc, &stage);
    for (const MediaObject &o : page) {
        // The list keeps its own copy of the element: the record can go now.
        Entry entry = make_entry(o);
        char *element = entry && entry->object ? write_element(entry.get(), filter.values, settings) : nullptr;
        if (element == nullptr || stringlist_append_string(&doc.doc, element) != 0) {
            warn("no element for object " + o.id + ": the library could not write it");
        } else {
            ++answer.number_returned;
        }
        slab_cbcontext_free(element, kMediaModule, __LINE__);
    }
    stage = 2;
    libupnpav_xml_add_didl_tag(&doc.doc, &stage);
    char *result = libupnpav_xml_create_browse_response(doc.doc);
    if (result == nullptr) return refuse(UPNP_ACTION_FAILED, "the answer could not be assembled");
    answer.result = result;
    slab_cbcontext_free(result, kMediaModule, __LINE__);
    answer.total_matches = static_cast<unsigned>(total);
    return answer;
}

}  // namespace media
