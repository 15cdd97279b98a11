// Object ids: "0" is the media folder, every other object "0/" + its path
// below the folder, with the bytes an element cannot carry as they are
// percent-encoded, so that every name gets an id of its own that reads back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media {

// Element writers format ids into fixed buffers, escaped twice: an id stays
// readable up to this length and becomes "0/~" + a hash beyond it.
constexpr size_t kMaxPathId = 200;

// The id of a path below the media folder ("" for the folder itself).
// Encoded as %XX (upper case): '%', control bytes, bytes that are not
// valid UTF-8, characters XML cannot carry, and a '~' that begins the path
// (so that "0/~" always means a hash).
std::string object_id_for(const std::string &rel);

// The path an id names; false for a hashed id (look it up instead) and for
// a text no path encodes to (an alias such as "0/caf%C3%A9").
bool path_for_object_id(const std::string &id, std::string *rel);

// The 64-bit FNV-1a hash of a text: stable across runs and builds, so that
// names made from it (hashed ids, cached pictures) stay the same.
uint64_t text_hash(const std::string &text);

// True for ids of the hashed form.
bool is_hashed_id(const std::string &id);

// The storage-folder labels of several media folders (server): each base
// name, with "~2", "~3", ... for a name given before.  Use a label as the
// first segment of rel.
std::vector<std::string> storage_labels(const std::vector<std::string> &folders);

// Orders names as the answers list them: without regard to ASCII case, then
// byte by byte.
bool name_before(const std::string &a, const std::string &b);

}  // namespace media
