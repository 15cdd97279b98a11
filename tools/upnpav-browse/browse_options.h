// The command line of upnpav-browse.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace browse {

enum class Format { Result, Soap, Didl };

struct Options {
    std::string root;                 // empty: the sample folder
    std::string action = "Browse";
    std::vector<std::pair<std::string, std::string>> args;  // --arg, in the given order
    std::vector<std::string> dropped;                       // --no-arg
    std::string user_agent;           // empty: none
    bool user_agent_given = false;
    std::string client_info;
    bool client_info_given = false;
    std::string ip = "127.0.0.1";
    std::string port = "49152";
    unsigned max_count = 500;
    bool no_limit = false;
    bool numbered_urls = false;
    bool stream_info = false;
    Format format = Format::Result;
    std::string resolve;              // --resolve PATH
    bool resolve_given = false;
    std::string log_path;             // the library's messages
    bool help = false;
};

// Parses argv; on a bad command line returns false with a message in *error.
bool parse_options(int argc, char **argv, Options *options, std::string *error);

// The action arguments used when none are given on the command line.
std::vector<std::pair<std::string, std::string>> default_args(const std::string &action);

// The arguments the action gets: the defaults without the dropped ones, each
// given one replacing the default of its name (names without regard to
// case; a name given twice keeps the later value) or added after them.
std::vector<std::pair<std::string, std::string>> action_args(const Options &o);

// The sample folder that ships with the project, or "" when none is found.
std::string sample_folder(const char *argv0);

extern const char kUsage[];

}  // namespace browse
