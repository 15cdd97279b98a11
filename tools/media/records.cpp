/*
 * Turns a MediaObject into one of the library's C records, the record into element text, and the
 * text into part of a Result. make_entry picks the record by the object's kind, write_element
 * picks the writer by the record's object_type, and append_element adjusts the finished text for
 * the client before appending it. Texts travel as blocks from the library's allocator, so each
 * step that replaces one also releases the old one. add_object_inputs and writer_inputs run beside
 * this path: they serialize the values that shape the output, so that equal keys stand for equal
 * elements.
 */
#include "records.h"

#include <cstring>

namespace media {

// The extern declaration in records.h gives this constant external linkage. Without that include a
// namespace-level const would be local to this source file.
const char kMediaModule[] = "upnpav-media";

namespace {

// An empty text becomes a null field, so a missing tag reaches the writers as null and not as an
// empty string.
char *dup_or_null(const std::string &text) { return text.empty() ? nullptr : dup_text(text); }

// The block comes back zeroed and no constructor runs, so T must be a plain C struct. Fields that
// the callers leave alone stay zero or null.
template <typename T>
T *new_record() {
    return static_cast<T *>(slab_dcalloc(1, sizeof(T), kMediaModule, __LINE__));
}

char *duration_text(long seconds) {
    // Zero is a real duration and is formatted; only a negative value means that none is known.
    if (seconds < 0) return nullptr;  // the writers fill in their default
    return dup_text(convert_to_upnpav_duration_format(static_cast<uint32_t>(seconds)));
}

// The header the three media records share.
template <typename Record>
Record *media_record(UPNPAV_RESPONSE_ENTRY *entry, int type, const MediaObject &o) {
    Record *r = new_record<Record>();
    if (r == nullptr) return nullptr;
    // The record is attached to the entry before its texts are filled in, so it has an owner from
    // here on. Type and object are set together because write_element casts the object by this
    // type.
    entry->object_type = type;
    entry->object = r;
    r->parent_id = dup_text(o.parent_id);
    r->id = dup_text(o.id);
    r->ref_id = dup_or_null(o.ref_id);
    r->path = dup_text(o.path);
    r->size = o.size;
    return r;
}

}  // namespace

// The copy goes through c_str(), so it ends at the first NUL byte if the text holds one.
char *dup_text(const std::string &text) { return slab_dstrdup(text.c_str(), kMediaModule, __LINE__); }

// Each case returns the entry even when its record could not be allocated; the object pointer is
// then still null from the zeroed allocation, and callers have to check it as well as the entry.
Entry make_entry(const MediaObject &o) {
    Entry entry(new_record<UPNPAV_RESPONSE_ENTRY>());
    if (!entry) return entry;
    switch (o.kind) {
    case Kind::Folder: {
        upnp_container *c = new_record<upnp_container>();
        if (c == nullptr) break;
        entry->object_type = UPNPAV_OBJECT_CONTAINER;
        entry->object = c;
        c->parent_id = dup_text(o.parent_id);
        c->id = dup_text(o.id);
        c->upnp_class = dup_text(o.upnp_class());
        c->title = dup_text(o.title());
        c->child_count = o.child_count;
        break;
    }
    // A playlist goes out as a plain item: its record gets no path, size or duration, unlike the
    // three media kinds that go through media_record.
    case Kind::Playlist: {
        upnp_item *i = new_record<upnp_item>();
        if (i == nullptr) break;
        entry->object_type = UPNPAV_OBJECT_ITEM;
        entry->object = i;
        i->upnp_class = dup_text(o.upnp_class());
        i->parent_id = dup_text(o.parent_id);
        i->id = dup_text(o.id);
        i->title = dup_text(o.title());
        break;
    }
    case Kind::Audio: {
        upnp_audio_item *a = media_record<upnp_audio_item>(entry.get(), UPNPAV_OBJECT_AUDIO, o);
        if (a == nullptr) break;
        const MediaInfo &m = o.info;
        // Media titles come straight from the tags and may be null, whereas folders and playlists
        // use o.title().
        a->title = dup_or_null(m.title);
        a->album = dup_or_null(m.album);
        a->genre = dup_or_null(m.genre);
        a->track_number = m.track;
        a->description = dup_or_null(m.comment);
        a->publisher = dup_or_null(m.publisher);
        a->date = dup_or_null(m.date);
        a->album_artist = dup_or_null(m.album_artist);
        a->artist = dup_or_null(m.artist);
        a->duration = duration_text(m.duration_seconds);
        a->composer = dup_or_null(m.composer);
        // The folder's cover is a JPEG, served under the same URL form.
        a->album_art_kind = m.album_art_kind == kFolderArt ? 1 : m.album_art_kind;
        break;
    }
    case Kind::Video: {
        upnp_video_item *v = media_record<upnp_video_item>(entry.get(), UPNPAV_OBJECT_VIDEO, o);
        if (v == nullptr) break;
        v->title = dup_or_null(o.info.title);
        v->duration = duration_text(o.info.duration_seconds);
        break;
    }
    case Kind::Image: {
        upnp_image_item *p = media_record<upnp_image_item>(entry.get(), UPNPAV_OBJECT_IMAGE, o);
        if (p == nullptr) break;
        p->width = o.info.width;
        p->height = o.info.height;
        break;
    }
    }
    return entry;
}

namespace {

// The res URL the library wrote into an element, unescaped as it stands in
// the text ("" for none).
std::string res_url(const std::string &element) {
    size_t res = element.find("&lt;res ");
    if (res == std::string::npos) return std::string();
    size_t start = element.find("&gt;", res);
    size_t end = element.find("&lt;/res&gt;", res);
    if (start == std::string::npos || end == std::string::npos || start > end) return std::string();
    return element.substr(start + 4, end - start - 4);
}

// Accepts one to eight ASCII letters or digits, which need no escaping in a URL or in markup:
// "mkv" passes, while "" and "a&b" do not.
bool plain_extension(const std::string &ext) {
    if (ext.empty() || ext.size() > 8) return false;
    for (char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A video's thumbnail, announced as a track's embedded picture is: the
// album-art URL form with the video's extension as the kind and the video's
// path with .jpg, its host and escaped path as the library wrote them in
// the res.  `url` is that res's URL.  The element unchanged when no line
// can be made.
char *with_thumbnail(char *element, const std::string &url, const char *path) {
    const char *slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    const char *dot = path != nullptr ? std::strrchr(path, '.') : nullptr;
    // The dot has to come after the last slash, or it belongs to a directory: "/a.b/film" has no
    // extension and gets no thumbnail.
    if (dot == nullptr || (slash != nullptr && dot < slash) || !plain_extension(dot + 1)) return element;
    const std::string scheme = "http://";
    size_t host_end = url.compare(0, scheme.size(), scheme) == 0 ? url.find('/', scheme.size()) : std::string::npos;
    size_t dlna = host_end == std::string::npos ? std::string::npos : url.find("/DLNA-", host_end);
    size_t file = dlna == std::string::npos ? std::string::npos : url.find('/', dlna + 1);
    size_t stem = file == std::string::npos ? std::string::npos : url.rfind('.');
    // The last dot must lie in the final path segment. A dot in the host, in the DLNA segment or
    // in a directory name would cut the path in the wrong place.
    if (stem == std::string::npos || stem < file || url.find('/', stem) != std::string::npos) return element;
    char *prefix = nullptr;
    libupnpav_create_url_prefix_extractalbumart(dot + 1, DLNA_PROFILE_JPEG_TN, 1, &prefix);
    if (prefix == nullptr) return element;
    std::string line = " &lt;upnp:albumArtURI xmlns:dlna=&quot;urn:schemas-dlna-org:metadata-1-0/&quot; "
                       "dlna:profileID=&quot;";
    line += libupnpav_dlna_format_profile_id_to_string(DLNA_PROFILE_JPEG_TN);
    line += "&quot;&gt;" + url.substr(0, host_end) + prefix + url.substr(file, stem - file) + ".jpg" +
            "&lt;/upnp:albumArtURI&gt;";
    // The prefix has been copied into line by now, so it can go before the remaining early
    // returns.
    slab_cbcontext_free(prefix, kMediaModule, __LINE__);
    std::string text(element);
    const std::string after = "&lt;/upnp:class&gt;";
    size_t at = text.find(after);
    if (at == std::string::npos) return element;
    text.insert(at + after.size(), line);
    char *made = dup_text(text);
    // The old element is released only once its replacement exists; if the copy is refused, the
    // caller still gets the element without a thumbnail.
    if (made == nullptr) return element;
    slab_cbcontext_free(element, kMediaModule, __LINE__);
    return made;
}

}  // namespace

char *write_element(UPNPAV_RESPONSE_ENTRY *e, const upnpav_filter_values *filter, const AnswerSettings &s,
                    const upnpav_media_info *stream) {
    // A probe that did not recognize the container counts as no probe, so the writers without
    // stream info are used.
    if (stream != nullptr && stream->container == UPNPAV_CONTAINER_UNKNOWN) stream = nullptr;
    const char *ip = s.ip.c_str(), *port = s.port.c_str();
    int numbered = s.numbered_urls ? 1 : 0;
    switch (e->object_type) {
    case UPNPAV_OBJECT_CONTAINER:
        return libupnpav_xml_create_container_tag(static_cast<upnp_container *>(e->object), filter, s.log);
    case UPNPAV_OBJECT_ITEM:
        return libupnpav_xml_create_item_tag(static_cast<upnp_item *>(e->object));
    case UPNPAV_OBJECT_AUDIO:
        if (stream != nullptr)
            return libupnpav_xml_create_audio_item_tag_with_info(static_cast<upnp_audio_item *>(e->object), stream,
                                                                 ip, port, filter, s.user_agent, numbered, s.log);
        return libupnpav_xml_create_audio_item_tag(static_cast<upnp_audio_item *>(e->object), ip, port,
                                                   filter, s.user_agent, numbered, s.log);
    case UPNPAV_OBJECT_VIDEO: {
        upnp_video_item *v = static_cast<upnp_video_item *>(e->object);
        // The filter is a parameter because a video may be written twice: once with the client's
        // filter, and once with a filter for res alone to learn the URL.
        auto write = [&](const upnpav_filter_values *f) {
            if (stream != nullptr)
                return libupnpav_xml_create_video_item_tag_with_info(v, stream, ip, port, f, s.user_agent,
                                                                     s.client_info, numbered, s.log);
            return libupnpav_xml_create_video_item_tag(v, ip, port, f, s.user_agent, s.client_info, numbered,
                                                       s.log);
        };
        char *element = write(filter);
        // Without a filter no thumbnail line is added here; with one, the filter must ask for the
        // album art.
        if (element == nullptr || !s.video_thumbnails || filter == nullptr || !filter->upnp_album_art_uri)
            return element;
        std::string url = res_url(element);
        if (url.empty()) {
            // The client asked for the picture but not the res: the URL
            // comes from a res written for it alone.
            upnpav_filter_values *res_only = upnpav_read_filter_values("res");
            char *with_res = res_only != nullptr ? write(res_only) : nullptr;
            if (with_res != nullptr) url = res_url(with_res);
            // url is a std::string with its own copy, so the helper element and its filter can be
            // released here.
            slab_cbcontext_free(with_res, kMediaModule, __LINE__);
            upnpav_filter_values_free(res_only);
        }
        return url.empty() ? element : with_thumbnail(element, url, v->path);
    }
    case UPNPAV_OBJECT_IMAGE:
        return libupnpav_xml_create_image_item_tag_msrv4(static_cast<upnp_image_item *>(e->object), ip,
                                                         port, filter, s.user_agent, s.log);
    default: return nullptr;
    }
}

// MPEG_TS_SD_EU and MPEG_TS_SD_EU_T give the type, MPEG_TS_SD_EU_ISO gives null. The size check
// comes first because compare throws when its start lies past the end of the name, as size() - 4
// would for a shorter one.
const char *profile_mime(uint32_t profile_id) {
    std::string name = libupnpav_dlna_profile_name(profile_id);
    bool ts = name.rfind("MPEG_TS_", 0) == 0 || name.rfind("AVC_TS_", 0) == 0;
    bool iso = name.size() >= 4 && name.compare(name.size() - 4, 4, "_ISO") == 0;
    return ts && !iso ? "video/vnd.dlna.mpeg-tts" : nullptr;
}

std::string lower_extension(const std::string &name) {
    // Searching for dot and slash together finds whichever comes last: "Film.MKV" gives "mkv",
    // while "a.b/film" stops at the slash and gives "".
    size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return std::string();
    std::string ext = name.substr(dot + 1);
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

void append_element(std::string *result, const char *element, const MediaObject &o, const AnswerSettings &s,
                    const CaptionWants &captions) {
    const std::string *wanted = nullptr;
    if (s.mime_overrides != nullptr && o.kind != Kind::Folder) {
        std::string ext = lower_extension(o.name);
        // Keys are compared with a lower-cased extension, so they match only if they are lower
        // case themselves. The scan does not stop at a match: a later pair with the same key would
        // win.
        for (const auto &m : *s.mime_overrides)
            if (m.first == ext) wanted = &m.second;
    }
    bool with_captions = o.kind == Kind::Video && !o.captions.empty() && (captions.res || captions.sec);
    // With nothing to change, the element is appended as it is, without the working copy made
    // below.
    if (wanted == nullptr && !s.no_dlna && !with_captions) {
        *result += element;
        return;
    }
    // The writers type the file themselves, by its name: the type they
    // wrote is the one the library's lookup gives, and only the res of the
    // file itself carries it (album art and thumbnails are pictures).
    std::string text(element);
    if (s.no_dlna) {
        // http-get:*:MIME:FOURTH up to the attribute's quote (escaped as
        // element text, or not): the fourth field becomes "*".
        const std::string key = "http-get:*:";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t colon = text.find(':', at + key.size());
            size_t quote = text.find_first_of("\"&", at + key.size());
            // If the quote comes before the next colon, the value has no fourth field and is left
            // alone. Otherwise http-get:*:video/mp4:DLNA.ORG_OP=01 becomes http-get:*:video/mp4:*.
            if (colon == std::string::npos || quote == std::string::npos || colon > quote) continue;
            text.replace(colon + 1, quote - colon - 1, "*");
        }
    }
    char *mime = nullptr, *upnp_class = nullptr;
    std::string ours;
    if (wanted != nullptr && libupnpav_get_mimetype_by_filename(o.name.c_str(), &mime, &upnp_class, 0) == 0 &&
        mime != nullptr)
        ours = mime;
    slab_cbcontext_free(mime, kMediaModule, __LINE__);
    slab_cbcontext_free(upnp_class, kMediaModule, __LINE__);
    if (!ours.empty() && ours != *wanted) {
        // The colon after the type makes it match as a whole, so video/mp4 is not found inside
        // video/mp4v-es. The search resumes behind the inserted text, so a new type that contains
        // the old one is not replaced again.
        const std::string from = "http-get:*:" + ours + ":", to = "http-get:*:" + *wanted + ":";
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    // Last: the caption res keep their own types and their "*".
    if (with_captions) add_caption_elements(&text, o, s, captions);
    *result += text;
}

namespace {

// Fixed-width numbers and texts with their length first, so that no two
// lists of fields make the same key; a key never leaves the process.
template <typename Number>
void add_number(std::string *key, Number n) {
    key->append(reinterpret_cast<const char *>(&n), sizeof n);
}
// The length keeps neighbours apart: "ab" then "c" and "a" then "bc" would otherwise both read
// "abc".
void add(std::string *key, const std::string &text) {
    add_number(key, text.size());
    *key += text;
}
// Null is written as the largest size_t, a length no real string has, so it differs from an empty
// text, whose length is 0.
void add(std::string *key, const char *text) {
    if (text == nullptr)
        add_number(key, static_cast<size_t>(-1));
    else
        add(key, std::string(text));
}

}  // namespace

void add_object_inputs(const MediaObject &o, std::string *k) {
    add_number(k, static_cast<int>(o.kind));
    for (const std::string *t : {&o.id, &o.parent_id, &o.name, &o.path, &o.ref_id}) add(k, *t);
    add(k, o.upnp_class());
    add_number(k, o.size);
    // The modification time goes into no record, but having it in the key means a file that was
    // changed gets a new key.
    add_number(k, o.mtime);
    add_number(k, o.child_count);
    const MediaInfo &m = o.info;
    for (const std::string *t : {&m.title, &m.artist, &m.album, &m.album_artist, &m.genre, &m.composer,
                                 &m.publisher, &m.comment, &m.date})
        add(k, *t);
    add_number(k, m.track);
    add_number(k, m.duration_seconds);
    add_number(k, m.album_art_kind);
    add_number(k, m.width);
    add_number(k, m.height);
    // A packed record: its bytes are its fields, with no padding between.
    k->append(reinterpret_cast<const char *>(&m.stream), sizeof m.stream);
    // The count marks where the captions end, so whatever a caller appends next cannot be read as
    // one more caption.
    add_number(k, o.captions.size());
    for (const std::string &c : o.captions) add(k, c);
}

std::string writer_inputs(const AnswerSettings &s, const std::string *filter) {
    std::string k;
    // An absent Filter and an empty one give different keys, through the null overload of add.
    add(&k, filter != nullptr ? filter->c_str() : nullptr);
    add(&k, s.ip);
    add(&k, s.port);
    add(&k, s.user_agent);
    add(&k, s.client_info);
    add_number(&k, s.numbered_urls ? 1 : 0);
    add_number(&k, s.stream_info ? 1 : 0);
    add_number(&k, s.video_thumbnails ? 1 : 0);
    // What append_element changes in the text the writers gave.
    add_number(&k, s.no_dlna ? 1 : 0);
    // Three flags share one number, one bit each: caption_res with sec_namespace gives 5,
    // caption_samsung alone gives 2.
    add_number(&k, (s.caption_res ? 1 : 0) | (s.caption_samsung ? 2 : 0) | (s.sec_namespace ? 4 : 0));
    // No override table and an empty one stay distinct here: the first writes the largest size_t,
    // the second writes 0.
    if (s.mime_overrides == nullptr) {
        add_number(&k, static_cast<size_t>(-1));
    } else {
        add_number(&k, s.mime_overrides->size());
        for (const auto &m : *s.mime_overrides) {
            add(&k, m.first);
            add(&k, m.second);
        }
    }
    return k;
}

}  // namespace media
