// The front's readers on their own: Range, Host, SOAPACTION and the SOAP
// request, as tables of what clients send.
#include <gtest/gtest.h>

#include "net/rules.h"
#include "net/soap.h"
#include "net/xml_escape.h"

using namespace server;

namespace {

// The rows are read against a size of 1000. A suffix counts back from the end: "bytes=-5" starts
// at 1000 - 5 = 995, and one longer than the whole, "bytes=-5000", starts at 0. A header the
// reader does not take, several ranges among them, is read as Whole; a well-formed range that
// holds no byte is Unsatisfiable.
TEST(Range, SingleSuffixOpenAndWhatIsIgnored) {
    const uint64_t size = 1000;
    const struct {
        const char *header;
        RangeRead read;
        uint64_t first, length;
    } cases[] = {
        {"bytes=10-19", RangeRead::Part, 10, 10},
        {"bytes=0-", RangeRead::Part, 0, 1000},
        {"bytes=990-5000", RangeRead::Part, 990, 10},  // past the end: up to the end
        {"bytes=-5", RangeRead::Part, 995, 5},
        {"bytes=-5000", RangeRead::Part, 0, 1000},
        {"BYTES = 1-1", RangeRead::Part, 1, 1},
        {"bytes=1000-", RangeRead::Unsatisfiable, 0, 0},
        {"bytes=-0", RangeRead::Unsatisfiable, 0, 0},
        {"items=0-9", RangeRead::Whole, 0, 0},
        {"bytes=0-1,5-9", RangeRead::Whole, 0, 0},
        {"bytes=9-1", RangeRead::Whole, 0, 0},
        {"bytes=x-", RangeRead::Whole, 0, 0},
        {"bytes=99999999999999999999-", RangeRead::Whole, 0, 0},  // no 64-bit wrap
        {"bytes", RangeRead::Whole, 0, 0},
    };
    for (const auto &c : cases) {
        ByteRange r;
        EXPECT_EQ(read_range(c.header, size, &r), c.read) << c.header;
        // In the other rows the zeros are fillers and are not compared.
        if (c.read == RangeRead::Part) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.length, c.length) << c.header;
        }
    }
    ByteRange big;
    // Past 32 bits: 5 << 30 is 5368709120, so the range from 5368709100 holds the last 20 bytes.
    ASSERT_EQ(read_range("bytes=5368709100-", 5ull << 30, &big), RangeRead::Part);
    EXPECT_EQ(big.length, (5ull << 30) - 5368709100ull);
    // With size 0 there is no byte 0 to start from, so even the open range is Unsatisfiable rather
    // than a Part of length 0.
    EXPECT_EQ(read_range("bytes=0-", 0, &big), RangeRead::Unsatisfiable);
}

TEST(Host, OnlyTheServedAddress) {
    const std::vector<std::string> ours = {"192.168.1.20"};
    // The host is a std::string so that the row with a NUL inside keeps the bytes after it; a
    // reader that stopped at the NUL would see the served address.
    const struct {
        std::string host;
        bool ours;
    } cases[] = {
        {"192.168.1.20", true},          {"192.168.1.20:49152", true},  {"192.168.1.20:49153", false},
        {"192.168.1.20:", false},         {"192.168.1.20:x", false},     {"rebind.example", false},
        {"192.168.1.2", false},          {"192.168.1.200", false},      {"[192.168.1.20]", false},
        {"", false},                     {":49152", false},             {"[::1]:49152", false},
        {std::string("192.168.1.20\0:49152", 18), false},
    };
    for (const auto &c : cases) EXPECT_EQ(host_names_us(c.host, ours, 49152), c.ours) << c.host;
    // The served list holds IPv6 addresses bare while the header needs brackets, since the colons
    // of a bare address cannot be told from the one before a port.
    EXPECT_TRUE(host_names_us("[fe80::1]:49152", {"fe80::1"}, 49152));
    EXPECT_FALSE(host_names_us("fe80::1", {"fe80::1"}, 49152)) << "IPv6 only in brackets";
}

