// The web service's side: a requested URL path read back with the
// library's URL readers and mapped to a stored file of the media folder.
#pragma once

#include <string>

#include "media_tree.h"
#include "url_path.h"
#include "url_target.h"

namespace browse {

enum ResolveStatus { RESOLVED = 0, REFUSED = 3 };

// Prints what the path asks for into *out ("name: value" lines), or a
// reason into *error; the status is the tool's exit status.
int resolve_url(const MediaTree &tree, const std::string &url, std::string *out, std::string *error);


}  // namespace browse
