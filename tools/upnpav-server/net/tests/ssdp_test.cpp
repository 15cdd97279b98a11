// SSDP: the datagram reader on a table of datagrams, and the module live.
#include <gtest/gtest.h>

#include "net/ssdp.h"

#include <climits>
#include <string>

using server::SsdpMessage;
using server::ssdp_parse;
using namespace std::string_literals;

namespace {

bool parse(const std::string &d, SsdpMessage *m) { return ssdp_parse(d.data(), d.size(), m); }

const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\nST: ssdp:all\r\n\r\n";

TEST(SsdpParse, WellFormedForms) {
    SsdpMessage m;
    ASSERT_TRUE(parse(kSearch, &m));
    EXPECT_EQ(m.kind, SsdpMessage::MSearch);
    EXPECT_EQ(m.host, "239.255.255.250:1900");
    EXPECT_EQ(m.man, "\"ssdp:discover\"");
    EXPECT_EQ(m.mx, 3);
    EXPECT_EQ(m.st, "ssdp:all");

    ASSERT_TRUE(parse("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n"
                      "NTS: ssdp:alive\r\nUSN: uuid:a::upnp:rootdevice\r\nLOCATION: http://h/d.xml\r\n\r\n",
                      &m));
    EXPECT_EQ(m.kind, SsdpMessage::Notify);
    EXPECT_EQ(m.nt, "upnp:rootdevice");
    EXPECT_EQ(m.nts, "ssdp:alive");
    EXPECT_EQ(m.usn, "uuid:a::upnp:rootdevice");
    EXPECT_EQ(m.location, "http://h/d.xml");
    EXPECT_EQ(m.mx, -1) << "absent";

    ASSERT_TRUE(parse("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:a::upnp:rootdevice\r\nEXT:\r\n\r\n", &m));
    EXPECT_EQ(m.kind, SsdpMessage::Response);
    EXPECT_EQ(m.st, "upnp:rootdevice");
}

TEST(SsdpParse, HeaderNamesAnyCaseValuesTrimmed) {
    SsdpMessage m;
    ASSERT_TRUE(parse("M-SEARCH * HTTP/1.1\r\nman:\t \"ssdp:discover\" \r\nSt:urn:x:1\r\nmX:  5\t\r\n"
                      "X-Other: anything: at all\r\n\r\n",
                      &m));
    EXPECT_EQ(m.man, "\"ssdp:discover\"");
    EXPECT_EQ(m.st, "urn:x:1");
    EXPECT_EQ(m.mx, 5);
}

TEST(SsdpParse, MxThatIsNotANumberIsMinusOne) {
    struct {
        const char *mx;
        int want;
    } cases[] = {{"", -1}, {"x", -1}, {"-1", -1}, {"3s", -1}, {"1.5", -1}, {"0", 0},
                 {"120", 120}, {"99999999999999999999", INT_MAX}};
    for (const auto &c : cases) {
        SsdpMessage m;
        ASSERT_TRUE(parse(std::string("M-SEARCH * HTTP/1.1\r\nMX: ") + c.mx + "\r\n\r\n", &m)) << c.mx;
        EXPECT_EQ(m.mx, c.want) << c.mx;
    }
}

TEST(SsdpParse, RefusesWhatIsNotSsdp) {
    std::string huge = "M-SEARCH * HTTP/1.1\r\nST: " + std::string(70000, 'a') + "\r\n\r\n";
    const std::string cases[] = {
        "",
        "garbage",
        std::string(kSearch).substr(0, sizeof kSearch - 3),  // no blank line
        "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n",           // no blank line either
        "M-SEARCH * HTTP/1.1\nST: ssdp:all\n\n",             // bare LF
        "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\n\r\n",         // LF inside a line
        "GET / HTTP/1.1\r\n\r\n",
        "m-search * HTTP/1.1\r\n\r\n",  // methods are case-sensitive
        "M-SEARCH / HTTP/1.1\r\n\r\n",
        "M-SEARCH * HTTP/2\r\n\r\n",
        "HTTP/1.1 404 Not Found\r\n\r\n",
        "HTTP/1.1 2000\r\n\r\n",
        "M-SEARCH * HTTP/1.1\r\nno colon here\r\n\r\n",
        "M-SEARCH * HTTP/1.1\r\n: empty name\r\n\r\n",
        "M-SEARCH * HTTP/1.1\r\nS T: x\r\n\r\n",
        "M-SEARCH * HTTP/1.1\r\nST: a\r\n folded\r\n\r\n",
        "M-SEARCH * HTTP/1.1\r\nST: a\r\nst: b\r\n\r\n",  // which one?
        "M-SEARCH * HTTP/1.1\r\nMX: 1\r\nMX: 5\r\n\r\n",
        "M-SEARCH * HTTP/1.1\r\nST: ss\0dp:all\r\n\r\n"s,
        "M-SEARCH\0* HTTP/1.1\r\n\r\n"s,
        "M-SEARCH * HTTP/1.1\r\nST: a\x01\r\n\r\n",
        huge,
        "\r\n\r\n",
    };
    for (const std::string &c : cases) {
        SsdpMessage m;
        EXPECT_FALSE(parse(c, &m)) << testing::PrintToString(c.substr(0, 80));
    }
    SsdpMessage m;
    EXPECT_FALSE(ssdp_parse(nullptr, 0, &m));
}

TEST(SsdpParse, BodyAfterTheBlankLineIsNotRead) {
    SsdpMessage m;
    ASSERT_TRUE(parse(std::string(kSearch) + "ST: other\r\n\r\n\0\xff"s, &m));
    EXPECT_EQ(m.st, "ssdp:all");
}

}  // namespace
