// Shared pieces of the fuzz targets: a hard check that aborts with a message
// (libFuzzer keeps the input that caused it), and the scope every target runs
// each input in (leak check, allocation failures).
#ifndef UPNPAV_FUZZ_SUPPORT_H
#define UPNPAV_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libupnpav.h"
#include "libupnpav_xml/url_escape.h"
#include "support/xml_check.h"

#define FUZZ_CHECKF(cond, ...)                                                              \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                              \
            std::fputc('\n', stderr);                                                       \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)
#define FUZZ_CHECK(cond) FUZZ_CHECKF(cond, "%s", "")

namespace upnpav_fuzz {

// Scope of one input: every block made while handling it is released by its
// end (the URL escaper's buffer, kept for the library's life, is let go first).  Some inputs also make the allocator refuse every allocation after the
// first few, so the failure paths are fuzzed as well; refusing() tells.
class InputScope {
public:
    explicit InputScope(FuzzedDataProvider &data) {
        escape_urlpath_release();
        live_ = slab_live_blocks(nullptr);
        uint8_t plan = data.ConsumeIntegral<uint8_t>();
        if (plan >= 0xc0) {
            refusing_ = true;
            slab_fail_after(plan - 0xc0);
        }
    }
    ~InputScope() {
        slab_fail_after(-1);
        escape_urlpath_release();
        size_t now = slab_live_blocks(nullptr);
        FUZZ_CHECKF(now == live_, "%zu blocks leaked", now - live_);
    }
    InputScope(const InputScope &) = delete;
    InputScope &operator=(const InputScope &) = delete;

    bool refusing() const { return refusing_; }

private:
    size_t live_ = 0;
    bool refusing_ = false;
};

// A text as a C string carries it: up to its first NUL.
inline std::string up_to_nul(std::string text) {
    text.resize(std::strlen(text.c_str()));
    return text;
}
inline std::string remaining_text(FuzzedDataProvider &data) { return up_to_nul(data.ConsumeRemainingBytesAsString()); }

// A slab copy, as the media server fills its records.
inline char *dup(const std::string &text) { return slab_dstrdup(text.c_str(), "fuzz", __LINE__); }

// A record text from the fuzz data, up to its first NUL; `present` false when
// the data leaves the field NULL.
struct FieldText {
    std::string text;
    bool present;
    char *dup() const { return present ? upnpav_fuzz::dup(text) : nullptr; }
};
inline FieldText field_text(FuzzedDataProvider &data, size_t max_length = 64) {
    std::string text = data.ConsumeRandomLengthString(max_length);
    return FieldText{up_to_nul(text), data.ConsumeIntegral<uint8_t>() >= 16};
}

// The filter a writer gets: "*", the fuzz data's own text, or none at all.
class FuzzFilter {
public:
    explicit FuzzFilter(FuzzedDataProvider &data) {
        uint8_t how = data.ConsumeIntegral<uint8_t>();
        all_ = how < 128;
        std::string text = all_ ? "*" : data.ConsumeRandomLengthString(64);
        if (how < 224) values_ = upnpav_read_filter_values(text.c_str());
        all_ = all_ && values_ != nullptr;
    }
    ~FuzzFilter() { upnpav_filter_values_free(values_); }
    FuzzFilter(const FuzzFilter &) = delete;
    FuzzFilter &operator=(const FuzzFilter &) = delete;

    const upnpav_filter_values *get() const { return values_; }
    bool all() const { return all_; }  // "*": every property is written

private:
    upnpav_filter_values *values_ = nullptr;
    bool all_ = false;
};

inline void release(void *block) { slab_cbcontext_free(block, "fuzz", __LINE__); }

// A log that formats every message, as a real one does, and keeps none.
inline clog2file *null_log() {
    static clog2file *log = clog2file_init("/dev/null");
    return log;
}

// An element text as a client reads it: one level of escaping undone, then
// parsed (inside a DIDL-Lite document when it is a lone element).
class ParsedElement {
public:
    explicit ParsedElement(const std::string &element) {
        std::string errors = upnpav_test::xml_errors_once_unescaped(element);
        FUZZ_CHECKF(errors.empty(), "not well-formed: %s", errors.c_str());
        std::string xml = upnpav_test::didl_document(upnpav_test::unescape_once(element));
        doc_ = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "e.xml", "UTF-8", XML_PARSE_NONET);
        FUZZ_CHECK(doc_ != nullptr);
    }
    ~ParsedElement() { xmlFreeDoc(doc_); }
    ParsedElement(const ParsedElement &) = delete;
    ParsedElement &operator=(const ParsedElement &) = delete;

