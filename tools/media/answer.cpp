// answer_action: the one road of Browse and Search through the library.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "captions.h"
#include "element_cache.h"
#include "huge_pages.h"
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

// The DIDL-Lite document's first and last text, as the library writes them.
bool didl_tags(std::string *head, std::string *tail) {
    for (int stage : {0, 2}) {
        DocumentHolder doc;
        int at = stage;
        libupnpav_xml_add_didl_tag(&doc.doc, &at);
        char *text = libupnpav_xml_create_browse_response(doc.doc);
        if (text == nullptr) return false;
        *(stage == 0 ? head : tail) = text;
        slab_cbcontext_free(text, kMediaModule, __LINE__);
    }
    return true;
}

// One stretch of library calls: under the caller's lock, if given, and
// counted, so that the answer can tell what the library kept although other
// threads allocate between the stretches.
class LibraryStep {
public:
    LibraryStep(const AnswerSettings &s, Answer *answer) : lock_(s.library_lock), answer_(answer) {
        if (lock_ != nullptr) lock_->lock();
        before_ = slab_live_blocks(nullptr);
        if (!answer_->blocks_counted) answer_->blocks_before = answer_->blocks_after = before_;
        answer_->blocks_counted = true;
    }
    ~LibraryStep() {
        answer_->blocks_after += slab_live_blocks(nullptr);
        answer_->blocks_after -= before_;
        if (lock_ != nullptr) lock_->unlock();
    }
    LibraryStep(const LibraryStep &) = delete;
    LibraryStep &operator=(const LibraryStep &) = delete;

private:
    std::mutex *lock_;
    Answer *answer_;
    size_t before_ = 0;
};

// The document's first and last text, the same for every answer: written
// once.  Called without the library's lock held (it takes it inside its own).
bool document_tags(const AnswerSettings &s, Answer *answer, std::string *head, std::string *tail) {
    static std::mutex guard;
    static bool written = false;
    static std::string kept_head, kept_tail;
    std::lock_guard<std::mutex> hold(guard);
    if (!written) {
        LibraryStep step(s, answer);
        if (!didl_tags(&kept_head, &kept_tail)) return false;
        written = true;
    }
    *head = kept_head;
    *tail = kept_tail;
    return true;
}

// The request's fields, copied out of the library's record.
struct Request {
    bool has_object_id = false, has_filter = false;
    std::string object_id, container_id, browse_flag, filter, sort_criteria, search_criteria;
    size_t starting_index = 0, requested_count = 0;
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

// A refusal keeps nothing of the answer but the allocator's counts.
Answer refuse(const Answer &counted, int code, const std::string &why) {
    Answer a;
    a.blocks_counted = counted.blocks_counted;
    a.blocks_before = counted.blocks_before;
    a.blocks_after = counted.blocks_after;
    a.error = code;
    a.error_detail = why;
    return a;
}

// The arguments through the library's reader and checks; false with the
// refusal in *answer.
bool read_request(const std::string &action, const Args &args, const AnswerSettings &settings, Request *out,
                  Answer *answer) {
    auto refuse_with = [&](int code, const std::string &why) {
        answer->error = code;
        answer->error_detail = why;
        return false;
    };
    ArgumentList list(args);
    RequestHolder request;
    int rc = UPNPAV_REQ_read(list.head(), settings.user_agent, settings.no_limit ? 1 : 0, settings.max_count,
                             &request.req, settings.log);
    if (rc == UPNP_INVALID_ARGS) return refuse_with(rc, "StartingIndex or RequestedCount is out of range");
    if (rc != 0) return refuse_with(UPNP_ACTION_FAILED, "the request could not be read");
    UPNPAV_REQ_link(request.req);
    const UPNPAV_REQ *req = request.req;
    std::string why;
    if (!check_numbers(list, &why)) return refuse_with(UPNP_INVALID_ARGS, why);

    rc = UPNPAV_REQ_check_action_args(action.c_str(), request.req, settings.log);
    if (rc != 0) return refuse_with(rc < 0 ? UPNP_ACTION_FAILED : rc, check_refusal(rc));

    auto copy = [](const char *text, std::string *to) {
        if (text != nullptr) *to = text;
        return text != nullptr;
    };
    out->has_object_id = copy(req->object_id, &out->object_id);
    out->has_filter = copy(req->filter, &out->filter);
    copy(req->container_id, &out->container_id);
    copy(req->browse_flag, &out->browse_flag);
    copy(req->sort_criteria, &out->sort_criteria);
    copy(req->search_criteria, &out->search_criteria);
    out->starting_index = req->starting_index;
    out->requested_count = req->requested_count;
    return true;
}

// Room at the end of the Result for what follows it there (the document's
// tail, and the envelope's closing values when it is written into one).
constexpr size_t kClosingRoom = 512;

// Room for the next element of the Result, of `more` bytes (0: not known
// yet, taken as twice the average).  When the first element's estimate was
// short, the rest of the page is reserved at the average so far: doubling
// would copy megabytes and touch twice the pages.
void make_room(std::string *result, size_t more, size_t body_start, size_t written, size_t left) {
    size_t average = (result->size() - body_start) / std::max<size_t>(written, 1);
    if (more == 0) more = 2 * average;
    if (result->capacity() - result->size() >= more + kClosingRoom) return;
    result->reserve(result->size() + more + left * (average + average / 8) + kClosingRoom);
    prefer_huge_pages(result->data(), result->capacity());
}

// Room for a page of `count` elements, sized from the first (`length`
// bytes) and half more: the first of a folder of photos is often of the
// smaller ones.  Room never written to is never touched.
void reserve_page(std::string *result, size_t fixed, size_t count, size_t length) {
    result->reserve(fixed + kClosingRoom + count * (length + length / 2 + 64));
    prefer_huge_pages(result->data(), result->capacity());
}

}  // namespace

