// The music-track writer on records whose texts and numbers come from the
// fuzz data: well-formed once unescaped; with the filter "*" the values read
// back as they went in.
#include "fuzz_media.h"

using namespace upnpav_fuzz;

namespace {

// Only a path ending in lower-case ".mp3" obliges the writer to return an element; with the others
// NULL is accepted too. The empty entry adds nothing, so the fuzzed name may bring its own ending,
// which is why the check below looks at the whole path.
const char *const kExtensions[] = {".mp3", ".MP3", ".wma", ".m4a", ".wav", ".flac", ".aac", ".ogg", ".jpg", "", "."};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    FuzzFilter filter(data);
    // Address and port are a typical value or NULL, never raw fuzz bytes. The user agent may also
    // be the fuzz data's own text.
    PickedText ipaddr(data, kAddresses, false), port(data, kPorts, false), agent(data, kUserAgents);
    bool numbered = data.ConsumeBool();
    MediaHead head(data, kExtensions);
    // The texts and numbers are taken from the data in a fixed order. Moving or adding one changes
    // what a saved input means for those after it.
    FieldText album = field_text(data), genre = field_text(data), desc = field_text(data),
              publisher = field_text(data), date = field_text(data), album_artist = field_text(data),
              artist = field_text(data), duration = duration_text(data), composer = field_text(data),
              art_uri = field_text(data);
    uint64_t file_size = data.ConsumeIntegral<uint64_t>();
    uint32_t track = data.ConsumeIntegral<uint32_t>();
    uint32_t art_kind = data.ConsumeIntegralInRange<uint32_t>(0, 3);

    auto *item = static_cast<upnp_audio_item *>(slab_dcalloc(1, sizeof(upnp_audio_item), "fuzz", __LINE__));
    if (item == nullptr) return 0;
    item->upnp_class = upnpav_fuzz::dup("object.item.audioItem.musicTrack");
    head.fill(item, file_size);
    item->album = album.dup();
    item->genre = genre.dup();
    item->track_number = track;
    item->description = desc.dup();
    item->publisher = publisher.dup();
    item->date = date.dup();
    item->album_artist = album_artist.dup();
    item->artist = artist.dup();
    item->duration = duration.dup();
    item->composer = composer.dup();
    item->album_art_kind = art_kind;
    item->album_art_uri = art_uri.dup();
    // The expectations come from the record as filled, before the writer runs. A dup may have left
    // a field NULL although text was drawn, and then the file name is the title to expect.
    const std::string shown = head.shown_title(item->title);
    const char *album_field = item->album;
    const char *genre_field = item->genre;
    const bool have_all = MediaHead::complete(item);

    char *element = libupnpav_xml_create_audio_item_tag(item, ipaddr.get(), port.get(), filter.get(), agent.get(),
                                                        numbered ? 1 : 0, null_log());
    // NULL passes in three cases: allocations are being refused, the id, parent id or path is
    // missing, or the path does not end in ".mp3". The call also releases the element, so it must
    // not be used afterwards.
    check_item_element(element, scope.refusing() || !have_all || !head.has_extension(".mp3"), head.id, head.parent,
                       shown, [&](const ParsedElement &parsed) {
                           // Another filter may leave album and genre out, so their values are
                           // compared only under "*".
                           if (!filter.all() || scope.refusing()) return;
                           if (album_field != nullptr && *album_field != '\0')
                               FUZZ_CHECK_PARSES_BACK(parsed.text("album"), album.text, false);
                           if (genre_field != nullptr && *genre_field != '\0')
                               FUZZ_CHECK_PARSES_BACK(parsed.text("genre"), genre.text, false);
                       });
    // album_field and genre_field point into the record, so it is freed only after the check has
    // read them.
    libupnpav_free_upnp_audio_item(item);
    return 0;
}
