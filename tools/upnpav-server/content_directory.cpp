#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include <libupnpav.h>

#include "actions.h"
#include "device.h"
#include "log.h"
#include "search_criteria.h"

namespace server {

namespace {

// The address the client reached, for the URLs of the answer.
std::string reached_address(UpnpActionRequest *request, const std::string &fallback) {
    int fd = UpnpActionRequest_get_Socket(request);
    struct sockaddr_storage local;
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN];
    if (fd >= 0 && getsockname(fd, reinterpret_cast<struct sockaddr *>(&local), &len) == 0 &&
        local.ss_family == AF_INET &&
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&local)->sin_addr, text, sizeof text) != nullptr)
        return text;
    return fallback;
}

void browse_or_search(const ServiceContext &c, UpnpActionRequest *request, const std::string &action) {
    media::Args args = action_arguments(request);
    media::AnswerSettings settings;
    settings.ip = reached_address(request, c.fallback_ip);
    settings.port = c.port;
    settings.max_count = c.max_count;
    // libupnp 1.8 gives action callbacks neither User-Agent nor
    // X-AV-Client-Info: the library answers as for a client without them.
    settings.library_lock = &media::library_lock();
    auto start = std::chrono::steady_clock::now();
    media::Answer answer = media::answer_action(*c.index, action, args, settings,
                                                [](const std::string &w) { log_info("warning: " + w); });
    long answer_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    size_t before = answer.blocks_before, after = answer.blocks_after;
    auto log_answer = [&](const std::string &more) {
        if (log_debug_enabled())
            log_debug(action + ": slab_live_blocks " + std::to_string(before) + " -> " + std::to_string(after) +
                      ", " + std::to_string(answer.number_returned) + " of " +
                      std::to_string(answer.total_matches) + " answered in " + std::to_string(answer_us) + " us" +
                      more);
    };
    if (answer.error != 0) {
        log_answer("");
        refuse_action(request, answer.error, answer.error_detail);
        return;
    }
    // The library hands Result escaped once for the SOAP body, and libupnp
    // escapes every argument it prints.
    auto t0 = std::chrono::steady_clock::now();
    size_t result_size = answer.result.size();
    bool added = add_escaped_result(request, kContentDirectoryType, "Result", &answer.result);
    long handover_us = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    log_answer(", Result " + std::to_string(result_size) + " bytes handed over in " + std::to_string(handover_us) +
               " us");
    added &&
        add_result(request, kContentDirectoryType, "NumberReturned", std::to_string(answer.number_returned)) &&
        add_result(request, kContentDirectoryType, "TotalMatches", std::to_string(answer.total_matches)) &&
        add_result(request, kContentDirectoryType, "UpdateID", std::to_string(answer.update_id));
}

}  // namespace

void content_directory_action(const ServiceContext &c, UpnpActionRequest *request) {
    std::string action = UpnpActionRequest_get_ActionName_cstr(request);
    if (action == "Browse" || action == "Search") {
        browse_or_search(c, request, action);
    } else if (action == "GetSearchCapabilities") {
        add_result(request, kContentDirectoryType, "SearchCaps", media::kSearchCapabilities);
    } else if (action == "GetSortCapabilities") {
        add_result(request, kContentDirectoryType, "SortCaps", media::kSortCapabilities);
    } else if (action == "GetSystemUpdateID") {
        add_result(request, kContentDirectoryType, "Id", std::to_string(c.index->system_update_id()));
    } else {
        refuse_action(request, 401, "ContentDirectory has no action " + action);
    }
}

}  // namespace server
