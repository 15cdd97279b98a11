// One element per object, by the writer its type calls for, with the
// arguments a media server passes.
#ifndef UPNPAV_BENCH_WRITE_H
#define UPNPAV_BENCH_WRITE_H

#include "bench_data.h"

namespace bench {

// The element text (release it), or NULL.
char *write_object(const Object &object, const upnpav_filter_values *filter);

// Writes every object of `folder` and releases each element; returns the
// bytes written.  Aborts when a writer gives NULL: the inputs are valid.
size_t write_folder(const Folder &folder, const upnpav_filter_values *filter);

// The whole road of one Browse answer: read and check the request, read its
// filter, write one element per object into the result list between the
// document tags, join.  Returns the length of the Result text; the text
// itself goes to `result` when that is given (release it), else is released.
size_t browse(BrowseArgs &args, const Folder &folder, char **result = nullptr);

}  // namespace bench

#endif
