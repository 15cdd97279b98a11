// The server's document printer against libixml's own, byte for byte.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <upnp.h>
#include <upnptools.h>

#include "ixml_print.h"
#include "xml_unescape.h"

namespace {

using PrintNodeFn = DOMString (*)(IXML_Node *);
using PrintDocumentFn = DOMString (*)(IXML_Document *);

// libixml's printers: the next definitions after this program's.
PrintNodeFn libixml_print_node() {
    // RTLD_NEXT makes the search start after the object holding this code, so the program's own
    // definition is passed over. The static keeps the answer, so the lookup runs once.
    static auto fn = reinterpret_cast<PrintNodeFn>(dlsym(RTLD_NEXT, "ixmlPrintNode"));
    return fn;
}
PrintDocumentFn libixml_print_document() {
    static auto fn = reinterpret_cast<PrintDocumentFn>(dlsym(RTLD_NEXT, "ixmlPrintDocument"));
    return fn;
}

// The text, or "(null)" apart from every text.
std::string take(DOMString text) {
    // The length 7 is needed: without it the string would end at the leading NUL and a null print
    // would equal an empty one. The text is copied before it is freed, so callers hand over what a
    // printer returned.
    std::string out = text != nullptr ? std::string(text) : std::string("\0(null)", 7);
    ixmlFreeDOMString(text);
    return out;
}

// Goes through siblings by loop and down by recursion: a node, then its attributes, then its
// children, then the next sibling. For <a x="1"><b/></a> that puts a before x and x before b.
void all_nodes(IXML_Node *n, std::vector<IXML_Node *> *out) {
    for (; n != nullptr; n = n->nextSibling) {
        out->push_back(n);
        all_nodes(n->firstAttr, out);
        all_nodes(n->firstChild, out);
    }
}

// Both printers on the document and on each of its nodes.
void expect_same_prints(IXML_Document *doc, const std::string &what) {
    ASSERT_NE(libixml_print_node(), nullptr);
    // If both names led to one function, the comparisons below would pass whatever it printed. A
    // failed ASSERT here leaves this helper, not the test that called it.
    ASSERT_NE(libixml_print_node(), &ixmlPrintNode) << "dlsym found this program's printer";
    EXPECT_EQ(take(ixmlPrintDocument(doc)), take(libixml_print_document()(doc))) << what;
    std::vector<IXML_Node *> nodes;
    // Starting at the document's own node puts it in the list too, and attributes are printed on
    // their own as well as inside their elements.
    all_nodes(&doc->n, &nodes);
    for (IXML_Node *n : nodes)
        EXPECT_EQ(take(ixmlPrintNode(n)), take(libixml_print_node()(n)))
            << what << ", node " << (n->nodeName ? n->nodeName : "") << " of type " << n->nodeType;
}

TEST(IxmlPrint, ParsedDocumentsPrintAsLibixmlPrintsThem) {
    const char *const kDocuments[] = {
        "<a/>",
        "<a></a>",
        "<a>text</a>",
        "<a>&lt;&gt;&amp;&quot;&apos; and 'q' \"d\" &#60;</a>",
        "<a x=\"1\" y='&lt;&amp;&quot;&apos;&gt;' z=\"\"/>",
        "<a><b/><c>t</c><d x=\"1\"><e/></d></a>",
        "<a>before<b/>after<c/></a>",
        "<a><b>one</b>between<c>two</c></a>",
        "<a>  <b/>  </a>",
        "<a><![CDATA[<raw> & 'kept']]></a>",
        "<a>x<![CDATA[y]]>z</a>",
        "<?xml version=\"1.0\"?><?app do=\"this & that\"?><a/>",
        "<a><?inner data?><b/></a>",
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:X xmlns:u=\"urn:x\">"
        "<v>caf\xc3\xa9 \xe2\x82\xac</v></u:X></s:Body></s:Envelope>",
        "<a><b><c><d><e>deep</e></d></c></b></a>",
        "<a>line\r\nbreak\ttab</a>",
    };
    for (const char *text : kDocuments) {
        IXML_Document *doc = nullptr;
        ASSERT_EQ(ixmlParseBufferEx(text, &doc), IXML_SUCCESS) << text;
        expect_same_prints(doc, text);
        ixmlDocument_free(doc);
    }
}

TEST(IxmlPrint, ActionAnswersPrintAsLibixmlPrintsThem) {
    // As the server fills them: a Browse answer with a DIDL-Lite Result,
    // and the empty answer of an action without output arguments.
    std::string didl =
        "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item id=\"0/a&amp;b\" "
        "parentID=\"0\" restricted=\"1\"><dc:title>Caf\xc3\xa9 Cr\xc3\xa8me &amp; Br\xc3\xbbl\xc3\xa9" "e 'live'"
        "</dc:title><res protocolInfo=\"http-get:*:audio/mpeg:*\">http://127.0.0.1:49152/a?b=1&amp;c=2</res>"
        "</item></DIDL-Lite>";
    IXML_Document *browse = nullptr;
    const char *type = "urn:schemas-upnp-org:service:ContentDirectory:1";
    // The first call finds browse null and creates the answer; the next two add to that same
    // document. The DIDL-Lite goes in as plain text, so printing escapes it again: its &amp; comes
    // out as &amp;amp;.
    ASSERT_EQ(UpnpAddToActionResponse(&browse, "Browse", type, "Result", didl.c_str()), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddToActionResponse(&browse, "Browse", type, "NumberReturned", "1"), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddToActionResponse(&browse, "Browse", type, "TotalMatches", "1"), UPNP_E_SUCCESS);
    expect_same_prints(browse, "Browse answer");
    ixmlDocument_free(browse);
    IXML_Document *empty = UpnpMakeActionResponse("X_SetNothing", type, 0, nullptr);
    ASSERT_NE(empty, nullptr);
    expect_same_prints(empty, "empty answer");
    ixmlDocument_free(empty);
}

// Builds a document through the DOM calls, without parsing, from a seeded generator, so a failing
// seed can be run again with the same build. The caller frees what make() returns, which is null
// if no document could be created.
class RandomDocument {
public:
    explicit RandomDocument(unsigned seed) : rng_(seed) {}

