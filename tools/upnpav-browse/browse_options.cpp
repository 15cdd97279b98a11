/*
 * Turns argv into an Options record and derives from it what the run needs: the action's argument
 * list and, when no root was given, a media folder to scan. parse_options comes first and only
 * records --arg and --no-arg; action_args later merges them with the defaults of the chosen
 * action. Parsing goes through the global state of getopt_long (optind, opterr, optarg), so two
 * parses must not overlap. Errors come back as text for the caller to print; nothing here writes
 * to the terminal.
 */
#include "browse_options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace browse {

// The header's extern declaration gives this const array external linkage, so main can print it.
// The text repeats the option table, the defaults in Options and default_args, and the exit codes,
// so a change to one of those needs a change here too.
const char kUsage[] =
    "Usage: upnpav-browse [OPTION]...\n"
    "Answers one ContentDirectory action for a media folder, the way a media\n"
    "server does with libupnpav, and prints the answer.\n"
    "\n"
    "The action\n"
    "  --action NAME        Browse (default) or Search\n"
    "  --arg NAME=VALUE     an action argument as the SOAP layer hands it over\n"
    "                       (repeatable; values escaped once, as in the SOAP\n"
    "                       body).  It replaces the default of that name; the\n"
    "                       other arguments keep their defaults:\n"
    "                         Browse: ObjectID=0 BrowseFlag=BrowseDirectChildren\n"
    "                           Filter=* StartingIndex=0 RequestedCount=0\n"
    "                           SortCriteria=\n"
    "                         Search: ContainerID=0 SearchCriteria=* Filter=*\n"
    "                           StartingIndex=0 RequestedCount=0 SortCriteria=\n"
    "  --no-arg NAME        leave the argument NAME out (repeatable), as a\n"
    "                       client that does not send it\n"
    "  --user-agent TEXT    the client's User-Agent\n"
    "  --client-info TEXT   the client's description (X-AV-Client-Info)\n"
    "\n"
    "The server\n"
    "  --root DIR           the media folder (default: the sample folder\n"
    "                       examples/media that ships with the project)\n"
    "  --ip ADDRESS         the server's address in URLs (default 127.0.0.1)\n"
    "  --port PORT          the server's port in URLs (default 49152)\n"
    "  --max-count N        the largest answer the server gives (default 500)\n"
    "  --no-limit           let a client ask for more than --max-count\n"
    "  --numbered-urls      put the file size in front of audio and video URLs\n"
    "  --stream-info        choose the DLNA profile of audio and video files from\n"
    "                       their streams, and give res their bitrate, sample\n"
    "                       rate, channels, bits per sample and resolution\n"
    "  --log FILE           write the library's messages to FILE\n"
    "\n"
    "Output\n"
    "  --format FORMAT      result: the Result text, escaped once (default);\n"
    "                       soap: the whole SOAP response envelope;\n"
    "                       didl: the DIDL-Lite document, unescaped and indented\n"
    "  --resolve PATH       read a requested URL path back as the web service\n"
    "                       does: prints the profile, the conversion indicator,\n"
    "                       the scaled size or album-art source and the stored\n"
    "                       file; refuses paths that leave the media folder\n"
    "  --help               this text\n"
    "\n"
    "Object ids: \"0\" is the media folder; every other object's id is \"0/\"\n"
    "followed by its path below the folder (\"0/Music/Rain.flac\"), with '%',\n"
    "control bytes, bytes that are not UTF-8 and a leading '~' written as %XX\n"
    "(\"0/caf%E9.mp3\"); an id longer than 200 bytes is \"0/~\" and a hash.\n"
    "BrowseDirectChildren of an item answers no objects (0 of 0).\n"
    "\n"
    "Search criteria: '*', or relations joined by 'and' and 'or' (and binds\n"
    "closer), with parentheses.  A relation is PROPERTY OP \"VALUE\" with OP one\n"
    "of = != < <= > >= contains doesNotContain derivedfrom, or PROPERTY exists\n"
    "true|false.  Properties: @id @parentID upnp:class dc:title dc:creator\n"
    "upnp:artist upnp:album upnp:genre upnp:author dc:date dc:publisher\n"
    "dc:description upnp:originalTrackNumber res res@size res@resolution.\n"
    "Texts compare without regard to ASCII case; numbers as numbers.\n"
    "\n"
    "SortCriteria: keys joined by ',', each +PROPERTY or -PROPERTY, of dc:title\n"
    "dc:date upnp:album upnp:originalTrackNumber upnp:artist upnp:class (another\n"
    "property is refused with 709).  Empty: the folder order (folders first,\n"
    "then by name), which also breaks ties.\n"
    "\n"
    "Exit status: 0 answered; 1 the action was refused (the UPnP error is\n"
    "printed); 2 bad command line or media folder; 3 a resolved path was\n"
    "refused; 4 the library gave an answer that is not well-formed.\n";

