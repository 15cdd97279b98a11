#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <libupnpav.h>

#include "actions.h"
#include "answer_cache.h"
#include "device.h"
#include "library_log.h"
#include "log.h"
#include "net/xml_escape.h"
#include "records.h"
#include "search_criteria.h"

namespace server {

namespace {

// A client that fails on long pages gets at most `page` objects, and a
// RequestedCount of 0 (all) stands for that many too.
void cap_requested_count(media::Args *args, unsigned page, media::AnswerSettings *settings) {
    if (page < settings->max_count) settings->max_count = page;
    for (auto &arg : *args) {
        if (arg.first != "RequestedCount") continue;
        char *end = nullptr;
        unsigned long asked = strtoul(arg.second.c_str(), &end, 10);
        if (!arg.second.empty() && arg.second[0] >= '0' && arg.second[0] <= '9' && *end == '\0' &&
            asked > page) arg.second = std::to_string(page);
    }
}

// The Xbox 360 asks for fixed ids of Windows Media Connect's tree rather
// than ours, browsing some and searching in others: each is a search of the
// whole index for one class.  Genres, artists and albums (5, 6, 7) are
// the views' own containers.
const char *xbox_class(const std::string &id) {
    if (id == "4") return "object.item.audioItem";
    if (id == "F") return "object.item.playlistItem";
    if (id == "15") return "object.item.videoItem";
    if (id == "16") return "object.item.imageItem";
    return nullptr;
}

const char *xbox_view(const std::string &id) {
    if (id == "5") return "m/g";
    if (id == "6") return "m/a";
    if (id == "7") return "m/b";
    return nullptr;
}

// The Xbox's Browse or Search of 5, 6 or 7 as one of the view it names;
// false when the request names none of them.
bool xbox_view_request(bool search, media::Args *args) {
    for (auto &arg : *args)
        if (arg.first == (search ? "ContainerID" : "ObjectID"))
            if (const char *view = xbox_view(arg.second)) {
                arg.second = view;
                return true;
            }
    return false;
}

// Turns the Xbox's Browse or Search of a fixed id into a Search of the root;
// false when the request names no such id.
bool xbox_search(bool search, media::Args *args) {
    const char *id_name = search ? "ContainerID" : "ObjectID";
    auto find = [&](const char *name) -> std::string * {
        for (auto &arg : *args)
            if (arg.first == name) return &arg.second;
        return nullptr;
    };
    std::string *id = find(id_name);
    if (id == nullptr) return false;
    const char *upnp_class = xbox_class(*id);
    if (upnp_class == nullptr) return false;
    if (!search) {
        std::string *flag = find("BrowseFlag");
        // Their metadata is not kept: only their children are answered.
        if (flag == nullptr || *flag != "BrowseDirectChildren") return false;
    }
    // Escaped once, as the arguments are.
    std::string wanted = std::string("upnp:class derivedfrom &quot;") + upnp_class + "&quot;";
    std::string criteria = wanted;
    if (std::string *given = find("SearchCriteria"))
        if (!given->empty() && *given != "*") criteria = "(" + *given + ") and " + wanted;
    media::Args out;
    for (const char *name : {"Filter", "StartingIndex", "RequestedCount", "SortCriteria"})
        if (std::string *v = find(name)) out.emplace_back(name, *v);
    out.emplace(out.begin(), "ContainerID", "0");
    out.emplace(out.begin() + 1, "SearchCriteria", criteria);
    *args = std::move(out);
    return true;
}

// Sets that ask for no order (or send no SortCriteria at all) list a
// folder's tracks as an album plays: by class, then track, then title.  The
// index keeps no disc number, so discs are not told apart.
void force_sort(media::Args *args) {
    static const char kOrder[] = "+upnp:class,+upnp:originalTrackNumber,+dc:title";
    for (auto &arg : *args) {
        if (arg.first != "SortCriteria") continue;
        if (arg.second.find_first_not_of(" \t\r\n") == std::string::npos) arg.second = kOrder;
        return;
    }
    args->emplace_back("SortCriteria", kOrder);
}

// Texts with their length first and numbers at a fixed width, so that no
// two lists of inputs make the same key.
void key_add(std::string *key, const std::string &text) {
    size_t n = text.size();
    key->append(reinterpret_cast<const char *>(&n), sizeof n);
    *key += text;
}

// Everything an answer is made of but the index's state (the cache's
// generation): the source, the action as asked and as answered, the
// arguments after our own rewrites, what the writers read and the client's
// kind, whose flags rewrite the Result.
std::string answer_key(const void *source, const std::string &action, const std::string &asked,
                       const media::Args &args, const media::AnswerSettings &settings,
                       const clients::ClientKind *kind) {
    std::string key;
    key.reserve(512);
    key_add(&key, std::to_string(reinterpret_cast<uintptr_t>(source)));
    key_add(&key, action);
    key_add(&key, asked);
    key_add(&key, std::to_string(args.size()));
    for (const auto &arg : args) {
        key_add(&key, arg.first);
        key_add(&key, arg.second);
    }
    key_add(&key, media::writer_inputs(settings, nullptr));
    key_add(&key, std::to_string(settings.max_count) + (settings.no_limit ? "+" : ""));
    key_add(&key, kind != nullptr ? kind->id + "/" + std::to_string(kind->quirks) : std::string());
    return key;
}

// A Browse of one object's metadata or a page this small is quick to build;
// more is held back while as many are built as there are CPUs.
constexpr unsigned long kLargeAnswer = 200;

bool asks_many(const media::Args &args, unsigned max_count) {
    unsigned long count = max_count;
    for (const auto &arg : args) {
        if (arg.first == "BrowseFlag" && arg.second == "BrowseMetadata") return false;
        if (arg.first != "RequestedCount") continue;
        char *end = nullptr;
        unsigned long asked = strtoul(arg.second.c_str(), &end, 10);
        if (end != arg.second.c_str() && asked != 0 && asked < count) count = asked;
    }
    return count > kLargeAnswer;
}

// A large answer's page and envelope are megabytes that the heap keeps
// (main.cpp's tuning) for the next build, which the answer cache makes rare:
// they go back to the system, at most once a second (it costs a few ms).
void release_heap() {
#ifdef __GLIBC__
    static std::atomic<int64_t> last_ms{INT64_MIN / 2};
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t last = last_ms.load();
    if (now - last >= 1000 && last_ms.compare_exchange_strong(last, now)) malloc_trim(0);
#endif
}

// The envelope of a Browse or Search, or null with the fault in *fault.
std::shared_ptr<const std::string> build_answer(const ActionCall &call, const media::ObjectSource &source,
                                                const std::string &asked, const media::Args &args,
                                                const media::AnswerSettings &settings, ActionReply *fault) {
    const SoapRequest &request = *call.request;
    const std::string &action = request.action;
    // The Result is written into the envelope, unless it is rewritten
    // after the element cache (which then holds one text for every client).
    bool rewrite =
        call.kind != nullptr && (call.kind->has(clients::kAsciiOnly) || call.kind->has(clients::kStrictXml));
    std::string opening;
    media::AnswerSettings into = settings;
    if (!rewrite) {
        opening = SoapAnswer::opening(kContentDirectoryType, action, "Result");
        into.result_prefix = &opening;
    }
    auto start = std::chrono::steady_clock::now();
    media::Answer answer = media::answer_action(source, asked, args, into,
                                                [](const std::string &w) { log_info("warning: " + w); });
    long answer_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    auto log_answer = [&](const std::string &more) {
        if (log_debug_enabled())
            log_debug(action + ": slab_live_blocks " + std::to_string(answer.blocks_before) + " -> " +
                      std::to_string(answer.blocks_after) + ", " + std::to_string(answer.number_returned) + " of " +
                      std::to_string(answer.total_matches) + " answered in " + std::to_string(answer_us) + " us" +
                      more);
    };
    if (answer.error != 0) {
        log_answer("");
        *fault = refuse_action(request, answer.error, answer.error_detail);
        return nullptr;
    }
    // The library hands Result escaped once, as element content: it is in
    // the envelope as it is.
    auto t0 = std::chrono::steady_clock::now();
    size_t result_size = answer.result.size() - opening.size();
    if (rewrite) {
        std::string restricted = restrict_escaped(answer.result, call.kind->has(clients::kAsciiOnly),
                                                  call.kind->has(clients::kStrictXml));
        result_size = restricted.size();
        answer.result = SoapAnswer::opening(kContentDirectoryType, action, "Result") + restricted;
    }
    SoapAnswer out = SoapAnswer::resume(std::move(answer.result), action, "Result");
    out.add("NumberReturned", std::to_string(answer.number_returned));
    out.add("TotalMatches", std::to_string(answer.total_matches));
    out.add("UpdateID", std::to_string(answer.update_id));
    auto body = std::make_shared<const std::string>(out.finish());
    long handover_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    log_answer(", Result " + std::to_string(result_size) + " bytes handed over in " + std::to_string(handover_us) +
               " us");
    return body;
}

ActionReply browse_or_search(const ServiceContext &c, const ActionCall &call) {
    const SoapRequest &request = *call.request;
    const std::string &action = request.action;
    media::Args args = action_arguments(request);
    // The answer keeps the name the client asked with.
    std::string asked = action;
    const media::ObjectSource *source = c.tree != nullptr ? c.tree : c.index;
    if (call.kind != nullptr && call.kind->has(clients::kXboxIds)) {
        if (xbox_search(action == "Search", &args)) asked = "Search";
        else if (c.views != nullptr && xbox_view_request(action == "Search", &args)) source = c.views;
    }
    media::AnswerSettings settings;
    settings.ip = call.reached_ip;
    settings.port = c.port;
    settings.max_count = c.max_count;
    settings.video_thumbnails = true;  // the web service makes them (picture_cache.h)
    settings.stream_info = true;
    if (call.kind != nullptr) {
        if (!call.kind->mime.empty()) settings.mime_overrides = &call.kind->mime;
        settings.no_dlna = call.kind->has(clients::kNoDlna);
        settings.caption_res = call.kind->has(clients::kCaptionRes);
        settings.caption_samsung = call.kind->has(clients::kCaptionSamsung);
        settings.sec_namespace = call.kind->has(clients::kSecNamespace);
        if (call.kind->max_page != 0) cap_requested_count(&args, call.kind->max_page, &settings);
        if (call.kind->has(clients::kForceSort)) force_sort(&args);
    }
    // The client rules of the request reader and the writers go by these.
    settings.user_agent = call.has_user_agent ? call.user_agent.c_str() : nullptr;
    settings.client_info = call.has_client_info ? call.client_info.c_str() : nullptr;
    settings.library_lock = &media::library_lock();
    settings.log = library_log();
    settings.element_cache = c.element_cache;

    ActionReply reply;
    bool large = asks_many(args, settings.max_count);
    auto build = [&] {
        std::shared_ptr<const std::string> body = build_answer(call, *source, asked, args, settings, &reply);
        if (large) release_heap();
        return body;
    };
    if (c.answer_cache == nullptr || !c.answer_cache->enabled()) {
        reply.shared_body = build();
        return reply;
    }
    // Read before the answer is: a batch committed meanwhile makes it newer.
    uint32_t generation = c.index->system_update_id();
    AnswerCache::How how;
    reply.shared_body = c.answer_cache->answer(generation, answer_key(source, action, asked, args, settings, call.kind),
                                               large, build, &how);
    if (how != AnswerCache::How::Built && log_debug_enabled())
        log_debug(action + ": " + (how == AnswerCache::How::Kept ? "kept" : "shared") + " answer of " +
                  std::to_string(reply.shared_body->size()) + " bytes");
    return reply;
}

ActionReply one_value(const char *action, const char *name, const std::string &value) {
    SoapAnswer out(kContentDirectoryType, action);
    out.add(name, value);
    ActionReply reply;
    reply.body = out.finish();
    return reply;
}

// Samsung's sets ask where the media of each kind starts; the index has one
// tree, so each kind starts at its root.
ActionReply feature_list() {
    static const char kFeatures[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Features xmlns=\"urn:schemas-upnp-org:av:avs\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"urn:schemas-upnp-org:av:avs http://www.upnp.org/schemas/av/avs.xsd\">"
        "<Feature name=\"samsung.com_BASICVIEW\" version=\"1\">"
        "<container id=\"0\" type=\"object.item.audioItem\"/>"
        "<container id=\"0\" type=\"object.item.videoItem\"/>"
        "<container id=\"0\" type=\"object.item.imageItem\"/>"
        "</Feature></Features>";
    return one_value("X_GetFeatureList", "FeatureList", kFeatures);
}

}  // namespace

ActionReply content_directory_action(const ServiceContext &c, const ActionCall &call) {
    const std::string &action = call.request->action;
    if (action == "Browse" || action == "Search") return browse_or_search(c, call);
    if (action == "GetSearchCapabilities")
        return one_value("GetSearchCapabilities", "SearchCaps", media::kSearchCapabilities);
    if (action == "GetSortCapabilities") return one_value("GetSortCapabilities", "SortCaps", media::kSortCapabilities);
    if (action == "GetSystemUpdateID")
        return one_value("GetSystemUpdateID", "Id", std::to_string(c.index->system_update_id()));
    if (action == "X_GetFeatureList" && call.kind != nullptr && call.kind->has(clients::kSamsungFeatures))
        return feature_list();
    return refuse_action(*call.request, 401, "ContentDirectory has no action " + action);
}

}  // namespace server
