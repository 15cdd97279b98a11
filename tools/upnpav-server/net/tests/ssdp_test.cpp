// SSDP: the datagram reader on a table of datagrams, and the module live.
#include <gtest/gtest.h>

#include "net/ssdp.h"

#include <climits>
#include <string>

using server::SsdpMessage;
using server::ssdp_parse;
using namespace std::string_literals;

namespace {

// Passes the size along, so a NUL inside a test datagram reaches the reader instead of ending the
// text.
bool parse(const std::string &d, SsdpMessage *m) { return ssdp_parse(d.data(), d.size(), m); }

// An array, not a pointer: sizeof counts the closing NUL, so sizeof kSearch - 3 in
// RefusesWhatIsNotSsdp is the text without its last CRLF.
const char kSearch[] =
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\nST: ssdp:all\r\n\r\n";

// One SsdpMessage is reused for three datagrams. The first leaves mx at 3, so the -1 expected
// after the NOTIFY also shows that ssdp_parse() clears what an earlier datagram left behind.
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

    // EXT has no value, and an empty value must not make the answer malformed.
    ASSERT_TRUE(parse("HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:a::upnp:rootdevice\r\nEXT:\r\n\r\n", &m));
    EXPECT_EQ(m.kind, SsdpMessage::Response);
    EXPECT_EQ(m.st, "upnp:rootdevice");
}

TEST(SsdpParse, HeaderNamesAnyCaseValuesTrimmed) {
    SsdpMessage m;
    // The blank after the colon is optional, and tabs are trimmed like spaces. X-Other is a header
    // the reader has no field for; it is passed over, colons in its value included.
    ASSERT_TRUE(parse("M-SEARCH * HTTP/1.1\r\nman:\t \"ssdp:discover\" \r\nSt:urn:x:1\r\nmX:  5\t\r\n"
                      "X-Other: anything: at all\r\n\r\n",
                      &m));
    EXPECT_EQ(m.man, "\"ssdp:discover\"");
    EXPECT_EQ(m.st, "urn:x:1");
    EXPECT_EQ(m.mx, 5);
}

// A bad MX does not make the datagram malformed: the parse succeeds and mx tells the caller. A
// number too large for int is held at INT_MAX instead of wrapping round to something small or
// negative.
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
    // Larger than a UDP datagram over IPv4 can be (65507 bytes of payload), though otherwise
    // well-formed.
    std::string huge = "M-SEARCH * HTTP/1.1\r\nST: " + std::string(70000, 'a') + "\r\n\r\n";
    // The rows with \0 need the s suffix: as plain literals they would be cut at the NUL, and the
    // reader would be given a different datagram from the one written here.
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
        // PrintToString makes control bytes readable in a failure message, and the cut at 80 keeps
        // the 70000-byte row out of the log.
        EXPECT_FALSE(parse(c, &m)) << testing::PrintToString(c.substr(0, 80));
    }
    SsdpMessage m;
    // A null pointer with size 0 has to be refused before a byte is read.
    EXPECT_FALSE(ssdp_parse(nullptr, 0, &m));
}

// The text after the blank line holds a second ST. Read as a header it would be a duplicate, which
// gets a datagram refused, so success shows that reading stops at the blank line.
TEST(SsdpParse, BodyAfterTheBlankLineIsNotRead) {
    SsdpMessage m;
    ASSERT_TRUE(parse(std::string(kSearch) + "ST: other\r\n\r\n\0\xff"s, &m));
    EXPECT_EQ(m.st, "ssdp:all");
}

}  // namespace

// ---------------------------------------------------------------------------
// The module live.  The test process moves into a network namespace of its
// own (root only), so that port 1900 and the group are its alone: "served"
// holds 198.18.0.1/24, its veth peer "elsewhere" 198.18.7.1/24, a network
// outside the served one.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

using server::Ssdp;
using server::SsdpConfig;
using Clock = std::chrono::steady_clock;

