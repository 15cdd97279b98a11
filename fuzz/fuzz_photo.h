// The three photo writers share one record and one target body: texts and
// numbers from the fuzz data; well-formed once unescaped; with the filter "*"
// the values read back as they went in.
#ifndef UPNPAV_FUZZ_PHOTO_H
#define UPNPAV_FUZZ_PHOTO_H

#include "fuzz_media.h"

#include <algorithm>

namespace upnpav_fuzz {

using PhotoWriter = char *(*)(upnp_image_item *, const char *, const char *, const upnpav_filter_values *,
                              const char *, clog2file *);

// `id_trim`: the leading characters of the ids that the writer drops.
inline int fuzz_photo_writer(const uint8_t *bytes, size_t size, PhotoWriter writer, size_t id_trim) {
    // An ending other than ".jpg" is a case of its own: has_extension(".jpg") feeds the flag
    // passed to check_item_element below.
    static const char *const kExtensions[] = {".jpg", ".JPEG", ".png", ".gif", ".bmp", ".tif", ".mp3", "", "."};
    FuzzedDataProvider data(bytes, size);
    InputScope scope(data);
    FuzzFilter filter(data);
    PickedText ipaddr(data, kAddresses, false), port(data, kPorts, false), agent(data, kUserAgents);
    MediaHead head(data, kExtensions);
    // The fields draw on the same data one after another, so moving a declaration changes what an
    // existing input means.
    FieldText long_desc = field_text(data, 256), desc = field_text(data), publisher = field_text(data),
              date = field_text(data, 32);
    uint64_t file_size = data.ConsumeIntegral<uint64_t>();
    // The inner draw picks a shift first, so small sizes come up as readily as huge ones: a shift
    // of 4 gives 0 to 16, a shift of 31 gives 0 to 2147483648. The unsigned 1 keeps the shift by
    // 31 defined.
    uint32_t width = data.ConsumeIntegralInRange<uint32_t>(0, 1u << data.ConsumeIntegralInRange<int>(0, 31));
    uint32_t height = data.ConsumeIntegralInRange<uint32_t>(0, 1u << data.ConsumeIntegralInRange<int>(0, 31));

    auto *item = static_cast<upnp_image_item *>(slab_dcalloc(1, sizeof(upnp_image_item), "fuzz", __LINE__));
    if (item == nullptr) return 0;
    head.fill(item, file_size);
    // The item gets its texts through dup(), while the originals stay in the FieldText objects for
    // the comparisons after the write.
    item->long_description = long_desc.dup();
    item->description = desc.dup();
    item->publisher = publisher.dup();
    item->date = date.dup();
    item->width = width;
    item->height = height;
    const std::string shown = head.shown_title(item->title);
    // An id exactly as long as the trim still counts: with id_trim 2, "64" passes and leaves an
    // empty text, "7" does not.
    const bool have_all = MediaHead::complete(item) && head.id.text.size() >= id_trim &&
                          head.parent.text.size() >= id_trim;

    char *element = writer(item, ipaddr.get(), port.get(), filter.get(), agent.get(), null_log());
    // An element shows the ids less the leading characters dropped, so they had them.
    if (element != nullptr) FUZZ_CHECK(head.id.text.size() >= id_trim && head.parent.text.size() >= id_trim);
    // This also runs when the writer gave nothing, and substr throws on a start past the end. The
    // min prevents that: id_trim 3 on "ab" starts at 2 and gives "".
    const FieldText shown_id{head.id.text.substr(std::min(id_trim, head.id.text.size())), true},
        shown_parent{head.parent.text.substr(std::min(id_trim, head.parent.text.size())), true};
    check_item_element(element, scope.refusing() || !have_all || !head.has_extension(".jpg"), shown_id, shown_parent,
                       shown, [&](const ParsedElement &parsed) {
                           // A narrower filter may leave a property out, and a refused allocation
                           // may lose one, so neither case compares values.
                           if (!filter.all() || scope.refusing()) return;
                           if (!long_desc.text.empty() && long_desc.present)
                               FUZZ_CHECK_PARSES_BACK(parsed.text("longDescription"), long_desc.text, false);
                           if (!desc.text.empty() && desc.present)
                               FUZZ_CHECK_PARSES_BACK(parsed.text("description"), desc.text, false);
                           if (!publisher.text.empty() && publisher.present)
                               FUZZ_CHECK_PARSES_BACK(parsed.text("publisher"), publisher.text, false);
                       });
    libupnpav_free_upnp_image_item(item);
    return 0;
}

}  // namespace upnpav_fuzz

#endif
