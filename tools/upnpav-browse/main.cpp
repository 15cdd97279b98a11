// upnpav-browse: scans a media folder and answers one ContentDirectory
// action for it, or reads a requested URL back, with libupnpav.
#include <cstdio>
#include <string>

#include <libupnpav.h>

#include "answer_output.h"
#include "object_source.h"
#include "browse_options.h"
#include "media_tree.h"
#include "upnp_errors.h"
#include "url_resolve.h"

namespace {

// The value 3 of the usage text does not appear because run passes the status of resolve_url
// through unchanged.
enum { EXIT_ANSWERED = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2, EXIT_NOT_WELL_FORMED = 4, EXIT_LEAK = 70 };

void say(const std::string &line) { std::fprintf(stderr, "upnpav-browse: %s\n", line.c_str()); }

// Everything the tool and the library allocated for the answer has been
// released; the URL escaper keeps its one buffer for the life of the
// library.
bool released_everything() {
    // At most one block is excused, so a second one left under the same tag still counts. The
    // caller must have destroyed the tree and the answer before this runs.
    size_t escaper = slab_live_blocks("libupnpav_xml") > 0 ? 1 : 0;
    size_t live = slab_live_blocks(nullptr) - escaper;
    if (live == 0) return true;
    say("internal error: " + std::to_string(live) + " allocator blocks were not released");
    return false;
}

// Scans the folder, then either resolves one URL path or answers one action. Answers go to stdout
// and messages to stderr, so the output can be piped. The tree and the answer are locals here, so
// they are gone by the time main counts live blocks.
int run(const browse::Options &o, const char *argv0, clog2file *log) {
    std::string root = o.root.empty() ? browse::sample_folder(argv0) : o.root;
    if (root.empty()) {
        say("no --root given and the sample folder examples/media is not installed");
        return EXIT_USAGE;
    }
    std::string error;
    auto warn = [](const std::string &line) { say("warning: " + line); };
    std::unique_ptr<browse::MediaTree> tree = browse::MediaTree::scan(root, warn, &error, true, o.stream_info);
    if (!tree) {
        say(error);
        return EXIT_USAGE;
    }

    // Resolving needs the scanned tree but no action, so --action and --arg have no effect with
    // --resolve. Whatever text came back is printed even when the path was refused.
    if (o.resolve_given) {
        std::string out;
        int status = browse::resolve_url(*tree, o.resolve, &out, &error);
        if (status != browse::RESOLVED) say(error);
        std::fputs(out.c_str(), stdout);
        return status;
    }

    media::AnswerSettings server;
    server.ip = o.ip;
    server.port = o.port;
    server.max_count = o.max_count;
    server.no_limit = o.no_limit;
    server.numbered_urls = o.numbered_urls;
    server.stream_info = o.stream_info;
    // These pointers borrow the strings in o, which outlives the answer.
    server.user_agent = o.user_agent_given ? o.user_agent.c_str() : nullptr;
    server.client_info = o.client_info_given ? o.client_info.c_str() : nullptr;
    server.log = log;
    media::Answer answer = media::answer_action(*tree, o.action, browse::action_args(o), server, warn);
    if (answer.error != 0) {
        say(o.action + " refused with UPnP error " + std::to_string(answer.error) + " (" +
            media::upnp_error_description(answer.error) + "): " + answer.error_detail);
        // A refusal reaches stdout only as a SOAP fault; with the other formats stdout stays empty
        // and the reason is on stderr.
        if (o.format == browse::Format::Soap) std::fputs(browse::soap_fault(answer.error).c_str(), stdout);
        return EXIT_REFUSED;
    }
    switch (o.format) {
    case browse::Format::Result: std::printf("%s\n", answer.result.c_str()); break;
    case browse::Format::Soap: std::fputs(browse::soap_envelope(answer).c_str(), stdout); break;
    case browse::Format::Didl: {
        std::string didl;
        // When the document cannot be built, the raw Result text is printed instead, so that the
        // faulty answer can be inspected.
        if (!browse::didl_document(answer.result, &didl, &error)) {
            say(error);
            std::printf("%s\n", answer.result.c_str());
            return EXIT_NOT_WELL_FORMED;
        }
        std::fputs(didl.c_str(), stdout);
        break;
    }
    }
    return EXIT_ANSWERED;
}

}  // namespace

int main(int argc, char **argv) {
    browse::Options options;
    std::string error;
    if (!browse::parse_options(argc, argv, &options, &error)) {
        say(error);
        std::fputs("Try 'upnpav-browse --help'.\n", stderr);
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(browse::kUsage, stdout);
        return EXIT_ANSWERED;
    }
    clog2file *log = nullptr;
    // The log is opened only when a path was given; otherwise log stays null and is handed on as
    // such.
    if (!options.log_path.empty() && (log = libupnpav_log_init(options.log_path.c_str())) == nullptr) {
        say("cannot open the log file " + options.log_path);
        return EXIT_USAGE;
    }
    libupnpav_init_upnpav_data();
    int status = run(options, argv[0], log);
    libupnpav_log_exit(log);
    // The check runs after the log is closed and whatever the status, so leftover blocks are
    // reported every time. Its exit code replaces only a success; a refusal or usage error keeps
    // its own code.
    if (!released_everything() && status == EXIT_ANSWERED) status = EXIT_LEAK;
    std::fflush(stdout);
    return status;
}
