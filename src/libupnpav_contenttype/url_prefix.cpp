// Prefixes of resource URL paths: the part in front of the file path that
// tells the web service which form of the file to send.  None ends with a
// slash; text beyond a buffer is cut like snprintf cuts it.
#include "libupnpav_contenttype/url_prefix.h"

#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"

namespace {

// The buffer of each form, terminator included.
constexpr size_t kDefaultSize = 35;
constexpr size_t kNumberedSize = 128;
constexpr size_t kAlbumArtSize = 64;
constexpr size_t kScaleSize = 64;

// A NULL kind would be undefined behaviour for "%s"; it reads as "".
const char *text_or_empty(const char *s) { return s == nullptr ? "" : s; }

// "/DLNA-{pn}-{ci}", the end of every form.
void add_dlna(upnpav::BoundedText &t, uint32_t profile_id, uint32_t ci) {
    t.add("/DLNA-", 6).add_uint(profile_id).add("-", 1).add_uint(ci);
}

void write_default(char *buf, const char *kind, uint32_t profile_id, uint32_t ci, int station) {
    upnpav::BoundedText t(buf, kDefaultSize);
    t.add(station != 0 ? "/ST/" : "/").add(text_or_empty(kind));
    add_dlna(t, profile_id, ci);
}

void write_default_ex(char *buf, uint64_t number, const char *kind, uint32_t profile_id, uint32_t ci) {
    upnpav::BoundedText t(buf, kNumberedSize);
    t.add("/", 1).add_uint(number).add("/", 1).add(text_or_empty(kind));
    add_dlna(t, profile_id, ci);
}

void write_extractalbumart(char *buf, const char *kind, uint32_t profile_id, uint32_t ci) {
    upnpav::BoundedText t(buf, kAlbumArtSize);
    t.add("/EXTRACTALBUMART/").add(text_or_empty(kind));
    add_dlna(t, profile_id, ci);
}

void write_scaleimage(char *buf, uint32_t width, uint32_t height, uint32_t profile_id, uint32_t ci) {
    upnpav::BoundedText t(buf, kScaleSize);
    t.add("/SCALEIMAGE/").add_uint(width).add("/", 1).add_uint(height);
    add_dlna(t, profile_id, ci);
}

// A new block of `size` bytes for an exported prefix, or NULL in *out.
char *new_prefix(char **out, size_t size, bool zeroed) {
    if (out == nullptr) return nullptr;
    *out = static_cast<char *>(zeroed ? UPNPAV_CALLOC(UPNPAV_MOD_CT, 1, size) : UPNPAV_MALLOC(UPNPAV_MOD_CT, size));
    return *out;
}

}  // namespace

namespace upnpav {

const char *format_prefix_default(UrlPrefix &out, const char *kind, uint32_t profile_id, uint32_t ci,
                                  int station) {
    write_default(out.text, kind, profile_id, ci, station);
    return out.text;
}

const char *format_prefix_default_ex(UrlPrefix &out, uint64_t number, const char *kind,
                                     uint32_t profile_id, uint32_t ci) {
    write_default_ex(out.text, number, kind, profile_id, ci);
    return out.text;
}

const char *format_prefix_extractalbumart(UrlPrefix &out, const char *kind, uint32_t profile_id,
                                          uint32_t ci) {
    write_extractalbumart(out.text, kind, profile_id, ci);
    return out.text;
}

const char *format_prefix_scaleimage(UrlPrefix &out, uint32_t width, uint32_t height, uint32_t profile_id,
                                     uint32_t ci) {
    write_scaleimage(out.text, width, height, profile_id, ci);
    return out.text;
}

}  // namespace upnpav

extern "C" {

void libupnpav_create_url_prefix_default(const char *kind, uint32_t profile_id, uint32_t ci,
                                         char **out, int station) {
    if (char *buf = new_prefix(out, kDefaultSize, false)) write_default(buf, kind, profile_id, ci, station);
}

void libupnpav_create_url_prefix_default_ex(uint64_t number, const char *kind, uint32_t profile_id,
                                            uint32_t ci, char **out) {
    if (char *buf = new_prefix(out, kNumberedSize, true)) write_default_ex(buf, number, kind, profile_id, ci);
}

void libupnpav_create_url_prefix_extractalbumart(const char *kind, uint32_t profile_id, uint32_t ci,
                                                 char **out) {
    if (char *buf = new_prefix(out, kAlbumArtSize, false)) write_extractalbumart(buf, kind, profile_id, ci);
}

void libupnpav_create_url_prefix_scaleimage(uint32_t width, uint32_t height, uint32_t profile_id,
                                            uint32_t ci, char **out) {
    if (char *buf = new_prefix(out, kScaleSize, false)) write_scaleimage(buf, width, height, profile_id, ci);
}

}  // extern "C"
