// Reads our Browse answers the way a real control point does: the SOAP
// envelope through a strict libxml2 parse, the Result through GUPnP-AV's
// DIDL-Lite parser and protocolInfo parser, the URLs through GLib's URL
// parser and back through our own URL readers.  The expectations are written
// by hand from the records, never by running the writers again.
#ifndef UPNPAV_INTEROP_HARNESS_H
#define UPNPAV_INTEROP_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace interop {

// ------------------------------------------------------------ what the peer read

struct PeerResource {
    std::string uri;
    std::string protocol_info;  // the attribute as written
    bool protocol_info_parsed = false;
    std::string protocol, network, mime;
    std::optional<std::string> dlna_profile;  // absent: no DLNA.ORG_PN
    int conversion = -1;
    int operation = -1;
    uint32_t flags = 0;
    std::optional<int64_t> size;  // absent: no size attribute
    std::optional<std::string> duration;  // the attribute text
    long duration_seconds = -1;           // as GUPnP-AV reads it
    std::optional<std::string> resolution;
    int width = -1, height = -1;
    // The stream attributes as GUPnP-AV reads them; -1 when absent.
    int bitrate = -1, sample_frequency = -1, audio_channels = -1, bits_per_sample = -1;
};

struct PeerObject {
    bool container = false;
    std::string id, parent_id, title, upnp_class;
    bool restricted_set = false, restricted = false;
    bool searchable = false;
    int child_count = -1;
    std::optional<std::string> ref_id;
    std::multimap<std::string, std::string> props;  // "upnp:artist@Performer" -> "Queen"
    std::optional<std::string> album_art;
    std::optional<std::string> album_art_profile;
    std::vector<std::string> element_names;  // child elements as ns-prefix:name
    std::vector<PeerResource> res;
};

struct Browse {
    std::string result;  // the Result text after the SOAP parse
    std::map<std::string, std::string> out_args;  // NumberReturned, TotalMatches, UpdateID
    std::vector<PeerObject> objects;
};

// The SOAP answer of a Browse action, the Result text placed as it is.
std::string browse_envelope(const std::string &result, unsigned returned, unsigned total);

// Parses a whole envelope; any libxml2 error or warning, any GLib warning of
// GUPnP-AV, a DIDL-Lite that is not well-formed on its own, or a protocolInfo
// GUPnP-AV cannot read fails the assertion.
::testing::AssertionResult read_envelope(const std::string &envelope, Browse *out);
// The same for a Result text, wrapped in browse_envelope first.
::testing::AssertionResult read_result(const std::string &result, Browse *out);

// One protocolInfo text as GUPnP-AV's parser reads it (the fields of
// PeerResource from protocol_info to flags).
::testing::AssertionResult read_protocol_info(const std::string &text, PeerResource *out);

// ------------------------------------------------------------ what we meant

// What the URL readers must give back for a res URL.
struct UrlBack {
    enum Form { Regular, Numbered, Station, ScaleImage, AlbumArt } form = Regular;
    int profile = 0, ci = 0;
    uint64_t number = 0;     // Numbered
    int width = 0, height = 0;  // ScaleImage
    std::string kind;        // AlbumArt
    std::string path;        // the stored file, percent-decoded
};

struct ExpectedRes {
    std::string uri;
    std::string protocol = "http-get", network = "*", mime;
    std::string fourth;  // the fourth protocolInfo field as written
    std::optional<std::string> dlna_profile;
    int conversion = 0, operation = 0;
    uint32_t flags = 0;
    std::optional<uint64_t> size;
    std::optional<std::string> duration;
    std::optional<std::pair<int, int>> resolution;
    std::optional<UrlBack> back;
    bool url_parses = true;  // false: a URL parser refuses it (a known fault)
};

struct ExpectedObject {
    bool container = false;
    std::string id, parent_id, title, upnp_class;
    bool searchable = false;
    int child_count = -1;  // -1: no childCount attribute
    std::optional<std::string> ref_id;
    std::multimap<std::string, std::string> props;
    std::optional<std::string> album_art;
    std::optional<std::string> album_art_profile;
    std::optional<UrlBack> album_art_back;
    std::vector<ExpectedRes> res;
};

// Checks the peer's objects against the expectation, object for object, and
// reads every URL that has a `back` through the library's readers.
void expect_objects(const std::vector<ExpectedObject> &expected, const Browse &browse);

// The URL parsed as a URL (strictly, by GLib), its path read by the
// library's matching URL reader as the web service would, the remainder
// percent-decoded.
::testing::AssertionResult url_reads_back(const std::string &uri, const UrlBack &back);
// Whether GLib's strict URL parser takes the text as a URL.
bool url_parses(const std::string &uri);

// ------------------------------------------------------------ hostile values

// Record texts that break careless writers, with what a client must read.
struct Hostile {
    const char *name;
    std::string value;
    std::string read;        // what the peer must read back
    bool in_attribute;       // survives attribute-value normalisation
    bool in_path;            // short enough for a URL inside a res element
};
const std::vector<Hostile> &hostile_values();

// ------------------------------------------------------------ spelling helpers

// Percent-escapes a stored path with the URL rule our streaming URLs follow.
std::string url_escaped(const std::string &path);
// The DLNA fourth protocolInfo field of an ordinary client.
std::string dlna_fourth(const std::string &profile, int ci, uint32_t flags);
// The same for a Sony client that does not take DLNA.ORG_FLAGS.
std::string dlna_fourth_sony(const std::string &profile, int ci);

// A res of a stored file: DLNA parameters, protocolInfo, URL and what the
// URL reader gives back.
ExpectedRes dlna_res(const std::string &uri, const std::string &mime, const std::string &profile,
                     int ci, uint32_t flags);
// A res without DLNA parameters: the fourth field is "*".
ExpectedRes plain_res(const std::string &uri, const std::string &mime);

}  // namespace interop

#endif