    // The first element of that local name, depth first; NULL when none.
    xmlNode *find(const char *name) const { return find_in(xmlDocGetRootElement(doc_), name); }
    // The text of the first such element; `found` false when there is none.
    std::string text(const char *name, bool *found = nullptr) const {
        xmlNode *n = find(name);
        if (found != nullptr) *found = n != nullptr;
        return n == nullptr ? std::string() : owned(xmlNodeGetContent(n));
    }
    // An attribute of the first element of that name.
    std::string attr(const char *element, const char *name, bool *found = nullptr) const {
        xmlNode *n = find(element);
        xmlChar *v = n == nullptr ? nullptr : xmlGetProp(n, reinterpret_cast<const xmlChar *>(name));
        if (found != nullptr) *found = v != nullptr;
        return v == nullptr ? std::string() : owned(v);
    }

private:
    static xmlNode *find_in(xmlNode *n, const char *name) {
        for (; n != nullptr; n = n->next) {
            if (n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0)
                return n;
            if (xmlNode *c = find_in(n->children, name)) return c;
        }
        return nullptr;
    }
    static std::string owned(xmlChar *v) {
        std::string s = v != nullptr ? reinterpret_cast<const char *>(v) : "";
        xmlFree(v);
        return s;
    }
    xmlDocPtr doc_ = nullptr;
};

// What a value becomes once written and parsed back, without the characters
// XML cannot carry (a writer puts U+FFFD in their place) and without U+FFFD
// itself: compare it with strip_replacement() of what was parsed.  In an
// attribute the parser turns TAB, CR and LF into blanks; in text it turns
// CR LF and a lone CR into LF.
inline std::string xml_model(const std::string &value, bool attribute) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(value.data());
    const unsigned char *end = p + value.size();
    while (p < end) {
        unsigned c = *p;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
        bool ok = n != 0 && static_cast<size_t>(end - p) >= n;
        for (size_t i = 1; ok && i < n; ++i) {
            ok = (p[i] & 0xc0) == 0x80;
            cp = cp << 6 | (p[i] & 0x3f);
        }
        if (ok) {
            static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= kMin[n] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff) && cp != 0xfffe &&
                 cp != 0xffff && cp != 0xfffd && (cp >= 0x20 || cp == '\t' || cp == '\n' || cp == '\r');
        }
        if (!ok) {
            ++p;  // dropped, as the replacement character is
            continue;
        }
        if (cp == '\r') {
            out.push_back(attribute ? ' ' : '\n');
            if (p + 1 < end && p[1] == '\n') ++p;
        } else if (attribute && (cp == '\t' || cp == '\n')) {
            out.push_back(' ');
        } else {
            out.append(reinterpret_cast<const char *>(p), n);
        }
        p += n;
    }
    return out;
}

inline std::string strip_replacement(const std::string &parsed) {
    std::string out;
    for (size_t i = 0; i < parsed.size(); ++i) {
        if (parsed.compare(i, 3, "\xef\xbf\xbd") == 0) {
            i += 2;
            continue;
        }
        out.push_back(parsed[i]);
    }
    return out;
}

// The parsed text matches the value that went in, modulo U+FFFD.
#define FUZZ_CHECK_PARSES_BACK(parsed, value, attribute)                                                 \
    FUZZ_CHECKF(upnpav_fuzz::strip_replacement(parsed) == upnpav_fuzz::xml_model(value, attribute),      \
                "wrote \"%s\", read back \"%s\"", std::string(value).c_str(), std::string(parsed).c_str())

}  // namespace upnpav_fuzz

#endif
