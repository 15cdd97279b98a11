#include "ixml_print.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace server {

namespace {

// libupnp releases the text with ixmlFreeDOMString, that is free().
class Output {
public:
    ~Output() { std::free(data_); }
    void add(const char *text, size_t n) {
        if (n == 0 || failed_) return;
        if (size_ + n + 1 > capacity_ && !grow(size_ + n + 1)) return;
        std::memcpy(data_ + size_, text, n);
        size_ += n;
    }
    void add(const char *text) {
        if (text != nullptr) add(text, std::strlen(text));
    }
    template <size_t N>
    void literal(const char (&text)[N]) {
        add(text, N - 1);
    }
    // libixml's escaping: the five entities, every other byte as it is.
    void escaped(const char *text) {
        if (text == nullptr) return;
        const char *run = text;
        for (const char *p = text;; ++p) {
            const char *entity;
            size_t len;
            switch (*p) {
            case '\0': add(run, static_cast<size_t>(p - run)); return;
            case '<': entity = "&lt;", len = 4; break;
            case '>': entity = "&gt;", len = 4; break;
            case '&': entity = "&amp;", len = 5; break;
            case '\'': entity = "&apos;", len = 6; break;
            case '"': entity = "&quot;", len = 6; break;
            default: continue;
            }
            add(run, static_cast<size_t>(p - run));
            add(entity, len);
            run = p + 1;
        }
    }
    void reserve(size_t n) {
        if (n <= capacity_ || failed_) return;
        char *bigger = static_cast<char *>(std::realloc(data_, n));
        if (bigger == nullptr) return;  // growing may still work
        data_ = bigger;
        capacity_ = n;
    }
    // Null, as libixml's, when nothing was printed or memory ran out.
    char *release() {
        if (failed_ || size_ == 0) return nullptr;
        data_[size_] = '\0';
        char *out = data_;
        data_ = nullptr;
        return out;
    }

private:
    bool grow(size_t need) {
        size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        while (capacity < need) capacity *= 2;
        char *bigger = static_cast<char *>(std::realloc(data_, capacity));
        if (bigger == nullptr) {
            failed_ = true;
            return false;
        }
        data_ = bigger;
        capacity_ = capacity;
        return true;
    }
    char *data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
    bool failed_ = false;
};

// The verbatim node, its stand-in value and the text printed in its place.
struct Verbatim {
    const IXML_Node *node = nullptr;
    const char *value = nullptr;
    std::string text;
    void end() {
        node = nullptr;
        value = nullptr;
        std::string().swap(text);  // a big text's memory goes at once
    }
};
thread_local Verbatim t_verbatim;

const Verbatim *verbatim_of(const IXML_Node *n) {
    const Verbatim &v = t_verbatim;
    // libixml replaces a value rather than changing it: the same pointer is
    // the same text.
    if (n == nullptr || n != v.node || n->nodeValue != v.value) return nullptr;
    return &v;
}

void text_value(Output &out, const IXML_Node *n) {
    if (const Verbatim *v = verbatim_of(n))
        out.add(v->text.data(), v->text.size());
    else
        out.escaped(n->nodeValue);
}

void attribute(Output &out, const IXML_Node *n) {
    out.add(n->nodeName);
    out.literal("=\"");
    out.escaped(n->nodeValue);
    out.literal("\"");
}

void element_start(Output &out, const IXML_Node *n);
void element_end(Output &out, const IXML_Node *n, bool newline);

// The order of libixml's recursive print: an element goes on with its next
// sibling, an attribute with the next attribute; text, CDATA and processing
// instructions end their list of siblings there.
void print_siblings(Output &out, const IXML_Node *n) {
    for (; n != nullptr; n = n->nextSibling) {
        switch (n->nodeType) {
        case eTEXT_NODE: text_value(out, n); return;
        case eCDATA_SECTION_NODE:
            out.literal("<![CDATA[");
            out.add(n->nodeValue);
            out.literal("]]>");
            return;
        case ePROCESSING_INSTRUCTION_NODE:
            out.literal("<?");
            out.add(n->nodeName);
            out.literal(" ");
            out.escaped(n->nodeValue);
            out.literal("?>\n");
            return;
        case eDOCUMENT_NODE: print_siblings(out, n->firstChild); return;
        case eATTRIBUTE_NODE:
            attribute(out, n);
            if (n->nextSibling == nullptr) return;
            out.literal(" ");
            break;
        case eELEMENT_NODE:
            element_start(out, n);
            element_end(out, n, n->nextSibling == nullptr || n->nextSibling->nodeType != eTEXT_NODE);
            break;
        default: return;
        }
    }
}

void element_start(Output &out, const IXML_Node *n) {
    out.literal("<");
    out.add(n->nodeName);
    if (n->firstAttr != nullptr) {
        out.literal(" ");
        print_siblings(out, n->firstAttr);
    }
    if (n->firstChild != nullptr && n->firstChild->nodeType == eELEMENT_NODE)
        out.literal(">\r\n");
    else
        out.literal(">");
    print_siblings(out, n->firstChild);
}

void element_end(Output &out, const IXML_Node *n, bool newline) {
    out.literal("</");
    out.add(n->nodeName);
    if (newline)
        out.literal(">\r\n");
    else
        out.literal(">");
}

// One node without its siblings, as libixml prints the node it is given.
void print_node(Output &out, const IXML_Node *n) {
    switch (n->nodeType) {
    case eTEXT_NODE:
    case eCDATA_SECTION_NODE:
    case ePROCESSING_INSTRUCTION_NODE:
    case eDOCUMENT_NODE: print_siblings(out, n); break;
    case eATTRIBUTE_NODE: attribute(out, n); break;
    case eELEMENT_NODE:
        element_start(out, n);
        element_end(out, n, true);
        break;
    default: break;
    }
}

char *print(const IXML_Node *node, bool prolog) {
    Output out;
    // One block for an answer's big text and the little around it: a growing
    // one would be copied at each step.
    if (const Verbatim *v = verbatim_of(t_verbatim.node)) out.reserve(v->text.size() + 4096);
    if (prolog) out.literal("<?xml version=\"1.0\"?>\r\n");
    print_node(out, node);
    t_verbatim.end();
    return out.release();
}

}  // namespace

bool ixml_printer_is_ours() {
    return dlsym(RTLD_DEFAULT, "ixmlPrintNode") == reinterpret_cast<void *>(&ixmlPrintNode) &&
           dlsym(RTLD_DEFAULT, "ixmlPrintDocument") == reinterpret_cast<void *>(&ixmlPrintDocument);
}

void ixml_print_verbatim(const IXML_Node *text_node, std::string *text) {
    t_verbatim.end();
    if (text_node == nullptr || text_node->nodeType != eTEXT_NODE || text_node->nodeValue == nullptr) return;
    t_verbatim.node = text_node;
    t_verbatim.value = text_node->nodeValue;
    t_verbatim.text.swap(*text);
    text->clear();
}

}  // namespace server

// libixml's interface (ixml.h): a node with its children, and a document
// after the XML declaration.
extern "C" DOMString ixmlPrintNode(IXML_Node *node) {
    if (node == nullptr) return nullptr;
    return server::print(node, false);
}

extern "C" DOMString ixmlPrintDocument(IXML_Document *doc) {
    if (doc == nullptr) return nullptr;
    return server::print(&doc->n, true);
}
