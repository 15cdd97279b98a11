#include <chrono>

#include <libupnpav.h>

#include "actions.h"
#include "device.h"
#include "log.h"
#include "search_criteria.h"

namespace server {

namespace {

ActionReply browse_or_search(const ServiceContext &c, const ActionCall &call) {
    const SoapRequest &request = *call.request;
    const std::string &action = request.action;
    media::Args args = action_arguments(request);
    media::AnswerSettings settings;
    settings.ip = call.reached_ip;
    settings.port = c.port;
    settings.max_count = c.max_count;
    // The client rules of the request reader and the writers go by these.
    settings.user_agent = call.has_user_agent ? call.user_agent.c_str() : nullptr;
    settings.client_info = call.has_client_info ? call.client_info.c_str() : nullptr;
    settings.library_lock = &media::library_lock();
    settings.element_cache = c.element_cache;
    auto start = std::chrono::steady_clock::now();
    media::Answer answer = media::answer_action(*c.index, action, args, settings,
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
        return refuse_action(request, answer.error, answer.error_detail);
    }
    // The library hands Result escaped once, as element content: it goes
    // into the envelope as it is, with its one copy.
    auto t0 = std::chrono::steady_clock::now();
    ActionReply reply;
    SoapAnswer out(kContentDirectoryType, action, answer.result.size());
    out.add_escaped("Result", answer.result);
    size_t result_size = answer.result.size();
    std::string().swap(answer.result);
    out.add("NumberReturned", std::to_string(answer.number_returned));
    out.add("TotalMatches", std::to_string(answer.total_matches));
    out.add("UpdateID", std::to_string(answer.update_id));
    reply.body = out.finish();
    long handover_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    log_answer(", Result " + std::to_string(result_size) + " bytes handed over in " + std::to_string(handover_us) +
               " us");
    return reply;
}

ActionReply one_value(const char *action, const char *name, const std::string &value) {
    SoapAnswer out(kContentDirectoryType, action);
    out.add(name, value);
    ActionReply reply;
    reply.body = out.finish();
    return reply;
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
    return refuse_action(*call.request, 401, "ContentDirectory has no action " + action);
}

}  // namespace server