// The value splits at '#' into type and action once the quotes or blanks around it are off.
// Without a '#', or with nothing before it, there is no type to route by and the header is
// refused.
TEST(SoapAction, QuotedOrNot) {
    std::string type, action;
    ASSERT_TRUE(soap_action_header("\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", &type, &action));
    EXPECT_EQ(type, "urn:schemas-upnp-org:service:ContentDirectory:1");
    EXPECT_EQ(action, "Browse");
    ASSERT_TRUE(soap_action_header(" urn:x:1#Search ", &type, &action));
    EXPECT_EQ(action, "Search");
    EXPECT_FALSE(soap_action_header("\"urn:x:1\"", &type, &action));
    EXPECT_FALSE(soap_action_header("#Browse", &type, &action));
    EXPECT_FALSE(soap_action_header("", &type, &action));
}

// The Header has nested elements of its own, so a reader that took the first element below the
// Envelope's children for the action would find h:x. Refusals cuts the XML declaration off with
// substr(21), which is its exact length here.
std::string envelope(const std::string &inside) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<s:Header><h:x xmlns:h=\"urn:h\"><y>1</y></h:x></s:Header><s:Body>" +
           inside + "</s:Body></s:Envelope>";
}

TEST(SoapRequest, TheActionAndItsArgumentsInOrderDecoded) {
    SoapRequest r;
    std::string why;
    std::string body = envelope(
        "<u:Search xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ContainerID>0</ContainerID>"
        "<SearchCriteria>dc:title contains &quot;A&amp;B&quot; &#x263A;</SearchCriteria><Filter/>"
        "<Odd>a<b>hidden</b>c</Odd></u:Search>");
    ASSERT_TRUE(soap_read(body.data(), body.size(), &r, &why)) << why;
    EXPECT_EQ(r.service_type, "urn:schemas-upnp-org:service:ContentDirectory:1");
    EXPECT_EQ(r.action, "Search");
    // An empty element is still an argument, so <Filter/> makes the count four. The size is
    // asserted because the next lines index into args.
    ASSERT_EQ(r.args.size(), 4u);
    EXPECT_EQ(r.args[0], std::make_pair(std::string("ContainerID"), std::string("0")));
    // Entities and character references come out as UTF-8: U+263A is the three bytes E2 98 BA.
    EXPECT_EQ(r.args[1].second, "dc:title contains \"A&B\" \xe2\x98\xba");
    EXPECT_EQ(r.args[2], std::make_pair(std::string("Filter"), std::string()));
    EXPECT_EQ(r.args[3].second, "ac") << "markup inside a value is not its text";
}

TEST(SoapRequest, Refusals) {
    const std::string browse = "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"/>";
    // Turns the closing "/>" into ">" so that twenty nested <a> fit inside the action. The result
    // is well-formed; its depth is what gets it refused.
    std::string deep = browse.substr(0, browse.size() - 2) + ">";
    for (int i = 0; i < 20; ++i) deep += "<a>";
    for (int i = 0; i < 20; ++i) deep += "</a>";
    deep += "</u:Browse>";
    // The DOCTYPE rows bring their own XML declaration, hence the envelope's is cut off. The last
    // row ends inside the Header, before the Body opens.
    const std::string cases[] = {
        "",
        "not xml",
        "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]>" + envelope(browse).substr(21),
        "<?xml version=\"1.0\"?><!DOCTYPE x SYSTEM \"file:///etc/passwd\">" + envelope(browse).substr(21),
        envelope("<u:Browse xmlns:u=\"urn:x\"><ObjectID>&undefined;</ObjectID></u:Browse>"),
        envelope(""),
        envelope(browse + browse),
        envelope(deep),
        "<Other>" + browse + "</Other>",
        envelope(browse).substr(0, 120),
    };
    for (const std::string &body : cases) {
        SoapRequest r;
        std::string why;
        // A refusal also has to give a reason and leave the action empty, so a caller cannot
        // dispatch a half-read request.
        EXPECT_FALSE(soap_read(body.data(), body.size(), &r, &why)) << body;
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(r.action.empty());
    }
}