const char kUdn[] = "uuid:4d696e69-444c-164e-9d41-b827eb000001";
const char kDevice[] = "urn:schemas-upnp-org:device:MediaServer:1";
// Version 2, so the tests have an older version to ask for (1, answered) and a newer one (3, left
// unanswered).
const char kCd[] = "urn:schemas-upnp-org:service:ContentDirectory:2";
const char kCm[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char kLocation[] = "http://198.18.0.1:49152/description.xml";
const char kServer[] = "Linux/6 UPnP/1.0 upnpav-test/1";

// The command goes through the shell with its output thrown away; true means exit status 0.
bool sh(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A header's value in a raw datagram ("" when absent; "\x01" never matches).
std::string header(const std::string &d, const std::string &name) {
    size_t at = 0;
    // Starts at the first CRLF, which skips the start line, and then moves from one line start to
    // the next.
    while ((at = d.find("\r\n", at)) != std::string::npos) {
        at += 2;
        size_t colon = d.find(':', at), eol = d.find("\r\n", at);
        // find() looks beyond the current line, so a line without a colon would pick up one from a
        // later header; colon > eol catches that.
        if (colon == std::string::npos || eol == std::string::npos || colon > eol) continue;
        std::string n = d.substr(at, colon - at);
        // The lengths are compared first, or NT would match the beginning of NTS.
        if (n.size() == name.size() && strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) {
            std::string v = d.substr(colon + 1, eol - colon - 1);
            while (!v.empty() && v.front() == ' ') v.erase(0, 1);
            return v;
        }
    }
    // An absent header ends here. The value differs from the "" of a header that is present but
    // empty, so the EXT check in answers() passes only when EXT was sent.
    return "\x01";
}

// Each object owns its descriptor and closes it at the end of its scope, so it is handed on by
// reference, or by unique_ptr where a vector holds it.
struct Udp {
    int fd = -1;
    // Bound to bind_ip (port 0: any); multicast leaves through "served".
    Udp(const char *bind_ip, uint16_t port = 0, bool join = false) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        // Has to come before bind() to take effect. It lets the listener on the group share port
        // 1900 with the sockets of the module under test.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, bind_ip, &a.sin_addr);
        // ADD_FAILURE because the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) ADD_FAILURE() << "bind " << bind_ip;
        ip_mreqn m{};
        m.imr_ifindex = static_cast<int>(if_nametoindex("served"));
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m);
        if (join) {
            // Joins on the interface already set in m, so the NOTIFYs received are those that
            // travel on "served".
            inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
            if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) ADD_FAILURE() << "join";
        }
    }
    ~Udp() { close(fd); }
    void send(const std::string &msg, const char *ip = "239.255.255.250", uint16_t port = 1900) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, ip, &to.sin_addr);
        // A failed ASSERT leaves send() alone, not the test that called it; the test goes on and
        // fails again where it misses its answer.
        ASSERT_EQ(sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(msg.size()));
    }
    // The next datagram within ms, or "" when none came.
    std::string recv(int ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "";
        char buf[9000];
        // The :: is needed, as the plain name would be this member function. An empty datagram and
        // an error both come back as "", the same as a timeout.
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
};

// An empty mx leaves the header out altogether, which is the form the tests send unicast; the
// multicast searches need an MX to be answered.
std::string search(const std::string &st, const std::string &mx = "1",
                   const std::string &man = "\"ssdp:discover\"") {
    std::string m = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: " + man + "\r\n";
    if (!mx.empty()) m += "MX: " + mx + "\r\n";
    return m + "ST: " + st + "\r\n\r\n";
}

// interface stays empty, so start() has to find it from the address. max_age keeps its default of
// 1800, the value answers() and notifies() expect.
SsdpConfig config(const std::string &address = "198.18.0.1") {
    SsdpConfig c;
    c.address = address;
    c.location = kLocation;
    c.udn = kUdn;
    c.device_type = kDevice;
    c.service_types = {kCd, kCm};
    c.server = kServer;
    return c;
}

// Every (NT, USN) we announce.
const std::set<std::pair<std::string, std::string>> &announced() {
    // The uuid target has the UDN alone as its USN; the others append "::" and the target. The
    // rows follow config(): a service added there needs one here, or the checks on the number of
    // targets fail.
    static const std::set<std::pair<std::string, std::string>> all = {
        {"upnp:rootdevice", std::string(kUdn) + "::upnp:rootdevice"},
        {kUdn, kUdn},
        {kDevice, std::string(kUdn) + "::" + kDevice},
        {kCd, std::string(kUdn) + "::" + kCd},
        {kCm, std::string(kUdn) + "::" + kCm}};
    return all;
}

