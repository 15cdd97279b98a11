// Shared pieces of the media writer targets: the server's own values (its
// address and port), the client's (user agent, client description) and the
// record texts, which come from file tags and names and so from anyone.
#ifndef UPNPAV_FUZZ_MEDIA_H
#define UPNPAV_FUZZ_MEDIA_H

#include "fuzz_support.h"

namespace upnpav_fuzz {

// A text that is one of a few typical values, the fuzz data's own, or NULL.
class PickedText {
public:
    template <size_t N>
    PickedText(FuzzedDataProvider &data, const char *const (&typical)[N], bool fuzzed = true) {
        uint8_t how = data.ConsumeIntegral<uint8_t>();
        if (how < 16) return;  // NULL
        if (fuzzed && how >= 200) {
            own_ = up_to_nul(data.ConsumeRandomLengthString(128));
            text_ = own_.c_str();
        } else {
            text_ = typical[how % N];
        }
    }
    const char *get() const { return text_; }

private:
    std::string own_;
    const char *text_ = nullptr;
};

const char *const kAddresses[] = {"192.168.1.2", "10.0.0.1", "fe80::1", "::1", "not-an-address"};
const char *const kPorts[] = {"49152", "80", "8200"};
const char *const kUserAgents[] = {"LGE_DLNA_SDK/1.5", "Xbox/2.0 (XboxOne)", "SEC_HHP_[TV] Samsung", ""};
const char *const kClientInfos[] = {"cn=\"Sony Corporation\"; mn=\"X\"; mv=\"1.5\";", "mv=\"2.0\"", "PS3", ""};

// A stored file's path: a fuzzed name with a typical extension, sometimes
// with backslashes for separators.
inline std::string media_path(FuzzedDataProvider &data, const char *const *extensions, size_t count) {
    std::string name = up_to_nul(data.ConsumeRandomLengthString(96));
    std::string ext = extensions[data.ConsumeIntegralInRange<size_t>(0, count - 1)];
    return (data.ConsumeBool() ? "\\media\\" : "/media/") + name + ext;
}

// The file name a writer shows for a title that is NULL or empty: its
// backslashes separate unless the path begins with a slash.
inline std::string file_name_of(const std::string &path) {
    std::string p = path;
    for (char &c : p)
        if (c == '\\' && path[0] != '/') c = '/';
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A duration as the server formats it ("H:MM:SS.mmm" or a part of it): the
// resource builder writes it unescaped, as it does the server's protocol
// and class names.
inline FieldText duration_text(FuzzedDataProvider &data) {
    FieldText f = field_text(data, 16);
    for (char &c : f.text) c = "0123456789:."[static_cast<unsigned char>(c) % 12];
    return f;
}

// The frame every item element shares: its id and parent id, and its title.
inline void check_item_frame(const ParsedElement &parsed, const FieldText &id, const FieldText &parent,
                             const std::string &title) {
    FUZZ_CHECK(parsed.find("item") != nullptr);
    FUZZ_CHECK_PARSES_BACK(parsed.attr("item", "id"), id.text, true);
    FUZZ_CHECK_PARSES_BACK(parsed.attr("item", "parentID"), parent.text, true);
    FUZZ_CHECK_PARSES_BACK(parsed.text("title"), title, false);
}

// What an item writer hands back: NULL only when `may_fail`; else an element
// with the item frame, which `more` checks further.
template <typename More>
void check_item_element(char *element, bool may_fail, const FieldText &id, const FieldText &parent,
                        const std::string &title, More more) {
    if (element == nullptr) {
        FUZZ_CHECKF(may_fail, "%s", "no element where one was due");
        return;
    }
    std::string text(element);
    release(element);
    ParsedElement parsed(text);
    check_item_frame(parsed, id, parent, title);
    more(parsed);
}
inline void check_item_element(char *element, bool may_fail, const FieldText &id, const FieldText &parent,
                               const std::string &title) {
    check_item_element(element, may_fail, id, parent, title, [](const ParsedElement &) {});
}

// The head of a stored file's record, in the order the targets consume it:
// the path (a fuzzed name with one of `extensions`), the ids and the title.
struct MediaHead {
    std::string path;
    FieldText id, parent, ref, title;

    template <size_t N>
    MediaHead(FuzzedDataProvider &data, const char *const (&extensions)[N])
        : path(media_path(data, extensions, N)),
          id(field_text(data)),
          parent(field_text(data)),
          ref(field_text(data)),
          title(field_text(data, 512)) {}

    template <typename Record>
    void fill(Record *item, uint64_t size) const {
        item->id = id.dup();
        item->parent_id = parent.dup();
        item->ref_id = ref.dup();
        item->path = upnpav_fuzz::dup(path);
        item->size = size;
        item->title = title.dup();
    }
    // Whether the record has every field a writer needs.
    template <typename Record>
    static bool complete(const Record *item) {
        return item->id != nullptr && item->parent_id != nullptr && item->path != nullptr;
    }
    // The title shown for the record as filled: the file name when it has none.
    std::string shown_title(const char *title_field) const {
        return title_field != nullptr && *title_field != '\0' ? title.text : file_name_of(path);
    }
    bool has_extension(const std::string &ext) const {
        return path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
    }
};

}  // namespace upnpav_fuzz

#endif
