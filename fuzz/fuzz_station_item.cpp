// The radio station writer on records whose texts come from the fuzz data,
// streamed directly or relayed through the server: well-formed once
// unescaped, and the values read back as they went in.
#include "fuzz_media.h"

using namespace upnpav_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    PickedText ipaddr(data, kAddresses, false), port(data, kPorts, false), agent(data, kUserAgents);
    FieldText id = field_text(data), parent = field_text(data), title = field_text(data, 256),
              artist = field_text(data), duration = duration_text(data), url = field_text(data, 256);

    upnp_audio_item item;
    std::memset(&item, 0, sizeof item);
    item.id = id.dup();
    item.parent_id = parent.dup();
    item.title = title.dup();
    item.artist = artist.dup();
    item.duration = duration.dup();
    item.path = url.dup();
    const char *title_field = item.title;
    const char *artist_field = item.artist;
    const bool have_all = item.id != nullptr && item.parent_id != nullptr && item.path != nullptr;

    char *element = libupnpav_xml_create_stations_item_tag(&item, ipaddr.get(), port.get(), agent.get(), null_log());
    check_item_element(element, scope.refusing() || !have_all || ipaddr.get() != nullptr, id, parent,
                       title_field != nullptr ? title.text : "unknown", [&](const ParsedElement &parsed) {
                           if (artist_field != nullptr && *artist_field != '\0' && !scope.refusing())
                               FUZZ_CHECK_PARSES_BACK(parsed.text("actor"), artist.text, false);
                           if (ipaddr.get() == nullptr && parsed.find("res") != nullptr)
                               FUZZ_CHECK_PARSES_BACK(parsed.text("res"), url.text, false);  // the station's own URL
                       });
    for (char *t : {item.id, item.parent_id, item.title, item.artist, item.duration, item.path}) release(t);
    return 0;
}