// The (ST, USN) of every answer until `want` answers came (or 8 s passed),
// each checked for the fields of an answer.
std::multiset<std::pair<std::string, std::string>> answers(Udp &u, size_t want) {
    // A multiset, so an answer sent twice shows up as a difference instead of merging with the
    // first.
    std::multiset<std::pair<std::string, std::string>> got;
    auto deadline = Clock::now() + std::chrono::seconds(8);
    while (got.size() < want && Clock::now() < deadline) {
        // Waits in slices of 100 ms so that the deadline is looked at again even when nothing
        // arrives.
        std::string d = u.recv(100);
        if (d.empty()) continue;
        EXPECT_EQ(d.compare(0, 17, "HTTP/1.1 200 OK\r\n"), 0) << d;
        EXPECT_EQ(header(d, "CACHE-CONTROL"), "max-age=1800") << d;
        EXPECT_EQ(header(d, "EXT"), "") << d;
        EXPECT_EQ(header(d, "LOCATION"), kLocation) << d;
        EXPECT_EQ(header(d, "SERVER"), kServer) << d;
        EXPECT_NE(header(d, "DATE").find(" GMT"), std::string::npos) << d;
        server::SsdpMessage m;
        EXPECT_TRUE(ssdp_parse(d.data(), d.size(), &m)) << d;
        got.emplace(header(d, "ST"), header(d, "USN"));
    }
    return got;
}

// SetUpTestSuite() runs once, before the first test, and builds the network the whole suite
// shares. If it cannot, it leaves the reason in skip_, and SetUp() then skips each test with it.
// Ssdp objects are locals of the tests, so they are gone before the fixture whose log their
// callback writes to.
class SsdpLive : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: unshare() cannot be taken back by a later branch, so the checks that
        // may still fail cheaply come before it. It moves the calling thread, and the threads and
        // commands started from there on inherit the new namespace. A new namespace has lo down,
        // hence the first ip command.
        if (geteuid() != 0) {
            skip_ = "needs root for a network namespace of its own";
        } else if (!sh("command -v ip")) {
            skip_ = "needs ip(8) (iproute2)";
        } else if (unshare(CLONE_NEWNET) != 0) {
            skip_ = "unshare(CLONE_NEWNET) is not allowed here";
        } else if (!(sh("ip link set lo up") && sh("ip link add served type veth peer name elsewhere") &&
                     sh("ip addr add 198.18.0.1/24 dev served") && sh("ip addr add 198.18.7.1/24 dev elsewhere") &&
                     sh("ip link set served up") && sh("ip link set elsewhere up") && add_senders())) {
            skip_ = "the namespace's networks could not be made";
        }
    }
    // More addresses in the served network, for many senders at once.
    static bool add_senders() {
        for (int i = 0; i < kSenders; ++i)
            if (!sh("ip addr add " + sender(i) + "/24 dev served")) return false;
        return true;
    }
    static std::string sender(int i) { return "198.18.0." + std::to_string(10 + i); }
    static constexpr int kSenders = 10;
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }
    // Takes the config by value, since it puts its own log function in. On failure the error is
    // reported here and null returned, so callers assert the pointer before they use it.
    std::unique_ptr<Ssdp> start(SsdpConfig c = config()) {
        c.log = [this](const std::string &s) {
            // The callback may run on another thread than the test that calls log(), so both take
            // the lock, and log() hands out a copy.
            std::lock_guard<std::mutex> l(log_lock_);
            log_.push_back(s);
        };
        std::string error;
        auto s = Ssdp::start(c, &error);
        EXPECT_TRUE(s) << error;
        return s;
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> l(log_lock_);
        return log_;
    }
    static std::string skip_;
    std::mutex log_lock_;
    std::vector<std::string> log_;
};
std::string SsdpLive::skip_;

// Collects NOTIFYs of one kind until every target was seen `times` times.
std::map<std::pair<std::string, std::string>, int> notifies(Udp &group, const std::string &nts, int times,
                                                             int max_age = 1800, int seconds = 8) {
    std::map<std::pair<std::string, std::string>, int> seen;
    // seen[t] adds a zero count for a target that has not come yet. The size of the returned map
    // therefore shows that nothing extra was announced, not that each target was; callers check
    // the counts too.
    auto done = [&] {
        for (const auto &t : announced())
            if (seen[t] < times) return false;
        return true;
    };
    auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done() && Clock::now() < deadline) {
        std::string d = group.recv(100);
        server::SsdpMessage m;
        // The group socket also hears the searches sent to the group, so other kinds of message
        // are passed over and not counted as failures.
        if (d.empty() || !ssdp_parse(d.data(), d.size(), &m) || m.kind != server::SsdpMessage::Notify) continue;
        EXPECT_EQ(m.nts, nts) << d;
        EXPECT_EQ(m.host, "239.255.255.250:1900") << d;
        if (nts == "ssdp:alive") {
            EXPECT_EQ(header(d, "CACHE-CONTROL"), "max-age=" + std::to_string(max_age)) << d;
            EXPECT_EQ(m.location, kLocation) << d;
            EXPECT_EQ(header(d, "SERVER"), kServer) << d;
        }
        // Keyed by NT and USN together: a right NT with a wrong USN becomes an entry of its own
        // and shows in the map's size.
        ++seen[{m.nt, m.usn}];
    }
    return seen;
}

