// The music-track element of a stored audio file: metadata lines, album art
// and one res element.
#include "libupnpav_contenttype/url_prefix.h"
#include "libupnpav_util/upnpav_common.h"
#include "libupnpav_util/upnpav_text.h"
#include "libupnpav_xml/xml_builder.h"
#include "libupnpav_xml/xml_item_frame.h"
#include "libupnpav_xml/xml_media.h"
#include "libupnpav_xml/xml_property.h"
#include "libupnpav_xml/xml_resource.h"

#include <cstring>

namespace {

// Builds the escaped DIDL-Lite element of one audio track. Both exported functions end in
// audio_item_tag, which classifies the file, works out its DLNA parameters and protocol info, and
// prepares the res text before any element text exists. It then opens the item, adds title and
// class, the metadata lines, album art if the filter asks for it, and the prepared res, and takes
// the finished text from the builder. The builder remembers its first failure, so the additions in
// between go unchecked and one test at the end is enough.
constexpr char kWriter[] = "libupnpav_xml_create_audio_item_tag";
constexpr char kAlbumArt[] = "create_mp3_album_art_uri_tag";
constexpr char kMusicTrack[] = "object.item.audioItem.musicTrack";
// Picture paths up to this long are made on the stack.
constexpr size_t kPicturePathRoom = 1024;

// The record fields the metadata lines read.
enum Field { kGenre, kArtist, kAlbum, kTrackNumber, kDate, kPublisher, kDescription, kComposer,
             // kFieldCount must stay last, since it sizes the value array in add_metadata.
             kAlbumArtist, kFieldCount };

// Stands for the dc:date line among the property kinds.
constexpr int kDateLine = 0;

// The metadata lines, in the order they are written.
constexpr struct {
    // Either a PROPERTY_* kind or kDateLine. One field can feed several rows: the artist goes out
    // as actor, creator and performer, the composer as author and composer.
    int kind;
    Field field;
} kLines[] = {
    {PROPERTY_GENRE, kGenre},
    {PROPERTY_ACTOR, kArtist},
    {PROPERTY_ALBUM, kAlbum},
    {PROPERTY_TRACK_NUMBER, kTrackNumber},
    {kDateLine, kDate},
    {PROPERTY_PUBLISHER, kPublisher},
    {PROPERTY_DESCRIPTION, kDescription},
    {PROPERTY_AUTHOR, kComposer},
    {PROPERTY_COMPOSER, kComposer},
    {PROPERTY_CREATOR, kArtist},
    {PROPERTY_ALBUM_ARTIST, kAlbumArtist},
    {PROPERTY_PERFORMER, kArtist},
};

// NULL for an empty text: an empty field writes no line.
const char *value(const char *text) { return upnpav::is_empty(text) ? nullptr : text; }

void add_metadata(upnpav::ElementBuilder &b, const upnp_audio_item &item,
                  const upnpav_filter_values *filter) {
    // Empty for no track number, which the line writes as 1; else at most
    // three digits.
    char track[12] = "";
    uint32_t track_number = item.track_number;
    if (track_number != 0) {
        // A 32-bit number has at most ten digits, so twelve bytes hold it whole before it is
        // shortened.
        upnpav::BoundedText(track, sizeof track).add_uint(track_number);
        track[3] = '\0';  // 1234 is written as 123
    }

    // Starts uninitialised, so a new Field needs its own assignment here before the loop reads it.
    const char *values[kFieldCount];
    values[kGenre] = value(item.genre);
    values[kArtist] = value(item.artist);
    values[kAlbum] = value(item.album);
    // Passed without value(), which would turn the empty text of track number 0 into NULL and lose
    // the default the line writes for it.
    values[kTrackNumber] = track;
    values[kDate] = value(item.date);
    values[kPublisher] = value(item.publisher);
    values[kDescription] = value(item.description);
    values[kComposer] = value(item.composer);
    // An empty album artist falls back to the artist, and stays NULL when both are empty.
    values[kAlbumArtist] = value(item.album_artist) != nullptr ? item.album_artist : values[kArtist];

    for (const auto &line : kLines) {
        const char *v = values[line.field];
        // The result codes are ignored: a line that is filtered out or has no value is simply
        // absent, and a real failure stays recorded in the builder.
        if (line.kind == kDateLine)
            b.add_date_escaping(v, filter);
        else
            b.add_property_escaping(line.kind, v, filter);
    }
}

// The picture embedded in the audio file, announced under the album-art URL
// form: the file's path with the picture's extension, the audio file's
// extension in the prefix.
void add_embedded_album_art(upnpav::ElementBuilder &b, const char *path, uint32_t art_kind,
                            const char *ipaddr, const char *port, const char *user_agent,
                            clog2file *log) {
    const char *extension = get_file_extension(path);
    const char *dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    // Without an extension, or with an art kind other than 1 (.jpg) or 2 (.png), the element goes
    // out without art; nothing is logged.
    if (extension == nullptr || dot == nullptr || (art_kind != 1 && art_kind != 2)) return;

    // The picture's path: the audio file's with the picture's extension.
    size_t stem = static_cast<size_t>(dot - path);
    char on_stack[kPicturePathRoom];
    // Declared outside the branch so that a long path outlives the block that allocates it;
    // picture only borrows the memory.
    upnpav::SlabPtr<upnpav::kModXml> on_heap;
    char *picture = on_stack;
    // The 5 is the four characters of the new extension plus the terminator. For /a/b.mp3 the stem
    // is 4 long and 9 bytes make /a/b.jpg; stems up to 1019 stay on the stack.
    if (stem + 5 > sizeof on_stack) {
        on_heap.reset(static_cast<char *>(UPNPAV_MALLOC(UPNPAV_MOD_XML, stem + 5)));
        if (!on_heap) return;
        picture = on_heap.get();
    }
    std::memcpy(picture, path, stem);
    // Five bytes bring the literal's terminator along, which the copied stem lacks.
    std::memcpy(picture + stem, art_kind == 1 ? ".jpg" : ".png", 5);

    // Worked out from the picture's path, while the prefix below joins these parameters with the
    // audio file's extension.
    upnpav::DlnaParams params = upnpav::DlnaParams::image(picture, user_agent, 0, 160, 160);
    upnpav::UrlPrefix prefix;
    upnpav::format_prefix_extractalbumart(prefix, extension, params.profile_id, params.ci);
    upnpav::ResourceText url;
    // Nothing has been added to the builder at this point, so on failure the element carries on
    // without art.
    if (!upnpav::format_url(url, ipaddr, port, prefix.c_str(), picture, log)) {
        libupnpav_log_msg(log, "%s faield cannot create resource-string for albumart - mp3 filename: %s",
                          kAlbumArt, path);
        return;
    }
    upnpav::item_album_art(b, url.c_str(), true, params.profile_id);
}

void add_album_art(upnpav::ElementBuilder &b, const upnp_audio_item &item, const char *ipaddr,
                   const char *port, const char *user_agent, clog2file *log) {
    const char *uri = item.album_art_uri;
    // A given URI wins; the embedded picture is tried only when it is NULL or empty.
    if (!upnpav::is_empty(uri)) {
        // A given URL is a value like any other: a query's ampersand must
        // not break the answer.
        b.add_text(" &lt;upnp:albumArtURI&gt;");
        b.add_escaped(uri);
        b.add_text("&lt;/upnp:albumArtURI&gt;");
        return;
    }
    add_embedded_album_art(b, item.path, item.album_art_kind, ipaddr, port, user_agent, log);
}

// info NULL: the 1.0 element, byte for byte.
char *audio_item_tag(upnp_audio_item *item, const upnpav_media_info *info, const char *ipaddr, const char *port,
                     const upnpav_filter_values *filter, const char *user_agent, int numbered_url, clog2file *log) {
    if (item == nullptr) return nullptr;
    char *path = item->path;
    upnpav::MediaFile file;
    if (!file.classify(path, kWriter, " failed, item-properties not found", log)) return nullptr;

    upnpav::DlnaParams params;
    upnpav::ProtocolInfo protocol_info;
    if (info == nullptr) {
        params = upnpav::DlnaParams::audio(path, user_agent);
        protocol_info.make(file.mime(), params);
    }
    else {
        params = upnpav::media_params(*info, path, user_agent, nullptr, false);
        protocol_info.make_for_media(file.mime(), params, nullptr);
    }
    upnpav::ResourceText res;
    upnpav::stored_file_resource(res, "AUDIO", protocol_info, params, path, item->size, numbered_url != 0, ipaddr, port,
        item->duration, filter, user_agent, log, info, false);

    // Checked after the file is classified, so an unusable path is reported first. No builder
    // exists yet and these returns have no element to discard.
    const char *id = item->id;
    const char *parent_id = item->parent_id;
    if (id == nullptr || parent_id == nullptr) return nullptr;
    if (get_file_extension(path) == nullptr) {
        libupnpav_log_msg(log, "file-extension not found");
        return nullptr;
    }

    upnpav::ElementBuilder b;
    upnpav::item_open(b, id, parent_id, item->ref_id, filter);
    upnpav::item_title_class(b, upnpav::title_or_file_name(item->title, path), kMusicTrack,
                             upnpav::TitleLayout::kSpaced);
    add_metadata(b, *item, filter);
    // A NULL filter writes no album art.
    if (filter != nullptr && filter->upnp_album_art_uri) add_album_art(b, *item, ipaddr, port, user_agent, log);
    res.add_to(b);
    upnpav::item_close(b);
    // The caller owns the new text. NULL covers an earlier addition that failed as well as the
    // final allocation.
    char *element = b.take();
    if (element == nullptr) libupnpav_log_msg(log, "failed, reason: stringlist_join returns NULL");
    return element;
}

}  // namespace

extern "C" char *libupnpav_xml_create_audio_item_tag(upnp_audio_item *item, const char *ipaddr,
                                                     const char *port,
                                                     const upnpav_filter_values *filter,
                                                     const char *user_agent, int numbered_url,
                                                     clog2file *log) {
    return audio_item_tag(item, nullptr, ipaddr, port, filter, user_agent, numbered_url, log);
}

extern "C" char *libupnpav_xml_create_audio_item_tag_with_info(upnp_audio_item *item, const upnpav_media_info *info,
                                                               const char *ipaddr, const char *port,
                                                               const upnpav_filter_values *filter,
                                                               const char *user_agent, int numbered_url,
                                                               clog2file *log) {
    if (info == nullptr) return audio_item_tag(item, nullptr, ipaddr, port, filter, user_agent, numbered_url, log);
    // The writer works from this local copy of the struct, which lives until the call below
    // returns.
    const upnpav_media_info copy = *info;
    return audio_item_tag(item, &copy, ipaddr, port, filter, user_agent, numbered_url, log);
}