namespace {

// Numbering starts at 256 so that no option can be mistaken for a character getopt_long returns,
// such as ':' (58) or '?' (63).
enum {
    OPT_ROOT = 256, OPT_ACTION, OPT_ARG, OPT_NO_ARG, OPT_USER_AGENT, OPT_CLIENT_INFO, OPT_IP, OPT_PORT,
    OPT_MAX_COUNT, OPT_NO_LIMIT, OPT_NUMBERED, OPT_STREAM_INFO, OPT_FORMAT, OPT_RESOLVE, OPT_LOG, OPT_HELP
};

// A null flag pointer makes getopt_long return the last column, which the switch in parse_options
// handles; the row of zeros ends the table. A new option needs a constant, a row and a case.
// Unambiguous prefixes match as well: --max means --max-count, while --r fits both root and
// resolve and is rejected.
const struct option kLongOptions[] = {
    {"root", required_argument, nullptr, OPT_ROOT},
    {"action", required_argument, nullptr, OPT_ACTION},
    {"arg", required_argument, nullptr, OPT_ARG},
    {"no-arg", required_argument, nullptr, OPT_NO_ARG},
    {"user-agent", required_argument, nullptr, OPT_USER_AGENT},
    {"client-info", required_argument, nullptr, OPT_CLIENT_INFO},
    {"ip", required_argument, nullptr, OPT_IP},
    {"port", required_argument, nullptr, OPT_PORT},
    {"max-count", required_argument, nullptr, OPT_MAX_COUNT},
    {"no-limit", no_argument, nullptr, OPT_NO_LIMIT},
    {"numbered-urls", no_argument, nullptr, OPT_NUMBERED},
    {"stream-info", no_argument, nullptr, OPT_STREAM_INFO},
    {"format", required_argument, nullptr, OPT_FORMAT},
    {"resolve", required_argument, nullptr, OPT_RESOLVE},
    {"log", required_argument, nullptr, OPT_LOG},
    {"help", no_argument, nullptr, OPT_HELP},
    {nullptr, 0, nullptr, 0}};

// Accepts plain decimal digits up to max and leaves *out alone on failure. The first character is
// tested because strtoul would skip blanks and take a sign, turning "-1" into a huge value; the
// same test rejects an empty text.
bool parse_unsigned(const char *text, unsigned long max, unsigned long *out) {
    if (*text < '0' || *text > '9') return false;
    // strtoul sets errno on overflow but does not clear it on success, so a stale value would
    // reject a good number. The end pointer catches trailing text: "80x" stops at 'x'.
    errno = 0;
    char *end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool is_dir(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Stops at the first error, with the options before it already stored in *o, so the record is of
// use only after a true return. Resetting optind starts at the first argument, and opterr = 0
// keeps getopt from printing messages of its own beside *error.
bool parse_options(int argc, char **argv, Options *o, std::string *error) {
    optind = 1;
    opterr = 0;
    int c;
    // There are no short options; the leading ':' makes a missing value come back as ':' instead
    // of '?', which gives it a message of its own.
    while ((c = getopt_long(argc, argv, ":", kLongOptions, nullptr)) != -1) {
        unsigned long n = 0;
        switch (c) {
        case OPT_ROOT: o->root = optarg; break;
        case OPT_ACTION: o->action = optarg; break;
        case OPT_ARG: {
            const char *eq = std::strchr(optarg, '=');
            // Splits at the first '=', so the value may hold more of them: SearchCriteria=@id =
            // "0" gives the name SearchCriteria and the value @id = "0". "Filter=" is accepted
            // with an empty value, "=x" is refused for want of a name.
            if (eq == nullptr || eq == optarg) {
                *error = std::string("--arg wants NAME=VALUE, not '") + optarg + "'";
                return false;
            }
            o->args.emplace_back(std::string(optarg, static_cast<size_t>(eq - optarg)), std::string(eq + 1));
            break;
        }
        case OPT_NO_ARG: o->dropped.emplace_back(optarg); break;
        // The flag keeps an empty text apart from an absent option: main passes "" in the first
        // case and a null pointer in the second.
        case OPT_USER_AGENT: o->user_agent = optarg; o->user_agent_given = true; break;
        case OPT_CLIENT_INFO: o->client_info = optarg; o->client_info_given = true; break;
        case OPT_IP: o->ip = optarg; break;
        case OPT_PORT:
            if (!parse_unsigned(optarg, 65535, &n)) {
                *error = std::string("--port wants a number from 0 to 65535, not '") + optarg + "'";
                return false;
            }
            // The number is only checked; the text itself is kept, so "080" stays "080".
            o->port = optarg;
            break;
        case OPT_MAX_COUNT:
            // The UINT_MAX bound makes the narrowing cast below lossless where unsigned long is
            // wider.
            if (!parse_unsigned(optarg, UINT_MAX, &n) || n == 0) {
                *error = std::string("--max-count wants a number above 0, not '") + optarg + "'";
                return false;
            }
            o->max_count = static_cast<unsigned>(n);
            break;
        case OPT_NO_LIMIT: o->no_limit = true; break;
        case OPT_NUMBERED: o->numbered_urls = true; break;
        case OPT_STREAM_INFO: o->stream_info = true; break;
        case OPT_FORMAT:
            if (std::strcmp(optarg, "result") == 0) o->format = Format::Result;
            else if (std::strcmp(optarg, "soap") == 0) o->format = Format::Soap;
            else if (std::strcmp(optarg, "didl") == 0) o->format = Format::Didl;
            else {
                *error = std::string("--format wants result, soap or didl, not '") + optarg + "'";
                return false;
            }
            break;
        case OPT_RESOLVE: o->resolve = optarg; o->resolve_given = true; break;
        case OPT_LOG: o->log_path = optarg; break;
        case OPT_HELP: o->help = true; break;
        case ':':
            *error = std::string("option '") + argv[optind - 1] + "' wants a value";
            return false;
        default:
            *error = std::string("unknown option '") + argv[optind - 1] + "'";
            return false;
        }
    }
    if (optind < argc) {
        *error = std::string("unexpected argument '") + argv[optind] + "'";
        return false;
    }
    return true;
}

// Any action other than Search, in whatever case, gets the Browse set, unknown names included.
std::vector<std::pair<std::string, std::string>> default_args(const std::string &action) {
    if (strcasecmp(action.c_str(), "Search") == 0)
        return {{"ContainerID", "0"}, {"SearchCriteria", "*"}, {"Filter", "*"},
                {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}};
    return {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
            {"StartingIndex", "0"}, {"RequestedCount", "0"}, {"SortCriteria", ""}};
}

// Dropping runs before the given arguments are merged, so --no-arg Filter together with --arg
// Filter=dc:title still sends Filter, now at the end of the list.
std::vector<std::pair<std::string, std::string>> action_args(const Options &o) {
    // The returned predicate holds a reference to the name, so it may be used only while that
    // string lives, as it is in the calls below.
    auto named = [](const std::string &name) {
        return [&name](const std::pair<std::string, std::string> &a) {
            return strcasecmp(a.first.c_str(), name.c_str()) == 0;
        };
    };
    std::vector<std::pair<std::string, std::string>> args = default_args(o.action);
    for (const std::string &name : o.dropped)
        args.erase(std::remove_if(args.begin(), args.end(), named(name)), args.end());
    for (const auto &given : o.args) {
        auto it = std::find_if(args.begin(), args.end(), named(given.first));
        // Only the value is replaced, so the entry keeps its place and the spelling of its name:
        // --arg startingindex=5 leaves StartingIndex with the value 5. A repeated name finds the
        // entry of its first use and overwrites it, which makes the later value win.
        if (it != args.end()) it->second = given.second;
        else args.push_back(given);
    }
    return args;
}

std::string sample_folder(const char *argv0) {
    // An installed tool finds the samples beside its own prefix; a tool in
    // the build tree finds them in the source tree.
    char self[PATH_MAX];
    // readlink writes no terminating zero, hence the string built from the length n. If the link
    // cannot be read, argv0 stands in.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    size_t slash = exe.rfind('/');
    // For /usr/bin/upnpav-browse the prefix is /usr/bin/.., that is /usr. A bare argv0 without a
    // slash says nothing about the location, so the installed folder is not tried. Both macros
    // must be string literals, as the first is joined to "/" at compile time.
    if (slash != std::string::npos) {
        std::string prefix = exe.substr(0, slash) + "/..";
        std::string installed = prefix + "/" UPNPAV_BROWSE_SAMPLES_INSTALLED;
        if (is_dir(installed)) return installed;
    }
    if (is_dir(UPNPAV_BROWSE_SAMPLES_SOURCE)) return UPNPAV_BROWSE_SAMPLES_SOURCE;
    return "";
}

}  // namespace browse