TEST_F(SsdpLive, AnnouncesEveryTargetRepeatedlyAndSaysByebyeAtStop) {
    // Joined before start(), which sends the first alive set at once; a later join could miss it.
    Udp group("239.255.255.250", 1900, true);
    auto s = start();
    ASSERT_TRUE(s);
    // Each target at least twice: the set at start is repeated, as UDP may
    // lose a datagram.
    auto alive = notifies(group, "ssdp:alive", 2);
    for (const auto &t : announced()) EXPECT_GE(alive[t], 2) << t.first << " " << t.second;
    EXPECT_EQ(alive.size(), announced().size()) << "announced something else";
    s->stop();
    // Twice as well, and then nothing more.
    auto bye = notifies(group, "ssdp:byebye", 2);
    for (const auto &t : announced()) EXPECT_EQ(bye[t], 2) << t.first << " " << t.second;
    EXPECT_EQ(bye.size(), announced().size());
    s->stop();  // again: nothing more, nothing breaks
    // Destroying the object stops it once more, so the silence checked below covers a repeated
    // stop() and the destructor.
    s.reset();
    EXPECT_EQ(group.recv(300), "") << "a second stop sent more";
}

// Announced again before max-age runs out: a third of it here is a second.
TEST_F(SsdpLive, AnnouncesAgainWithinMaxAge) {
    Udp group("239.255.255.250", 1900, true);
    SsdpConfig c = config();
    c.max_age = 3;
    auto s = start(c);
    ASSERT_TRUE(s);
    // Five is more than the three sets of the start can give, so at least two came from the
    // repeated announcement. With the default max_age a third would be 600 s, far past the 30 s
    // allowed here.
    auto alive = notifies(group, "ssdp:alive", 5, 3, 30);
    for (const auto &t : announced()) EXPECT_GE(alive[t], 5) << "three sets at start, then again: " << t.second;
}

TEST_F(SsdpLive, AnswersEachTargetUnicastAndMulticast) {
    auto s = start();
    ASSERT_TRUE(s);
    std::string u = kUdn;
    const char *old_cd = "urn:schemas-upnp-org:service:ContentDirectory:1";
    // The ST has to come back as it was asked for, and the USN is built from that same string.
    // This shows for old_cd, where both carry version 1 although the config says 2.
    struct {
        std::string st;
        std::multiset<std::pair<std::string, std::string>> want;
    } cases[] = {
        {"ssdp:all", {announced().begin(), announced().end()}},
        {"upnp:rootdevice", {{"upnp:rootdevice", u + "::upnp:rootdevice"}}},
        {u, {{u, u}}},
        {kDevice, {{kDevice, u + "::" + kDevice}}},
        {kCd, {{kCd, u + "::" + kCd}}},
        {kCm, {{kCm, u + "::" + kCm}}},
        // An older version than ours is answered in the version asked for.
        {old_cd, {{old_cd, u + "::" + old_cd}}},
    };
    // The unicast pass leaves MX out, the multicast pass sends it. Both passes together ask for 22
    // answers, below the burst of 32 that AFloodCostsBoundedAnswers allows one sender, so the rate
    // limit does not get in the way.
    for (bool multicast : {false, true}) {
        for (const auto &c : cases) {
            // A new socket for each case, so a late answer to the case before goes to a closed
            // port and is not counted here.
            Udp client("198.18.0.1");
            client.send(search(c.st, multicast ? "1" : ""), multicast ? "239.255.255.250" : "198.18.0.1");
            auto got = answers(client, c.want.size());
            EXPECT_EQ(got, c.want) << c.st << (multicast ? " multicast" : " unicast");
            EXPECT_EQ(client.recv(200), "") << "more than asked for: " << c.st;
        }
    }
}

