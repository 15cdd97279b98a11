// The music-track writer on records whose texts and numbers come from the
// fuzz data: well-formed once unescaped; with the filter "*" the values read
// back as they went in.
#include "fuzz_media.h"

using namespace upnpav_fuzz;

namespace {

const char *const kExtensions[] = {".mp3", ".MP3", ".wma", ".m4a", ".wav", ".flac", ".aac", ".ogg", ".jpg", "", "."};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    FuzzFilter filter(data);
    PickedText ipaddr(data, kAddresses, false), port(data, kPorts, false), agent(data, kUserAgents);
    bool numbered = data.ConsumeBool();
    std::string path = media_path(data, kExtensions, sizeof kExtensions / sizeof *kExtensions);
    FieldText id = field_text(data), parent = field_text(data), ref = field_text(data), title = field_text(data, 512),
              album = field_text(data), genre = field_text(data), desc = field_text(data),
              publisher = field_text(data), date = field_text(data), album_artist = field_text(data),
              artist = field_text(data), duration = duration_text(data), composer = field_text(data),
              art_uri = field_text(data);
    uint64_t file_size = data.ConsumeIntegral<uint64_t>();
    uint32_t track = data.ConsumeIntegral<uint32_t>();
    uint32_t art_kind = data.ConsumeIntegralInRange<uint32_t>(0, 3);

    auto *item = static_cast<upnp_audio_item *>(slab_dcalloc(1, sizeof(upnp_audio_item), "fuzz", __LINE__));
    if (item == nullptr) return 0;
    item->upnp_class = upnpav_fuzz::dup("object.item.audioItem.musicTrack");
    item->id = id.dup();
    item->parent_id = parent.dup();
    item->ref_id = ref.dup();
    item->path = upnpav_fuzz::dup(path);
    item->size = file_size;
    item->title = title.dup();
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
    const char *title_field = item->title;
    const char *album_field = item->album;
    const char *genre_field = item->genre;
    const bool have_all = item->id != nullptr && item->parent_id != nullptr && item->path != nullptr;

    char *element = libupnpav_xml_create_audio_item_tag(item, ipaddr.get(), port.get(), filter.get(), agent.get(),
                                                        numbered ? 1 : 0, null_log());
    const bool plain_mp3 = path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0;
    if (element == nullptr) {
        FUZZ_CHECK(scope.refusing() || !have_all || !plain_mp3);
    } else {
        std::string text(element);
        release(element);
        ParsedElement parsed(text);
        std::string shown = title_field != nullptr && *title_field != '\0' ? title.text : file_name_of(path);
        check_item_frame(parsed, id, parent, shown);
        if (filter.all() && !scope.refusing()) {
            if (album_field != nullptr && *album_field != '\0') FUZZ_CHECK_PARSES_BACK(parsed.text("album"), album.text, false);
            if (genre_field != nullptr && *genre_field != '\0') FUZZ_CHECK_PARSES_BACK(parsed.text("genre"), genre.text, false);
        }
    }
    libupnpav_free_upnp_audio_item(item);
    return 0;
}
