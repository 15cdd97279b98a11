/*
 * Matches caption files to videos by name and adds them to the escaped XML that describes a video.
 * One constant table of extensions decides what counts as a caption, its MIME type and its place
 * in the order, so the name checks, the sort and the element writer agree. add_caption_elements
 * takes each path through caption_format and caption_url, then splices the results into text
 * already written. It keeps the order of the object's list, so any sorting has to come before it.
 */
#include "captions.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include <libupnpav.h>

#include "object_source.h"
#include "records.h"

namespace media {

const char kCaptionSegment[] = "CAPTION";

namespace {

// ext stays lower-case: caption_format hands it out and caption_mime compares it exactly. A lower
// rank sorts first.
struct Format {
    const char *ext, *mime;
    int rank;
};
// The types the clients that read captions take (text/srt is what LG,
// Kodi and BubbleUPnP look for; Samsung's own sets serve SAMI as
// smi/caption).
const Format kFormats[] = {
    {"srt", "text/srt", 0},     {"smi", "smi/caption", 1}, {"ass", "text/x-ass", 2},
    {"ssa", "text/x-ssa", 3},   {"vtt", "text/vtt", 4},    {"sub", "text/x-microdvd", 5},
};

const Format *format_of(const std::string &name) {
    // Searching for a slash as well keeps a dot in a folder name from passing as an extension:
    // "/a.b/c" stops at the last slash and has no format.
    size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.' || dot == 0) return nullptr;
    const char *ext = name.c_str() + dot + 1;
    for (const Format &f : kFormats)
        if (strcasecmp(ext, f.ext) == 0) return &f;
    return nullptr;
}

std::string stem(const std::string &name) {
    size_t dot = name.find_last_of('.');
    // A leading dot is part of the name, so ".hidden" stays whole.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool same_ascii_case(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Checks the half-open range from..to; an empty range passes, so language_tag tests the lengths
// itself.
bool letters(const std::string &s, size_t from, size_t to, bool digits) {
    for (size_t i = from; i < to; ++i) {
        char c = s[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (digits && c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// "en", "eng", "pt-BR", "zh_Hans": two or three letters, then perhaps a
// region or script.
bool language_tag(const std::string &tag) {
    size_t sep = tag.find_first_of("-_");
    size_t lang = sep == std::string::npos ? tag.size() : sep;
    if (lang < 2 || lang > 3 || !letters(tag, 0, lang, false)) return false;
    if (sep == std::string::npos) return true;
    // "zh_Hans" has its separator at 2, which leaves 7 - 2 - 1 = 4 characters. Digits are allowed
    // in this part, so "es-419" passes too.
    size_t rest = tag.size() - sep - 1;
    return rest >= 2 && rest <= 4 && letters(tag, sep + 1, tag.size(), true);
}

bool unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// The Result is escaped once and its values twice: a URL of unreserved
// bytes and escapes needs neither.
std::string sec_element(const std::string &type, const std::string &url) {
    return " &lt;sec:CaptionInfoEx sec:type=&quot;" + type + "&quot;&gt;" + url + "&lt;/sec:CaptionInfoEx&gt;";
}

std::string res_element(const std::string &mime, const std::string &url) {
    return " &lt;res protocolInfo=&quot;http-get:*:" + mime + ":*&quot;&gt;" + url + "&lt;/res&gt;";
}

}  // namespace

bool caption_format(const std::string &name, std::string *format) {
    const Format *f = format_of(name);
    if (f != nullptr && format != nullptr) *format = f->ext;
    return f != nullptr;
}

bool caption_belongs(const std::string &caption, const std::string &video) {
    if (format_of(caption) == nullptr) return false;
    std::string base = stem(caption), video_stem = stem(video);
    if (video_stem.empty() || same_ascii_case(base, video_stem)) return !video_stem.empty();
    // At least one character must follow the dot. For "Movie.en.srt" and "Movie.mkv" the base is
    // "Movie.en", 8 long against 5 + 1, with the dot at index 5, which leaves "en" for
    // language_tag.
    if (base.size() <= video_stem.size() + 1 || base[video_stem.size()] != '.') return false;
    return same_ascii_case(base.substr(0, video_stem.size()), video_stem) &&
           language_tag(base.substr(video_stem.size() + 1));
}

const char *caption_mime(const std::string &format) {
    for (const Format &f : kFormats)
        if (format == f.ext) return f.mime;
    return "text/plain";
}

void sort_captions(std::vector<std::string> *paths) {
    auto rank = [](const std::string &p) {
        const Format *f = format_of(p);
        // Names without a known format go last, behind every rank in the table.
        return f != nullptr ? f->rank : 99;
    };
    std::sort(paths->begin(), paths->end(), [&](const std::string &a, const std::string &b) {
        int ra = rank(a), rb = rank(b);
        if (ra != rb) return ra < rb;
        // "Movie.srt" before "Movie.en.srt": the untagged one is the default.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
}

std::string caption_url_path(const std::string &path) {
    static const char hexdigits[] = "0123456789ABCDEF";
    std::string out = std::string("/") + kCaptionSegment + "/DLNA-0-0";
    // Each byte grows to three characters at most, so this one reservation covers the loop.
    out.reserve(out.size() + path.size() * 3);
    for (unsigned char c : path) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            // Works on bytes, not characters: a space (0x20) becomes %20, and a UTF-8 "é" (C3 A9)
            // becomes %C3%A9. Slashes pass through, so the path keeps its shape.
            out += '%';
            out += hexdigits[c >> 4];
            out += hexdigits[c & 15];
        }
    }
    return out;
}

std::string caption_url(const std::string &ip, const std::string &port, const std::string &path) {
    return "http://" + ip + ":" + port + caption_url_path(path);
}

// Byte-order marks are tried first, because the UTF-16 ones are not valid UTF-8 and would end as
// unknown below. Plain ASCII and an empty head both come out as "utf-8".
std::string caption_charset(const std::string &head, bool whole) {
    auto starts = [&](const char *bom, size_t n) { return head.size() >= n && head.compare(0, n, bom, n) == 0; };
    if (starts("\xEF\xBB\xBF", 3)) return "utf-8";
    if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) return "utf-16";
    const unsigned char *p = reinterpret_cast<const unsigned char *>(head.data());
    size_t n = head.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            // Lead bytes C0 and C1 are left out since they could only start overlong forms; 80 to
            // BF cannot lead a sequence.
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return "";
        }
        if (i + len > n) return whole ? "" : "utf-8";  // cut by the end of what was read
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return "";
            // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and ED
        // A0 80 to the surrogate 0xD800.
        bool overlong_or_surrogate = len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF));
        if (overlong_or_surrogate || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return "";
        i += len;
    }
    return "utf-8";
}

bool filter_names_sec_caption(const std::string *filter) {
    if (filter == nullptr) return false;
    size_t start = 0;
    // With "<=" an empty filter still gets one pass, with an empty token. The last token sets end
    // to the size, so start moves past it and the loop ends.
    while (start <= filter->size()) {
        size_t end = filter->find(',', start);
        if (end == std::string::npos) end = filter->size();
        size_t a = start, b = end;
        while (a < b && ((*filter)[a] == ' ' || (*filter)[a] == '\t')) ++a;
        while (b > a && ((*filter)[b - 1] == ' ' || (*filter)[b - 1] == '\t')) --b;
        std::string token = filter->substr(a, b - a);
        if (token == "*" || strcasecmp(token.c_str(), "sec:CaptionInfoEx") == 0) return true;
        start = end + 1;
    }
    return false;
}

void add_caption_elements(std::string *element, const MediaObject &o, const AnswerSettings &s,
                          const CaptionWants &wants) {
    if (o.kind != Kind::Video || o.captions.empty() || !(wants.res || wants.sec)) return;
    static const char kResEnd[] = "&lt;/res&gt;";
    static const char kItemEnd[] = "&lt;/item&gt;";
    // The last closing tag is the one wanted, so new res elements follow those already written.
    // Without an item end the text is left untouched; without a res only the sec elements can be
    // added.
    size_t res_end = element->rfind(kResEnd);
    size_t item_end = element->rfind(kItemEnd);
    if (item_end == std::string::npos) return;
    std::string res, sec;
    for (const std::string &path : o.captions) {
        std::string format;
        if (!caption_format(path, &format)) continue;
        std::string url = caption_url(s.ip, s.port, path);
        if (wants.res && res_end != std::string::npos) res += res_element(caption_mime(format), url);
        if (wants.sec) sec += sec_element(format, url);
    }
    // The item's end first, so that the res's place stays where it was.
    if (!sec.empty()) {
        // Stepping back over spaces puts the new text right behind the previous element;
        // sec_element brings its own leading space, and the old ones stay before the closing tag.
        size_t at = item_end;
        while (at > 0 && (*element)[at - 1] == ' ') --at;
        element->insert(at, sec);
    }
    // sizeof counts the terminating null, so one is taken off to land just behind the closing tag.
    if (!res.empty()) element->insert(res_end + sizeof kResEnd - 1, res);
}

}  // namespace media