// Each of these is sent unicast and followed by a search that is answered
// at once: answers go in the order of the searches, so the first answer is
// the probe's.  Nothing below, answered by mistake, would carry its ST.
TEST_F(SsdpLive, LeavesUnansweredWhatItShouldNot) {
    auto s = start();
    ASSERT_TRUE(s);
    // The configured service has version 2, so an answer to ssdp:all would name version 2. An ST
    // with version 1 can come only from this probe.
    const std::string probe = "urn:schemas-upnp-org:service:ContentDirectory:1";
    const std::string unanswered[] = {
        search("ssdp:all", "", "ssdp:discover"),  // MAN without its quotes
        search("ssdp:all", "", "\"ssdp:update\""),
        search("urn:schemas-upnp-org:service:ContentDirectory:3", ""),  // newer than ours
        search("urn:schemas-upnp-org:device:MediaServer:2", ""),
        search("urn:schemas-upnp-org:device:MediaRenderer:1", ""),
        search("uuid:00000000-0000-0000-0000-000000000000", ""),
        search("urn:schemas-upnp-org:service:ContentDirectory", ""),
        search("", ""),
        "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n",  // no blank line
        "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\nST: upnp:rootdevice\r\n\r\n",
        "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n",
        std::string(2000, '\0'),
    };
    for (const std::string &bad : unanswered) {
        Udp client("198.18.0.1");
        client.send(bad, "198.18.0.1");
        client.send(search(probe, ""), "198.18.0.1");
        std::string first = client.recv(8000);
        // If the probe gets no answer either, recv() gives "" and header() "\x01", so silence
        // fails the test as well.
        EXPECT_EQ(header(first, "ST"), probe) << "answered: " << bad.substr(0, 120);
    }
}

TEST_F(SsdpLive, SendersOutsideTheServedNetworkGetNothing) {
    auto s = start();
    ASSERT_TRUE(s);
    Udp outside("198.18.7.1"), inside("198.18.0.1");
    // Unicast and multicast (with MX), then the same from inside.
    outside.send(search("ssdp:all", ""), "198.18.0.1");
    // The socket's address belongs to "elsewhere", but Udp sends its multicast out through
    // "served". The search is thus on the served link, and what sets it apart is its source
    // address.
    outside.send(search("ssdp:all", "1"));
    inside.send(search("upnp:rootdevice", ""), "198.18.0.1");
    inside.send(search("upnp:rootdevice", "1"));
    // Waiting for both inside answers first shows that the module was up and answering both ways,
    // so silence toward the outside socket means something.
    EXPECT_EQ(answers(inside, 2).size(), 2u) << "the same searches from inside are answered";
    // A multicast answer comes within MX (1 s) of its search.
    EXPECT_EQ(outside.recv(1500), "") << "answered a sender outside the served network";
}

TEST_F(SsdpLive, MulticastSearchWithoutValidMxIsIgnored) {
    auto s = start();
    ASSERT_TRUE(s);
    Udp client("198.18.0.1");
    // The empty string leaves MX out; the others send a zero, a word and a negative number. All
    // four ask for ssdp:all, so a wrong answer would bring extra datagrams to this socket.
    for (const char *mx : {"", "0", "x", "-1"}) client.send(search("ssdp:all", mx));
    client.send(search("upnp:rootdevice", "1"));
    auto got = answers(client, 1);
    EXPECT_EQ(got.count({"upnp:rootdevice", std::string(kUdn) + "::upnp:rootdevice"}), 1u);
    // Anything queued for the ignored searches would come within the
    // largest delay (MX is capped at 5 s; these had none).
    EXPECT_EQ(client.recv(1500), "") << "answered a multicast search without a valid MX";
}

TEST_F(SsdpLive, AFloodCostsBoundedAnswers) {
    auto s = start();
    ASSERT_TRUE(s);
    Udp client("198.18.0.1");
    // Without a limit this would bring 300 * 5 = 1500 answers.
    const int searches = 300;  // each asks for all five targets
    auto begin = Clock::now();
    for (int i = 0; i < searches; ++i) client.send(search("ssdp:all", ""), "198.18.0.1");
    // The loop below ends after 500 ms of silence. At 16 datagrams a second the next one is due
    // after about 63 ms, so a gap that long means the queue is empty.
    size_t got = 0;
    auto last = begin;  // the bound grows with the time the answers took, not with the wait after
    while (!client.recv(500).empty()) ++got, last = Clock::now();
    double seconds = std::chrono::duration<double>(last - begin).count();
    EXPECT_GT(got, 0u);
    // The sender's bucket: a burst of 32 datagrams and 16 a second after.
    EXPECT_LE(static_cast<double>(got), 32 + 16 * seconds + 5) << "in " << seconds << " s";
    // The bound above grows with time and would pass 1500 after some 91 s; this one still shows
    // that searches were dropped.
    EXPECT_LT(got, static_cast<size_t>(searches) * 5);
}

