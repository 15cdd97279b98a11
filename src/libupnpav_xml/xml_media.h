// The steps every media item writer takes before it writes its element:
// classify the stored file and turn DLNA parameters into a protocolInfo.
//
//     upnpav::MediaFile file;
//     if (!file.classify(path, kWriter, " failed, item-properties not found", log))
//         return nullptr;                       // message logged, nothing held
//     upnpav::DlnaParams p = upnpav::DlnaParams::audio(path, user_agent);
//     upnpav::ProtocolInfo pi;
//     pi.make(file.mime(), p);                  // false: no res can be written
//     upnpav::SizeText size(item_size);
//
// Nothing here needs releasing by hand: MediaFile holds the MIME text, and
// the rest lives in fixed buffers.
#ifndef UPNPAV_XML_MEDIA_H
#define UPNPAV_XML_MEDIA_H

#include "libupnpav.h"
#include "libupnpav_contenttype/ct_dlna_profile.h"
#include "libupnpav_contenttype/ct_mimetype.h"
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_xml/xml_resource.h"

#include <cstddef>
#include <cstdint>

namespace upnpav {

// MIME type of a stored file.
class MediaFile {
public:
    // Turns every backslash of `path` into a slash, in place (so the record
    // keeps the repaired path), unless the path begins with a slash: such a
    // path is a POSIX one, its backslashes are bytes of its names, and its
    // URLs escape them.  Then looks up the MIME type without fallback.  When
    // the lookup fails, logs "{writer}{failure_tail}" (the tail carries the
    // writer's own wording, e.g. " failed, item-properties not found") and
    // returns false.  A NULL path fails the same way.
    bool classify(char *path, const char *writer, const char *failure_tail, clog2file *log);

    const char *mime() const { return mime_; }

private:
    WriterMimetype lookup_;
    const char *mime_ = nullptr;
};

// The DLNA parameters of one resource (profile, conversion indicator, flags).
struct DlnaParams {
    uint32_t profile_id = 0;
    uint32_t ci = 0;
    uint32_t flags = 0;

    static DlnaParams audio(const char *path, const char *user_agent, int convert = 0);
    static DlnaParams video(const char *path, const char *user_agent, const char *client_info,
                            int convert = 0);
    static DlnaParams image(const char *path, const char *user_agent, int convert, uint32_t width,
                            uint32_t height);
    // The same for a file whose picture format is known.
    static DlnaParams picture(PictureFormat format, int convert, uint32_t width, uint32_t height);
};

// "http-get:*:{mime}:{fourth field}" of one resource, the fourth field that
// of libupnpav_get_resource_string_for_dlna_params.
class ProtocolInfo {
public:
    static constexpr size_t kSize = 1024;

    // False, with an empty text, when there is no MIME type or the text does
    // not fit (never cut): the resource cannot be announced.  `client_info`
    // is handed to the fourth field (only the video writer passes one).
    bool make(const char *mime, const DlnaParams &params, const char *client_info = nullptr);
    // The same with the fourth field of any profile number (a profile of 0
    // leaves out only DLNA.ORG_PN).
    bool make_for_media(const char *mime, const DlnaParams &params, const char *client_info);

    const char *c_str() const { return text_; }
    bool made() const { return text_[0] != '\0'; }

private:
    char text_[kSize] = "";
};

// The decimal text of a size.
class SizeText {
public:
    explicit SizeText(uint64_t size);
    const char *c_str() const { return text_; }

private:
    char text_[24];
};

// The res element of a stored audio or video file, streamed from the server:
// the prefix /{kind}/DLNA-{pn}-{ci} (with /{size} in front when `numbered`)
// followed by the URL-escaped path.  False, and none made in `out`, when no
// res is written: the filter does not ask for it, the protocolInfo was not
// made, or the resource builder failed (it logs why).
bool stored_file_resource(ResourceText &out, const char *kind, const ProtocolInfo &protocol_info,
                          const DlnaParams &params, const char *path, uint64_t size, bool numbered,
                          const char *ipaddr, const char *port, const char *duration,
                          const upnpav_filter_values *filter, const char *user_agent, clog2file *log,
                          const upnpav_media_info *info = nullptr, bool video = false);

// The parameters of a probed audio or video file: the profile of its content
// (DLNA_PROFILE_NONE when it fits none), or by name when the container is
// unknown.
DlnaParams media_params(const upnpav_media_info &info, const char *path, const char *user_agent,
                        const char *client_info, bool video);

}  // namespace upnpav

#endif
