// The library's log: the handle its calls take, whose lines come out in
// this server's log (the --log file or standard error, its stamps), as
// debug lines with "library: " in front.  The library writes to a file; here that
// file is a pipe, read by a thread of ours.
#pragma once

#include <string>

struct clog2file;

namespace server {

// Once at start, after log_open and with the signals blocked (the reader
// thread inherits the mask).  false (and no handle) when the pipe cannot be
// made: the library then logs nothing.
bool library_log_open(std::string *error);
// The handle for the library's calls; null before the open or after the close.
clog2file *library_log();
// At stop, once no library call runs any more: the last lines written out.
void library_log_close();

}  // namespace server