Answer answer_action(const ObjectSource &source, const std::string &action, const Args &args,
                     const AnswerSettings &settings, const Warn &warn) {
    bool search = strcasecmp(action.c_str(), "Search") == 0;
    if (!search && strcasecmp(action.c_str(), "Browse") != 0)
        return refuse(Answer(), UPNP_INVALID_ACTION, "this server answers Browse and Search, not " + action);

    Answer answer;
    Request req;
    bool read;
    {
        LibraryStep step(settings, &answer);
        read = read_request(action, args, settings, &req, &answer);
    }
    if (!read) return refuse(answer, answer.error, answer.error_detail);

    // The source is asked outside the library's lock.
    std::string why;
    std::vector<SortKey> sort;
    if (!parse_sort_criteria(req.sort_criteria, &sort, &why)) return refuse(answer, UPNP_BAD_SORT_CRITERIA, why);

    // RequestedCount 0 has become the server's limit; an absent one is
    // limited all the same.
    size_t start = req.starting_index;
    size_t count = req.requested_count != 0 ? req.requested_count : settings.max_count;

    answer.search = search;
    std::vector<MediaObject> page;
    size_t total = 0;
    MediaObject object;
    if (!search) {
        // Clients allowed to leave ObjectID out browse the root.
        std::string id = req.has_object_id ? req.object_id : "0";
        if (!source.find(id, &object)) return refuse(answer, UPNP_NO_SUCH_OBJECT, "there is no object '" + id + "'");
        answer.update_id = source.update_id(id);
        if (strcasecmp(req.browse_flag.c_str(), "BrowseMetadata") == 0) {
            total = 1;
            page.push_back(std::move(object));
        } else if (object.kind == Kind::Folder) {
            page = source.children(id, sort, start, count, &total);
        }
        // The children of an item: an empty answer, as for an empty folder.
    } else {
        const std::string &id = req.container_id;
        if (!source.find(id, &object) || object.kind != Kind::Folder)
            return refuse(answer, UPNP_NO_SUCH_CONTAINER, "there is no container '" + id + "'");
        std::unique_ptr<SearchCriteria> criteria = SearchCriteria::parse(req.search_criteria, &why);
        if (!criteria) return refuse(answer, UPNP_BAD_SEARCH_CRITERIA, why);
        answer.update_id = source.update_id(id);
        page = source.search(id, *criteria, sort, start, count, &total);
    }
    if (page.size() > count) page.resize(count);  // a source that gave more than asked

    // The library's document is its texts joined with nothing between
    // (libupnpav_xml_create_browse_response): each element goes straight
    // into the Result, not through a list and a join.
    std::string head, tail;
    if (!document_tags(settings, &answer, &head, &tail))
        return refuse(answer, UPNP_ACTION_FAILED, "the answer could not be assembled");
    ElementCache *cache = settings.element_cache;
    std::string key_start;
    if (cache != nullptr)
        key_start = ElementCache::key_start(cache->context(writer_inputs(settings, req.has_filter ? &req.filter : nullptr)));
    std::string key;
    // The library's lock is taken at the first element to write and kept to
    // the end: a page seen before takes it not at all.
    std::optional<LibraryStep> step;
    FilterHolder filter;
    auto open_step = [&] {
        if (step) return true;
        step.emplace(settings, &answer);
        filter.values = upnpav_read_filter_values(req.has_filter ? req.filter.c_str() : nullptr);
        return filter.values != nullptr;
    };
    bool filter_read = cache != nullptr || open_step();
    // Samsung's elements are in its namespace, declared on the root.
    if (settings.sec_namespace || settings.caption_samsung) {
        size_t end = head.find("&gt;");
        if (end != std::string::npos) head.insert(end, " xmlns:sec=&quot;http://www.sec.co.kr/&quot;");
    }
    CaptionWants captions;
    captions.res = settings.caption_res;
    captions.sec = settings.caption_samsung && filter_names_sec_caption(req.has_filter ? &req.filter : nullptr);
    size_t prefix = settings.result_prefix != nullptr ? settings.result_prefix->size() : 0;
    if (prefix != 0) answer.result = *settings.result_prefix;
    answer.result += head;
    const size_t body_start = answer.result.size();
    // A page whose elements would fill half the cache evicts its own before
    // it is asked again, and everyone else's: past its first, they are
    // neither looked up nor kept.
    auto overflows = [&](size_t element_bytes) {
        return cache != nullptr && element_bytes * page.size() > cache->max_bytes() / 2;
    };
    for (size_t i = 0; filter_read && i < page.size(); ++i) {
        const MediaObject &o = page[i];
        if (cache != nullptr) {
            key.assign(key_start);  // the key's room is kept from object to object
            add_object_inputs(o, &key);
        }
        size_t before = answer.result.size();
        if (cache != nullptr && answer.number_returned != 0)
            make_room(&answer.result, 0, body_start, answer.number_returned, page.size() - i);
        if (cache != nullptr && cache->append(key, &answer.result)) {
            if (answer.number_returned++ == 0) {
                reserve_page(&answer.result, prefix + head.size(), page.size(), answer.result.size() - before);
                if (overflows(answer.result.size() - before)) cache = nullptr;
            }
            continue;
        }
        if (!(filter_read = open_step())) break;
        // The record can go as soon as its element is written.
        Entry entry = make_entry(o);
        char *element = entry && entry->object ? write_element(entry.get(), filter.values, settings, settings.stream_info ? &o.info.stream : nullptr) : nullptr;
        if (element == nullptr) {
            warn("no element for object " + o.id + ": the library could not write it");
            continue;
        }
        size_t length = std::strlen(element);
        if (answer.number_returned++ == 0) {
            reserve_page(&answer.result, prefix + head.size(), page.size(), length);
        } else {
            make_room(&answer.result, length, body_start, answer.number_returned - 1, page.size() - i);
        }
        size_t at = answer.result.size();
        append_element(&answer.result, element, o, settings, captions);
        if (answer.number_returned == 1 && overflows(answer.result.size() - at)) cache = nullptr;
        if (cache != nullptr) cache->put(key, answer.result.substr(at));
        slab_cbcontext_free(element, kMediaModule, __LINE__);
    }
    if (step) {
        upnpav_filter_values_free(filter.values);  // inside the step, whose counts include it
        filter.values = nullptr;
        step.reset();
    }
    if (!filter_read) return refuse(answer, UPNP_ACTION_FAILED, "out of memory");
    answer.result += tail;
    answer.total_matches = static_cast<unsigned>(total);
    return answer;
}

}  // namespace media
