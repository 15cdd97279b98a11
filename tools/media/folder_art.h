// A folder's own cover picture (cover.jpg, folder.jpg, front.jpg,
// AlbumArt*.jpg, in any case): the album art of its tracks whose tags hold
// none.
#pragma once

#include <string>

namespace media {

// Whether a file name is one of the cover names.
bool is_cover_name(const std::string &name);

// The cover of the folder `dir` (a regular file, not a link): its path, or
// "" when it has none.  Of
// several, cover before folder before front before AlbumArt*, then by name.
std::string find_folder_cover(const std::string &dir);

}  // namespace media
