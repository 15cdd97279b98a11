// The server's messages: one line each, with the time, to the --log file or
// standard error; debug lines only with --debug.
#pragma once

#include <string>

namespace server {

bool log_open(const std::string &path, bool debug, std::string *error);
bool log_debug_enabled();
void log_info(const std::string &line);
void log_debug(const std::string &line);

}  // namespace server