    IXML_Document *make() {
        IXML_Document *doc = nullptr;
        if (ixmlDocument_createDocumentEx(&doc) != IXML_SUCCESS) return nullptr;
        fill(doc, &doc->n, 0);
        return doc;
    }

private:
    std::string text(size_t max) {
        // Bytes are picked singly, so the two of \xc3\xa9 may come apart and leave invalid UTF-8.
        // That does no harm here, as the prints are compared as bytes and not parsed again. The -
        // 1 leaves out the closing NUL.
        static const char kBytes[] = "ab <>&'\"\r\n\t;=#x\xc3\xa9";
        std::string out;
        size_t n = pick(max + 1);
        for (size_t i = 0; i < n; ++i) out += kBytes[pick(sizeof kBytes - 1)];
        return out;
    }
    std::string name() { return std::string(1, static_cast<char>('a' + pick(6))) + (pick(2) ? "x:n" : ""); }
    // Gives 0 to n - 1. n must be at least 1, since 0 would wrap to the largest size_t.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    void fill(IXML_Document *doc, IXML_Node *parent, int depth) {
        // The document gets one element; elements get any mix of children,
        // adjacent texts included.
        size_t children = parent == &doc->n ? 1 : pick(depth < 4 ? 5 : 2);
        // Above depth 4 an element gets 0 to 4 children, from there on 0 or 1. A deep element then
        // has another element below it one time in four (a child half the time, an element half of
        // those), so the recursion dies out.
        for (size_t i = 0; i < children; ++i) {
            IXML_Node *child = nullptr;
            size_t kind = parent == &doc->n ? 0 : pick(4);
            if (kind <= 1) {
                IXML_Element *e = nullptr;
                ixmlDocument_createElementEx(doc, name().c_str(), &e);
                // The counter at the end keeps names apart within an element: two attributes may
                // be b2 and b1, so the second cannot replace the first.
                for (size_t a = pick(3); a > 0; --a)
                    ixmlElement_setAttribute(e, (name() + std::to_string(a)).c_str(), text(8).c_str());
                child = &e->n;
                fill(doc, child, depth + 1);
            } else if (kind == 2) {
                ixmlDocument_createTextNodeEx(doc, text(12).c_str(), &child);
            } else {
                IXML_CDATASection *c = nullptr;
                ixmlDocument_createCDATASectionEx(doc, text(6).c_str(), &c);
                child = &c->n;
            }
            // From here the child belongs to the tree and goes when the document is freed.
            ixmlNode_appendChild(parent, child);
        }
    }
    std::mt19937 rng_;
};

TEST(IxmlPrint, RandomDocumentsPrintAsLibixmlPrintsThem) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        IXML_Document *doc = RandomDocument(seed).make();
        ASSERT_NE(doc, nullptr);
        expect_same_prints(doc, "random document " + std::to_string(seed));
        ixmlDocument_free(doc);
        // Stops at the first seed that differs. It also sees a fatal failure inside the helper,
        // which by itself would not end this loop.
        if (HasFailure()) break;
    }
}

TEST(IxmlPrint, AVerbatimTextIsPrintedAsItIsOnceAndReadsAsItsUnescapedForm) {
    IXML_Document *doc = nullptr;
    ASSERT_EQ(ixmlParseBufferEx("<r><Result>@</Result></r>", &doc), IXML_SUCCESS);  // @: the stand-in
    IXML_Node *text = doc->n.firstChild->firstChild->firstChild;
    ASSERT_EQ(text->nodeType, eTEXT_NODE);
    // libixml prints the tree with @ in place, and the escaped text is then put where the @ stood.
    // This works because @ needs no escaping and occurs once in the document.
    std::string expected = take(libixml_print_document()(doc));
    // Escaping this again would show: &lt; would become &amp;lt;, and the bare quotes would become
    // entities.
    const char *escaped_once = "&lt;a b=\"1 &amp;amp; 2\" c='3'&gt;x&lt;/a&gt;";
    expected.replace(expected.find('@'), 1, escaped_once);

    std::string verbatim = escaped_once;
    server::ixml_print_verbatim(text, &verbatim);
    EXPECT_TRUE(verbatim.empty());  // taken
    std::string printed = take(ixmlPrintDocument(doc));
    EXPECT_EQ(printed, expected);
    IXML_Document *back = nullptr;
    ASSERT_EQ(ixmlParseBufferEx(printed.c_str(), &back), IXML_SUCCESS);
    std::string unescaped = escaped_once;
    media::xml_unescape_in_place(&unescaped);
    // Parsing takes off one level of escaping, as the in-place unescape does, so both give <a b="1
    // &amp; 2" c='3'>x</a> with the inner &amp; still standing.
    EXPECT_STREQ(back->n.firstChild->firstChild->firstChild->nodeValue, unescaped.c_str());
    ixmlDocument_free(back);
    // The arrangement ended with that print: the stand-in is printed now.
    EXPECT_EQ(take(ixmlPrintNode(text)), "@");
    ixmlDocument_free(doc);
}

TEST(IxmlPrint, ThisProgramsPrintsAreOurs) {
    // libupnp's calls bind to the executable's printer, as the server's do.
    EXPECT_TRUE(server::ixml_printer_is_ours());
}

}  // namespace
