// What both programs answer from: the objects of the served media, wherever
// they are kept (the browse tool's scanned tree, the server's index), and the
// one road of a ContentDirectory action through the library.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <libupnpav.h>

#include "media_probe.h"

namespace media {

// One object of the ContentDirectory, as the element writers need it.
struct MediaObject {
    Kind kind = Kind::Folder;
    std::string id;         // object id (object_id.h)
    std::string parent_id;  // "-1" for the root
    std::string name;       // file or folder name, as stored on disk
    std::string path;       // absolute path of the stored file or folder
    uint64_t size = 0;
    int64_t mtime = 0;
    uint32_t child_count = 0;  // folders
    MediaInfo info;
    // A video's caption files (absolute paths), in the order they are
    // offered (sort_captions).
    std::vector<std::string> captions;
    // An item of a view: the id of the same file in the folder tree (refID).
    std::string ref_id;
    // A view's container class (a static text); null: a storage folder.
    const char *container_class = nullptr;

    const char *upnp_class() const;
    // The tags' title, or the file name.
    const std::string &title() const { return info.title.empty() ? name : info.title; }
};

// A SortCriteria key: "+dc:title", "-upnp:originalTrackNumber", ...
struct SortKey {
    enum Field { Title, Date, Album, Track, Artist, Class } field = Title;
    bool descending = false;
};
// Reads a SortCriteria text; false for a property it cannot sort by.
bool parse_sort_criteria(const std::string &text, std::vector<SortKey> *keys, std::string *error);
// The properties parse_sort_criteria takes, as GetSortCapabilities lists them.
extern const char kSortCapabilities[];
// The order of an answer: by the keys in turn (an absent value, such as no
// album or track 0, before any present one, as SQL sorts NULL; texts
// without regard to ASCII case, dates as texts, track numbers as numbers),
// then the default order: folders first, then by name (name_before), then
// by id.  What an index's ORDER BY must reproduce.
bool object_before(const MediaObject &a, const MediaObject &b, const std::vector<SortKey> &sort);

class SearchCriteria;
class ElementCache;

// Every call may come from any thread; implementations lock what they need.
class ObjectSource {
public:
    virtual ~ObjectSource() = default;
    virtual bool find(const std::string &id, MediaObject *out) const = 0;
    // The page [offset, offset + limit) of a folder's children, in `sort`
    // order (folders first, then by name without regard to case, when sort is
    // empty); *total gets the number of children.
    virtual std::vector<MediaObject> children(const std::string &id, const std::vector<SortKey> &sort,
                                              size_t offset, size_t limit, size_t *total) const = 0;
    // The same for the matches of `criteria` in a folder's whole subtree (the
    // folder itself excluded).
    virtual std::vector<MediaObject> search(const std::string &container_id, const SearchCriteria &criteria,
                                            const std::vector<SortKey> &sort, size_t offset, size_t limit,
                                            size_t *total) const = 0;
    // The UpdateID of an answer about this object: its container update id,
    // or the system update id.
    virtual uint32_t update_id(const std::string &id) const = 0;
};

struct AnswerSettings {
    std::string ip = "127.0.0.1";  // the address the client reached
    std::string port = "49152";
    unsigned max_count = 500;
    bool no_limit = false;
    bool numbered_urls = false;
    // Audio and video elements from what the probe found in the streams (the
    // DLNA profile of the content, the res attributes), where it found it.
    bool stream_info = false;
    // Video elements announce a thumbnail under the album-art URL form (a
    // program that serves those URLs from a picture cache).
    bool video_thumbnails = false;
    const char *user_agent = nullptr;  // null: the client sent none
    const char *client_info = nullptr;
    // The client's own MIME types by file extension (lower case, no dot),
    // written into the protocolInfo of the file's res in place of ours.
    const std::vector<std::pair<std::string, std::string>> *mime_overrides = nullptr;
    bool no_dlna = false;  // protocolInfo's fourth field "*": no DLNA parameters
    // A video's captions as one more res each; as sec:CaptionInfoEx (when
    // the Filter names it); the DIDL-Lite declaring the sec namespace
    // (also whenever sec elements may come).
    bool caption_res = false, caption_samsung = false, sec_namespace = false;
    clog2file *log = nullptr;
    // Held around each stretch of library calls when given (library_lock()
    // for a threaded caller); the source is asked outside it.
    std::mutex *library_lock = nullptr;
    // Elements written before for the same object and inputs are taken from
    // here, and new ones kept (element_cache.h); null: every element is
    // written.
    ElementCache *element_cache = nullptr;
    // Written before the Result, in the same string (Answer::result then
    // starts with it): a caller that wraps the Result in more text, such as
    // a SOAP envelope, has it without a copy.  Null: the Result alone.
    const std::string *result_prefix = nullptr;
};

struct Answer {
    int error = 0;             // 0, or the UPnP error code of the refusal
    std::string error_detail;  // why, in words
    bool search = false;       // a SearchResponse rather than a BrowseResponse
    std::string result;        // the Result text, escaped once (after result_prefix)
    unsigned number_returned = 0;
    unsigned total_matches = 0;
    unsigned update_id = 0;
    // The allocator's live blocks (slab_live_blocks) at the first library
    // call, and after the calls with only what they kept or released added:
    // equal when the answer left nothing behind, whatever other threads
    // allocated meanwhile.
    bool blocks_counted = false;
    size_t blocks_before = 0, blocks_after = 0;
};

using Args = std::vector<std::pair<std::string, std::string>>;
using Warn = std::function<void(const std::string &)>;

// Browse or Search: arguments through the request reader and its checks, the
// Filter through the filter reader, one record and one element writer call
// per object of the page, the document assembled from the element texts.
// Refusals: 401 an action other than Browse and Search; 402 arguments out
// of range or not numbers; 701 no such object; 703 a bad BrowseFlag; 708 a
// bad SearchCriteria; 709 a SortCriteria key not in kSortCapabilities;
// 710 Search in no folder.  BrowseMetadata answers the object itself;
// BrowseDirectChildren of an item answers nothing (0 of 0), as an empty
// folder does.  The library is not thread-safe: a threaded caller gives
// settings.library_lock and does not hold it.
Answer answer_action(const ObjectSource &source, const std::string &action, const Args &args,
                     const AnswerSettings &settings, const Warn &warn);

// The one lock of the library calls its header says must run on one thread
// at a time (the request reader's counter, the element writers' URL
// escaper buffer and scratch ring): the answer road's two stretches.  The
// URL readers and the typing keep no state and run without it.
std::mutex &library_lock();

}  // namespace media