// add_escaped() writes text that is escaped already, add() escapes it first. Swapping them would
// escape a Result twice or put raw markup into the answer.
TEST(SoapAnswer, PlacesTheResultAsItIsAndEscapesTheRest) {
    SoapAnswer a("urn:schemas-upnp-org:service:ContentDirectory:1", "Browse");
    a.add_escaped("Result", "&lt;DIDL-Lite&gt;&amp;amp;&lt;/DIDL-Lite&gt;");
    a.add("NumberReturned", "<1 & 2>");
    std::string out = a.finish();
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:BrowseResponse "
              "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><Result>&lt;DIDL-Lite&gt;&amp;amp;&lt;/"
              "DIDL-Lite&gt;</Result><NumberReturned>&lt;1 &amp; 2&gt;</NumberReturned></u:BrowseResponse>"
              "</s:Body></s:Envelope>");
    // What a SOAP reader makes of it: the Result decoded once.
    SoapRequest back;
    std::string why;
    // The request reader serves for answers too: BrowseResponse stands where the action would, and
    // its children become args.
    ASSERT_TRUE(soap_read(out.data(), out.size(), &back, &why)) << why;
    ASSERT_EQ(back.args.size(), 2u);
    EXPECT_EQ(back.args[0].second, "<DIDL-Lite>&amp;</DIDL-Lite>");
    std::string fault = soap_fault(701, "No such object");
    EXPECT_NE(fault.find("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                         "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>701</errorCode>"
                         "<errorDescription>No such object</errorDescription></UPnPError></detail></s:Fault>"),
              std::string::npos)
        << fault;
}

// The receivers' stricter forms of a Result: the inner document's text
// (here a title and a URL) changes, its markup and entities do not.
TEST(RestrictEscaped, AsciiAndStrictForms) {
    // The inner document is already escaped once, so a reference is written &amp;#233; for the
    // receiver to find &#233; after decoding. The number comes from the UTF-8 bytes: C3 A9 is 3 *
    // 64 + 41 = 233.
    const std::string head = "&lt;dc:title&gt;";
    // With ascii, characters outside ASCII become decimal references, and bad bytes become 65533
    // one by one, so C0 AF gives two. With strict, controls other than tab, CR and LF are dropped.
    // With neither flag the text passes unchanged, \x02 included.
    const struct {
        std::string in;
        bool ascii, strict;
        std::string out;
    } cases[] = {
        {"Caf\xC3\xA9 &amp;amp; Cr\xC3\xA8me", true, false, "Caf&amp;#233; &amp;amp; Cr&amp;#232;me"},
        // Three and four bytes; a quote stays raw when only ASCII is asked.
        {"\xE2\x82\xAC \xF0\x9F\x8E\xB5 'x\"", true, false, "&amp;#8364; &amp;#127925; 'x\""},
        // Not UTF-8: a Latin-1 byte, a cut sequence, an overlong slash, a
        // surrogate, U+FFFE.
        {"\xE9|\xC3|\xC0\xAF|\xED\xA0\x80|\xEF\xBF\xBE", true, false,
         "&amp;#65533;|&amp;#65533;|&amp;#65533;&amp;#65533;|&amp;#65533;&amp;#65533;&amp;#65533;|&amp;#65533;"
         "&amp;#65533;&amp;#65533;"},
        // Quotes stay: here they may be the inner document's delimiters.
        {"Caf\xC3\xA9\x01\x1F\x7F\t\r\n 'a\" b>", false, true, "Caf\xC3\xA9\t\r\n 'a\" b>"},
        // A C1 control (U+0085) goes; U+00A0 stays.
        {"x\xE9y\xC2\x85z\xC2\xA0", false, true, "x\xEF\xBF\xBDyz\xC2\xA0"},
        {"Caf\xC3\xA9\x02\xC2\x9F'", true, true, "Caf&amp;#233;'"},
        {"Caf\xC3\xA9\x02'", false, false, "Caf\xC3\xA9\x02'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(restrict_escaped(head + c.in + "&lt;/dc:title&gt;", c.ascii, c.strict),
                  head + c.out + "&lt;/dc:title&gt;")
            << c.in << " ascii " << c.ascii << " strict " << c.strict;
    }
}

}  // namespace
