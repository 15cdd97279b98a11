// The three photo writers share one record and one target body: texts and
// numbers from the fuzz data; well-formed once unescaped; with the filter "*"
// the values read back as they went in.
#ifndef UPNPAV_FUZZ_PHOTO_H
#define UPNPAV_FUZZ_PHOTO_H

#include "fuzz_media.h"

namespace upnpav_fuzz {

using PhotoWriter = char *(*)(upnp_image_item *, const char *, const char *, const upnpav_filter_values *,
                              const char *, clog2file *);

// `id_trim`: the leading characters of the ids that the writer drops.
inline int fuzz_photo_writer(const uint8_t *bytes, size_t size, PhotoWriter writer, size_t id_trim) {
    static const char *const kExtensions[] = {".jpg", ".JPEG", ".png", ".gif", ".bmp", ".tif", ".mp3", "", "."};
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    FuzzFilter filter(data);
    PickedText ipaddr(data, kAddresses, false), port(data, kPorts, false), agent(data, kUserAgents);
    std::string path = media_path(data, kExtensions, sizeof kExtensions / sizeof *kExtensions);
    FieldText id = field_text(data), parent = field_text(data), ref = field_text(data), title = field_text(data, 512),
              long_desc = field_text(data, 256), desc = field_text(data), publisher = field_text(data),
              date = field_text(data, 32);
    uint64_t file_size = data.ConsumeIntegral<uint64_t>();
    uint32_t width = data.ConsumeIntegralInRange<uint32_t>(0, 1u << data.ConsumeIntegralInRange<int>(0, 31));
    uint32_t height = data.ConsumeIntegralInRange<uint32_t>(0, 1u << data.ConsumeIntegralInRange<int>(0, 31));

    auto *item = static_cast<upnp_image_item *>(slab_dcalloc(1, sizeof(upnp_image_item), "fuzz", __LINE__));
    if (item == nullptr) return 0;
    item->id = id.dup();
    item->parent_id = parent.dup();
    item->ref_id = ref.dup();
    item->path = upnpav_fuzz::dup(path);
    item->size = file_size;
    item->title = title.dup();
    item->long_description = long_desc.dup();
    item->description = desc.dup();
    item->publisher = publisher.dup();
    item->date = date.dup();
    item->width = width;
    item->height = height;
    const char *title_field = item->title;
    const bool have_all = item->id != nullptr && item->parent_id != nullptr && item->path != nullptr &&
                          id.text.size() >= id_trim && parent.text.size() >= id_trim;

    char *element = writer(item, ipaddr.get(), port.get(), filter.get(), agent.get(), null_log());
    const bool plain_jpeg = path.size() > 4 && path.compare(path.size() - 4, 4, ".jpg") == 0;
    if (element == nullptr) {
        FUZZ_CHECK(scope.refusing() || !have_all || !plain_jpeg);
    } else {
        std::string text(element);
        release(element);
        ParsedElement parsed(text);
        FieldText shown_id{id.text.substr(id_trim), true}, shown_parent{parent.text.substr(id_trim), true};
        check_item_frame(parsed, shown_id, shown_parent,
                         title_field != nullptr && *title_field != '\0' ? title.text : file_name_of(path));
        if (filter.all() && !scope.refusing()) {
            if (!long_desc.text.empty() && long_desc.present)
                FUZZ_CHECK_PARSES_BACK(parsed.text("longDescription"), long_desc.text, false);
            if (!desc.text.empty() && desc.present) FUZZ_CHECK_PARSES_BACK(parsed.text("description"), desc.text, false);
            if (!publisher.text.empty() && publisher.present)
                FUZZ_CHECK_PARSES_BACK(parsed.text("publisher"), publisher.text, false);
        }
    }
    libupnpav_free_upnp_image_item(item);
    return 0;
}

}  // namespace upnpav_fuzz

#endif