// Six searches of five targets make 30 answers a sender, within its own 32, but 300 from the ten
// together. What holds them down to the 128 at the start must therefore be a limit shared by the
// senders.
TEST_F(SsdpLive, AFloodFromManySendersCostsBoundedAnswersInAll) {
    auto s = start();
    ASSERT_TRUE(s);
    std::vector<std::unique_ptr<Udp>> clients;
    for (int i = 0; i < kSenders; ++i) clients.push_back(std::make_unique<Udp>(sender(i).c_str()));
    auto begin = Clock::now();
    // Each sender alone stays within its own bucket (32 datagrams).
    for (int round = 0; round < 6; ++round)
        for (auto &c : clients) c->send(search("ssdp:all", ""), "198.18.0.1");
    size_t got = 0;
    auto last = begin;
    // Waits up to 300 ms on a socket until one answer turns up, then just empties the rest without
    // waiting, so datagrams do not pile up in one socket while another is watched. It ends after a
    // pass in which no socket had anything.
    for (bool more = true; more;) {
        more = false;
        for (auto &c : clients)
            while (!c->recv(more ? 0 : 300).empty()) ++got, more = true, last = Clock::now();
    }
    double seconds = std::chrono::duration<double>(last - begin).count();
    EXPECT_GT(got, 0u);
    // In all: a burst of 128 and 64 a second after.
    EXPECT_LE(static_cast<double>(got), 128 + 64 * seconds + 5) << "in " << seconds << " s";
}

TEST_F(SsdpLive, OnLoopbackAnswersUnicastAndSaysMulticastIsUnavailable) {
    auto s = start(config("127.0.0.1"));
    ASSERT_TRUE(s);
    auto lines = log();
    int said = 0;
    // The comparison adds 0 or 1, so said is the number of lines that mention multicast. Start
    // still succeeds: the missing multicast is logged, not treated as an error.
    for (const auto &l : lines) said += l.find("multicast") != std::string::npos;
    EXPECT_EQ(said, 1) << "once, that lo does not multicast";
    Udp client("127.0.0.1");
    client.send(search("upnp:rootdevice", ""), "127.0.0.1");
    EXPECT_EQ(header(client.recv(8000), "USN"), std::string(kUdn) + "::upnp:rootdevice");
    s->stop();
}

// GUPnP's gssdp-discover, on the served link, finds every target from our
// answers alone: it starts after the alive sets of the start are over.
TEST_F(SsdpLive, GssdpDiscoverFindsEveryTargetByItsSearch) {
    if (!sh("command -v gssdp-discover")) GTEST_SKIP() << "needs gssdp-discover (gupnp-tools)";
    Udp group("239.255.255.250", 1900, true);
    auto s = start();
    ASSERT_TRUE(s);
    auto alive = notifies(group, "ssdp:alive", 3);
    // Asserted, because a set still to come could let the tool learn a target from an announcement
    // and hide a missing answer.
    for (const auto &t : announced()) ASSERT_EQ(alive[t], 3) << "the three sets of the start";
    // The command inherits the namespace and so sees "served". timeout ends it if it hangs, and
    // stderr is joined in so that its complaints appear in the failure message.
    FILE *p = popen("timeout 30 gssdp-discover -i served -t ssdp:all -n 6 2>&1", "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    // Matches the tool's own output layout, blanks included, with USN and Location on neighbouring
    // lines, so a USN listed with another location does not pass.
    for (const auto &t : announced())
        EXPECT_NE(out.find("USN:      " + t.second + "\n  Location: " + kLocation), std::string::npos)
            << t.second << " not found; gssdp-discover said:\n" << out;
}

TEST(SsdpStart, RefusesWhatItCannotServe) {
    struct {
        std::string address, interface, udn;
    } cases[] = {
        {"not-an-address", "", kUdn},
        {"203.0.113.77", "", kUdn},  // held by no interface
        {"127.0.0.1", "no-such-interface0", kUdn},
        {"127.0.0.1", "", "4d696e69-444c"},  // a UDN is uuid:...
    };
    for (const auto &c : cases) {
        SsdpConfig cfg = config(c.address);
        cfg.interface = c.interface;
        cfg.udn = c.udn;
        std::string error;
        EXPECT_FALSE(Ssdp::start(cfg, &error)) << c.address << " " << c.interface;
        // Null alone is not enough: the caller has to be told why.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
