// The path of a requested URL, made into a file path: escapes undone, dot
// segments resolved.  What a web service does after the library's URL
// readers; confining the result to the media folders stays the caller's.
#pragma once

#include <string>

namespace media {

// %XX escapes undone; false for a malformed escape or an escaped zero byte.
bool percent_decode(const std::string &in, std::string *out);

// "/a/./b//c/../d" becomes "/a/b/d"; false when ".." climbs above "/".
bool normalize_path(const std::string &path, std::string *out);

}  // namespace media
