// The server's messages: one line each, with the time, to the --log file or
// standard error; debug lines only with --debug.  When standard error is the
// journal's stream (a systemd service), each line carries its level instead.
#pragma once

#include <string>

namespace server {

bool log_open(const std::string &path, bool debug, std::string *error);
bool log_debug_enabled();
void log_error(const std::string &line);
void log_warning(const std::string &line);
void log_info(const std::string &line);
void log_debug(const std::string &line);
// What ends the program, on standard error whatever --log says:
// "upnpav-server: TEXT" (and, in the journal, at the error level).
void log_fatal(const std::string &text);

}  // namespace server
