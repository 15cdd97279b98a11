// GENA on its own: the header readers on tables, then the module with
// subscribers on loopback (the harness's event listener, peer 127.0.0.1).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/gena.h"
#include "server_harness.h"

using server::Gena;
using server::GenaAnswer;
using server::GenaProperties;
using server::GenaRequest;

namespace {

const char kService[] = "urn:upnp-org:serviceId:ContentDirectory";
const char kPeer[] = "127.0.0.1";

// The value of one header in a request head, "(none)" when missing.
std::string header(const std::string &head, const std::string &name) {
    // The search starts at the first line break, so the request line is passed over and can't be
    // taken for a header.
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        size_t colon = head.find(':', at);
        if (colon == std::string::npos) break;
        // The colon must sit exactly where the name ends. Looking for NT in a line that starts
        // with NTS, the first two letters match but the colon is at offset 3, not 2, so the line
        // is skipped.
        if (strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 && colon - at == name.size()) {
            size_t end = head.find("\r\n", colon);
            std::string v = head.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
            while (!v.empty() && v.front() == ' ') v.erase(v.begin());
            return v;
        }
    }
    // Kept apart from an empty string, which is what a header sent with no value returns.
    return "(none)";
}

// Builds a subscription that is accepted as it stands when the callback's host is the peer. Tests
// then spoil one field at a time. An empty timeout stands for no TIMEOUT header and gets the
// default.
GenaRequest subscribe_request(const std::string &callback, const std::string &peer = kPeer,
                              const std::string &timeout = "") {
    GenaRequest r;
    r.method = "SUBSCRIBE";
    r.service = kService;
    r.peer = peer;
    r.callback = callback;
    // Presence is recorded apart from the value, because a header that was sent empty and one that
    // was not sent are different requests.
    r.callback_present = true;
    r.nt = "upnp:event";
    r.nt_present = true;
    r.timeout = timeout;
    return r;
}

// Serves both renewal (SUBSCRIBE) and UNSUBSCRIBE. It leaves CALLBACK and NT unset, since either
// of them next to a SID turns the answer into a 400.
GenaRequest sid_request(const char *method, const std::string &sid, const std::string &timeout = "") {
    GenaRequest r;
    r.method = method;
    r.service = kService;
    r.peer = kPeer;
    r.sid = sid;
    r.sid_present = true;
    r.timeout = timeout;
    return r;
}

std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/event"; }
// The angle brackets are part of the header's syntax, so two results joined together already form
// a valid list of two callbacks.
std::string cb(int port) { return "<" + url(port) + ">"; }

Gena::InitialState state_of(GenaProperties p) {
    // The properties are captured by copy, because Gena calls this long after the argument of
    // state_of() is gone. An unknown service gets an empty set, which handle() answers with 404.
    return [p](const std::string &service) { return service == kService ? p : GenaProperties(); };
}

// Waits for a condition with a generous bound.
template <typename F> bool eventually(F f, int timeout_ms = 20000) {
    // The steady clock keeps the bound right when the system time is changed during a run.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts. The function may run many times and should therefore change nothing.
    return f();
}

// The log lines of a Gena, for the tests that wait for what it did.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this Log, so the Log must outlive the Gena that
    // holds it. The tests declare it first for that reason. The mutex is needed because lines can
    // arrive while the test thread is counting.
    std::function<void(const std::string &)> sink() {
        return [this](const std::string &l) {
            std::lock_guard<std::mutex> hold(mutex);
            lines.push_back(l);
        };
    }
    size_t count(const std::string &text) {
        std::lock_guard<std::mutex> hold(mutex);
        size_t n = 0;
        // Counts lines, not occurrences: a line that holds the text twice adds one.
        for (const auto &l : lines) n += l.find(text) != std::string::npos;
        return n;
    }
};

// Gives each test a fresh listener. Being a member of the fixture, it outlives a Gena declared in
// the test body, so deliveries still running at the end have somewhere to go.
class GenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(listener.start(kPeer, &why)) << why;
    }
    servertest::EventListener listener;
};

// --- the readers ----------------------------------------------------------

TEST(GenaParse, Timeout) {
    // Read with a default of 600 and a maximum of 1800. Malformed values and zero fall back to the
    // default, while large ones are capped. 4294967297 is 2^32 + 1 and 18446744073709551617 is
    // 2^64 + 1: a parser that let them wrap would grant 1 second instead of 1800.
    struct {
        const char *header;
        unsigned want;
    } cases[] = {
        {"Second-300", 300},           {"second-300", 300},
        {" SECOND-5 ", 5},             {"Second-1800", 1800},
        {"Second-1801", 1800},         {"Second-infinite", 1800},
        {"Second-INFINITE", 1800},     {"Second-99999999999", 1800},
        {"Second-18446744073709551617", 1800},
        {"Second-4294967297", 1800},   {"", 600},
        {"Second-", 600},              {"Second-abc", 600},
        {"Second--5", 600},            {"Second-5x", 600},
        {"300", 600},                  {"Minute-5", 600},
        {"Second-0", 600},             {"Second-+5", 600},
    };
    for (const auto &c : cases) EXPECT_EQ(server::gena_parse_timeout(c.header, 600, 1800), c.want) << c.header;
    EXPECT_EQ(server::gena_parse_timeout("", 3600, 1800), 1800u) << "the default never passes the maximum";
}

TEST(GenaParse, Callbacks) {
    // One vector is used for all calls on purpose: a successful call must replace what the last
    // one left, and a failed call must leave it empty.
    std::vector<std::string> urls;
    ASSERT_TRUE(server::gena_parse_callbacks("<http://a/>", &urls));
    EXPECT_EQ(urls, std::vector<std::string>({"http://a/"}));
    ASSERT_TRUE(server::gena_parse_callbacks(" <http://a/>\t<http://b:1/x> ", &urls));
    EXPECT_EQ(urls, std::vector<std::string>({"http://a/", "http://b:1/x"}));
    // Text outside the brackets or a bracket left open refuses the whole header, even where a good
    // URL could be picked out of it.
    for (const char *bad : {"", "   ", "http://a/", "<http://a/", "<http://a/>x", "x<http://a/>", "<a><b"}) {
        EXPECT_FALSE(server::gena_parse_callbacks(bad, &urls)) << bad;
        EXPECT_TRUE(urls.empty()) << bad;
    }
}

TEST(GenaParse, CallbackAtThePeersOwnAddressOnly) {
    // The host must be the peer's address in plain dotted form. 2130706433 is 127 * 2^24 + 1, the
    // same address as one number, and it is refused along with the hexadecimal and shortened
    // spellings. User info before an @ is refused even when the real host matches, and a port must
    // lie in 1 to 65535 when a colon announces one.
    struct {
        const char *url;
        bool ok;
    } cases[] = {
        {"http://127.0.0.1/", true},
        {"http://127.0.0.1:4004/event/1?x=2", true},
        {"HTTP://127.0.0.1:65535", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.2:4004/", false},
        {"http://localhost:4004/", false},
        {"https://127.0.0.1:4004/", false},
        {"ftp://127.0.0.1/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://2130706433/", false},
        {"http://0x7f.0.0.1/", false},
        {"http://127.1/", false},
        {"http://127.0.0.1@10.0.0.1/", false},
        {"http://u:p@127.0.0.1/", false},
        {"http://10.0.0.1/#@127.0.0.1", false},
        {"http://127.0.0.1:0/", false},
        {"http://127.0.0.1:65536/", false},
        {"http://127.0.0.1:80x/", false},
        {"http://127.0.0.1:/", false},
        {"http://[::1]/", false},
        {"http://127.0.0.1/a b", false},
        {"garbage", false},
        {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(server::gena_callback_allowed(c.url, kPeer), c.ok) << c.url;
    EXPECT_FALSE(server::gena_callback_allowed("http://127.0.0.1/", "")) << "no peer, no callback";
    // An IPv6 peer does not match the IPv4 loopback address, although both mean this machine.
    EXPECT_FALSE(server::gena_callback_allowed("http://127.0.0.1/", "::1"));
}

TEST(GenaParse, Sid) {
    // Blanks around the SID are trimmed, blanks or line breaks inside it refuse it. The empty
    // string is the failure value, so it can never be a valid SID.
    EXPECT_EQ(server::gena_parse_sid(" uuid:abc "), "uuid:abc");
    for (const char *bad : {"", "uuid:", "abc", "uuid:a b", "uuid:a\r\nX: y"})
        EXPECT_EQ(server::gena_parse_sid(bad), "") << bad;
}

TEST(GenaParse, PropertysetEscapesValues) {
    // Properties come out in the order given, and the five characters special to XML are escaped
    // in the values. The tests of whole event bodies below rely on both.
    EXPECT_EQ(server::gena_propertyset({{"A", "1"}, {"B", "<&>\"'"}}),
              "<?xml version=\"1.0\"?><e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
              "<e:property><A>1</A></e:property>"
              "<e:property><B>&lt;&amp;&gt;&quot;&apos;</B></e:property></e:propertyset>");
}

// --- requests and answers ---------------------------------------------------

TEST_F(GenaTest, HeaderMixes) {
    Gena gena({}, state_of({{"SystemUpdateID", "1"}}));
    const GenaAnswer first = gena.handle(subscribe_request(cb(listener.port())));
    ASSERT_EQ(first.status, 200);
    // The table can't hold a SID made at run time, so its rows say "known" and the loop puts this
    // one in.
    const std::string known = first.sid;

    // Bits to be combined: C | N is 3, a request with CALLBACK and NT but no SID.
    enum Has { C = 1, N = 2, S = 4 };
    // The rules the rows pin down: a SID together with CALLBACK or NT is a contradiction and gives
    // 400, a missing or unknown item gives 412, another method gives 405. For UNSUBSCRIBE the
    // missing SID decides first, so CALLBACK and NT without a SID give 412 and not 400.
    struct {
        const char *what, *method;
        int has;
        const char *nt, *sid;
        int status;
    } cases[] = {
        {"no CALLBACK", "SUBSCRIBE", N, "upnp:event", "", 412},
        {"no NT", "SUBSCRIBE", C, "", "", 412},
        {"neither", "SUBSCRIBE", 0, "", "", 412},
        {"another NT", "SUBSCRIBE", C | N, "upnp:other", "", 412},
        {"empty NT", "SUBSCRIBE", C | N, "", "", 412},
        {"SID and CALLBACK", "SUBSCRIBE", S | C, "", "known", 400},
        {"SID and NT", "SUBSCRIBE", S | N, "upnp:event", "known", 400},
        {"SID, CALLBACK and NT", "SUBSCRIBE", S | C | N, "upnp:event", "known", 400},
        {"renewal of an unknown SID", "SUBSCRIBE", S, "", "uuid:00000000-0000-0000-0000-000000000000", 412},
        {"renewal with an empty SID", "SUBSCRIBE", S, "", "", 412},
        {"UNSUBSCRIBE without SID", "UNSUBSCRIBE", 0, "", "", 412},
        {"UNSUBSCRIBE of an unknown SID", "UNSUBSCRIBE", S, "", "uuid:nobody", 412},
        {"UNSUBSCRIBE with CALLBACK", "UNSUBSCRIBE", S | C, "", "known", 400},
        {"UNSUBSCRIBE with NT", "UNSUBSCRIBE", S | N, "upnp:event", "known", 400},
        {"UNSUBSCRIBE with CALLBACK and no SID", "UNSUBSCRIBE", C | N, "upnp:event", "", 412},
        {"another method", "NOTIFY", C | N, "upnp:event", "", 405},
    };
    for (const auto &c : cases) {
        // A new request per row, so no field set for one row leaks into the next.
        GenaRequest r;
        r.method = c.method;
        r.service = kService;
        r.peer = kPeer;
        r.callback_present = (c.has & C) != 0;
        if (r.callback_present) r.callback = cb(listener.port());
        r.nt_present = (c.has & N) != 0;
        r.nt = c.nt;
        r.sid_present = (c.has & S) != 0;
        r.sid = std::string(c.sid) == "known" ? known : c.sid;
        EXPECT_EQ(gena.handle(r).status, c.status) << c.what;
    }
    // Several rows carry the live SID, two of them in an UNSUBSCRIBE. The count staying at 1 shows
    // that a request refused with 400 has no effect on the subscription it names.
    EXPECT_EQ(gena.subscriptions(), 1u) << "no refused request took or dropped a subscription";

    GenaRequest other = subscribe_request(cb(listener.port()));
    other.service = "urn:upnp-org:serviceId:Nothing";
    EXPECT_EQ(gena.handle(other).status, 404) << "a service with nothing evented";
    other.service = "";
    EXPECT_EQ(gena.handle(other).status, 404);
    EXPECT_EQ(gena.subscriptions(), 1u);
}

TEST_F(GenaTest, CallbackElsewhereIsRefusedAndNeverSentTo) {
    Gena gena({}, state_of({{"SystemUpdateID", "1"}}));
    const std::string p = std::to_string(listener.port());
    // The URLs carry the listener's real port, so a NOTIFY sent to one that resolves to it, such
    // as the localhost one, would show up as a connection below.
    for (const std::string &c : std::vector<std::string>{"<http://127.0.0.2:" + p + "/>", "<http://localhost:" + p + "/>",
                                 "<https://127.0.0.1:" + p + "/>", "<http://127.0.0.1@127.0.0.2:" + p + "/>",
                                 "http://127.0.0.1:" + p + "/", "<garbage>", ""}) {
        const GenaAnswer a = gena.handle(subscribe_request(c));
        EXPECT_EQ(a.status, 412) << c;
        EXPECT_TRUE(a.sid.empty()) << c;
    }
    // The listener is at 127.0.0.1; a subscriber at 127.0.0.2 naming it is
    // the attack itself.
    EXPECT_EQ(gena.handle(subscribe_request(cb(listener.port()), "127.0.0.2")).status, 412);
    EXPECT_EQ(gena.subscriptions(), 0u);

    // Of a list, the callbacks elsewhere are dropped and the rest kept.
    const GenaAnswer ok = gena.handle(subscribe_request("<http://10.9.9.9:" + p + "/>" + cb(listener.port())));
    ASSERT_EQ(ok.status, 200);
    gena.response_sent(ok.sid);
    gena.notify(kService, {{"SystemUpdateID", "2"}});
    ASSERT_TRUE(listener.wait(2, 20000));
    // Stopping before the events are read makes the exact counts below final.
    gena.stop();
    const auto events = listener.events();
    ASSERT_EQ(events.size(), 2u) << "only the accepted subscription's events came";
    // Two connections for two events: each NOTIFY had its own, and none was opened for a refused
    // subscription.
    EXPECT_EQ(listener.connections(), 2u);
    for (const auto &e : events) EXPECT_EQ(header(e.head, "SID"), ok.sid);
}

TEST_F(GenaTest, TimeoutsGrantedAndCapped) {
    Gena::Options o;
    o.max_timeout_s = 1800;
    // The default lies below the maximum, so the expected values tell which of the two was
    // applied.
    o.default_timeout_s = 900;
    Gena gena(o, state_of({{"SystemUpdateID", "1"}}));
    struct {
        const char *timeout;
        unsigned want;
    } cases[] = {{"Second-300", 300}, {"Second-infinite", 1800}, {"", 900},
                 {"Second-99999999999", 1800}, {"Second-x", 900}};
    for (const auto &c : cases) {
        // The five subscriptions stay in place side by side, so this also needs a default cap per
        // address of at least five.
        const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port()), kPeer, c.timeout));
        ASSERT_EQ(a.status, 200) << c.timeout;
        EXPECT_EQ(a.timeout_s, c.want) << c.timeout;
        // A renewal works out its time from its own TIMEOUT header. With an empty one it gets the
        // default of 900, not what was granted before.
        const GenaAnswer renewed = gena.handle(sid_request("SUBSCRIBE", a.sid, c.timeout));
        EXPECT_EQ(renewed.status, 200) << c.timeout;
        EXPECT_EQ(renewed.timeout_s, c.want) << "renewal, " << c.timeout;
    }
}

TEST_F(GenaTest, CapsInAllAndPerAddress) {
    Gena::Options o;
    o.max_subscriptions = 4;
    o.max_per_address = 2;
    Gena gena(o, state_of({{"SystemUpdateID", "1"}}));
    // Callbacks need not answer here: only the counting is looked at.
    auto from = [&](const std::string &peer) {
        // The peer's address is also the callback's host, so the request passes the address check
        // and only the caps can refuse it.
        return gena.handle(subscribe_request("<http://" + peer + ":9/>", peer));
    };
    const GenaAnswer a1 = from("127.0.0.1");
    EXPECT_EQ(a1.status, 200);
    EXPECT_EQ(from("127.0.0.1").status, 200);
    EXPECT_EQ(from("127.0.0.1").status, 503) << "third from one address";
    EXPECT_EQ(from("127.0.0.2").status, 200);
    EXPECT_EQ(from("127.0.0.2").status, 200);
    // This address has no subscription yet, but two from each of the others make 4, the limit in
    // all.
    EXPECT_EQ(from("127.0.0.3").status, 503) << "fifth in all";
    EXPECT_EQ(gena.subscriptions(), 4u);
    // A renewal is no new subscription.
    EXPECT_EQ(gena.handle(sid_request("SUBSCRIBE", a1.sid)).status, 200);
    EXPECT_EQ(gena.handle(sid_request("UNSUBSCRIBE", a1.sid)).status, 200);
    EXPECT_EQ(from("127.0.0.3").status, 200) << "a place came free";
    // After the UNSUBSCRIBE this address holds one of its two places, so the refusal comes from
    // the total, which is 4 again.
    EXPECT_EQ(from("127.0.0.1").status, 503) << "in all again";
}

TEST_F(GenaTest, RenewalAndUnsubscribe) {
    Gena gena({}, state_of({{"SystemUpdateID", "1"}}));
    const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port()), kPeer, "Second-100"));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.sid.rfind("uuid:", 0), 0u) << a.sid;
    // 5 characters for the prefix and 36 for a UUID in text form, 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.sid.size(), 5u + 36u) << a.sid;
    const GenaAnswer b = gena.handle(subscribe_request(cb(listener.port())));
    ASSERT_EQ(b.status, 200);
    EXPECT_NE(a.sid, b.sid);

    const GenaAnswer renewed = gena.handle(sid_request("SUBSCRIBE", a.sid, "Second-200"));
    EXPECT_EQ(renewed.status, 200);
    EXPECT_EQ(renewed.sid, a.sid);
    EXPECT_EQ(renewed.timeout_s, 200u);
    GenaRequest elsewhere = sid_request("SUBSCRIBE", a.sid);
    elsewhere.service = "urn:upnp-org:serviceId:ConnectionManager";
    // A SID is bound to its service. The answer is 412 for an unknown subscription, not the 404
    // that a new subscription to a service without evented values gets.
    EXPECT_EQ(gena.handle(elsewhere).status, 412) << "a SID of another service";

    EXPECT_EQ(gena.handle(sid_request("UNSUBSCRIBE", a.sid)).status, 200);
    EXPECT_EQ(gena.subscriptions(), 1u);
    // A second UNSUBSCRIBE finds nothing and is refused like a SID that never existed.
    EXPECT_EQ(gena.handle(sid_request("UNSUBSCRIBE", a.sid)).status, 412);
    EXPECT_EQ(gena.handle(sid_request("SUBSCRIBE", a.sid)).status, 412) << "renewal after UNSUBSCRIBE";
    // Blanks around the SID are trimmed before the lookup.
    EXPECT_EQ(gena.handle(sid_request("UNSUBSCRIBE", " " + b.sid + " ")).status, 200);
    EXPECT_EQ(gena.subscriptions(), 0u);
}

// --- events -----------------------------------------------------------------

TEST_F(GenaTest, InitialEventThenLaterOnesInOrder) {
    Gena::Options o;
    o.user_agent = "test-agent/1";
    Gena gena(o, state_of({{"SystemUpdateID", "7"}, {"ContainerUpdateIDs", ""}}));
    const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port())));
    ASSERT_EQ(a.status, 200);
    // Before its 200 is out: queued behind the initial event.
    gena.notify(kService, {{"SystemUpdateID", "8"}, {"ContainerUpdateIDs", "0,8"}});
    gena.response_sent(a.sid);
    // Must neither reach this subscriber nor use up a number: the next event still has SEQ 2.
    gena.notify("urn:upnp-org:serviceId:ConnectionManager", {{"SourceProtocolInfo", "x"}});
    gena.notify(kService, {{"SystemUpdateID", "9"}, {"ContainerUpdateIDs", "a&b,<c>,\"'"}});
    ASSERT_TRUE(listener.wait(3, 20000));
    gena.stop();

    const auto events = listener.events();
    ASSERT_EQ(events.size(), 3u) << "nothing of another service";
    const char *want_body[] = {
        "<e:property><SystemUpdateID>7</SystemUpdateID></e:property>"
        "<e:property><ContainerUpdateIDs></ContainerUpdateIDs></e:property>",
        "<e:property><SystemUpdateID>8</SystemUpdateID></e:property>"
        "<e:property><ContainerUpdateIDs>0,8</ContainerUpdateIDs></e:property>",
        "<e:property><SystemUpdateID>9</SystemUpdateID></e:property>"
        "<e:property><ContainerUpdateIDs>a&amp;b,&lt;c&gt;,&quot;&apos;</ContainerUpdateIDs></e:property>",
    };
    for (size_t i = 0; i < events.size(); ++i) {
        const auto &e = events[i];
        EXPECT_EQ(e.head.rfind("NOTIFY /event HTTP/1.1\r\n", 0), 0u) << e.head;
        // SEQ starts at 0 with the initial event and rises by one per event, so the index in order
        // of arrival is the expected number.
        EXPECT_EQ(header(e.head, "SEQ"), std::to_string(i));
        EXPECT_EQ(header(e.head, "SID"), a.sid);
        EXPECT_EQ(header(e.head, "NT"), "upnp:event");
        EXPECT_EQ(header(e.head, "NTS"), "upnp:propchange");
        EXPECT_EQ(header(e.head, "CONTENT-TYPE"), "text/xml; charset=\"utf-8\"");
        EXPECT_EQ(header(e.head, "HOST"), "127.0.0.1:" + std::to_string(listener.port()));
        EXPECT_EQ(header(e.head, "User-Agent"), "test-agent/1");
        EXPECT_EQ(e.body, std::string("<?xml version=\"1.0\"?><e:propertyset "
                                      "xmlns:e=\"urn:schemas-upnp-org:event-1-0\">") +
                              want_body[i] + "</e:propertyset>")
            << "event " << i;
    }
}

TEST_F(GenaTest, ChangeWhileInitialValuesAreReadFollowsThem) {
    // The values' owner notifies a change while the initial values are read:
    // the new subscriber must get it, after its initial event.
    Gena *self = nullptr;
    // The function refers to self by reference because it has to exist before the Gena it calls.
    // It is set before the first request, so it is never used while null. The call re-enters Gena
    // from inside handle(), so holding a plain mutex that notify() also takes would deadlock here.
    Gena gena({}, [&self](const std::string &) {
        self->notify(kService, {{"SystemUpdateID", "8"}});
        return GenaProperties{{"SystemUpdateID", "7"}};
    });
    self = &gena;
    const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port())));
    ASSERT_EQ(a.status, 200);
    gena.response_sent(a.sid);
    ASSERT_TRUE(listener.wait(2, 20000));
    gena.stop();
    const auto events = listener.events();
    ASSERT_EQ(events.size(), 2u);
    // The change to 8 was raised before the 7 was returned, yet 7 must go first: an initial event
    // arriving last would leave the subscriber with the old value.
    EXPECT_EQ(servertest::event_value(events[0].body, "SystemUpdateID"), "7");
    EXPECT_EQ(header(events[0].head, "SEQ"), "0");
    EXPECT_EQ(servertest::event_value(events[1].body, "SystemUpdateID"), "8");
    EXPECT_EQ(header(events[1].head, "SEQ"), "1");
}

TEST_F(GenaTest, InitialEventGoesWithoutResponseSent) {
    Gena gena({}, state_of({{"SystemUpdateID", "7"}}));
    // response_sent() is left out on purpose. It lets the initial event go early, but Gena must
    // send it in time without that call.
    ASSERT_EQ(gena.handle(subscribe_request(cb(listener.port()))).status, 200);
    ASSERT_TRUE(listener.wait(1, 20000)) << "the front never said the 200 went out";
    EXPECT_EQ(header(listener.events()[0].head, "SEQ"), "0");
}

TEST_F(GenaTest, CallbacksTriedInOrder) {
    Gena gena({}, state_of({{"SystemUpdateID", "7"}}));
    // Nothing listens on this port, so the first callback fails and the second has to take over.
    const int closed = servertest::free_port();
    const GenaAnswer a = gena.handle(subscribe_request(cb(closed) + cb(listener.port())));
    ASSERT_EQ(a.status, 200);
    gena.response_sent(a.sid);
    for (int i = 0; i < 4; ++i) gena.notify(kService, {{"SystemUpdateID", std::to_string(8 + i)}});
    // The initial event and the values 8 to 11 make five. The SEQ check then shows that falling
    // back to the second callback neither loses nor renumbers an event.
    ASSERT_TRUE(listener.wait(5, 20000));
    gena.stop();
    const auto events = listener.events();
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(header(events[i].head, "SEQ"), std::to_string(i));
}

TEST(GenaFailures, CallbackThatKeepsFailingIsDropped) {
    Log log;
    Gena::Options o;
    // Traced through: the initial event fails first, the change to 8 second, and the subscription
    // stands. The change to 9 is the third failure and drops it.
    o.max_failures = 3;
    o.log = log.sink();
    Gena gena(o, state_of({{"SystemUpdateID", "7"}}));
    const GenaAnswer a = gena.handle(subscribe_request(cb(servertest::free_port())));
    ASSERT_EQ(a.status, 200);
    gena.response_sent(a.sid);
    gena.notify(kService, {{"SystemUpdateID", "8"}});
    // Both failures must be in the log before the count is checked, or the check could pass with
    // fewer failures than it claims.
    ASSERT_TRUE(eventually([&] { return log.count("failed:") >= 2; }));
    EXPECT_EQ(gena.subscriptions(), 1u) << "two failures of three";
    gena.notify(kService, {{"SystemUpdateID", "9"}});
    ASSERT_TRUE(eventually([&] { return gena.subscriptions() == 0; }));
    EXPECT_EQ(log.count("dropped"), 1u);
    EXPECT_EQ(gena.handle(sid_request("SUBSCRIBE", a.sid)).status, 412);
}

TEST_F(GenaTest, ExpiredSubscriptionsAreFreed) {
    Gena::Options o;
    // Caps even an infinite request at one second, which keeps the test short.
    o.max_timeout_s = 1;
    o.max_per_address = 4;
    Gena gena(o, state_of({{"SystemUpdateID", "7"}}));
    std::vector<std::string> sids;
    for (int i = 0; i < 3; ++i) {
        const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port()), kPeer, "Second-infinite"));
        ASSERT_EQ(a.status, 200);
        EXPECT_EQ(a.timeout_s, 1u);
        sids.push_back(a.sid);
    }
    // No request comes in meanwhile, so places must come free by time alone, not as a side effect
    // of a later handle().
    ASSERT_TRUE(eventually([&] { return gena.subscriptions() == 0; }));
    for (const auto &sid : sids) EXPECT_EQ(gena.handle(sid_request("SUBSCRIBE", sid)).status, 412);
}

TEST_F(GenaTest, SlowSubscriberHoldsNoOtherUp) {
    // A socket that listens and never answers: the NOTIFY to it waits.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so bind() gets port 0 and the system picks a free one. getsockname()
    // below reads which.
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // The kernel completes connections into the backlog without accept(), so the sender connects
    // and then waits for an answer that never comes.
    ASSERT_EQ(listen(silent, 8), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr *>(&sa), &len), 0);

    Gena::Options o;
    // Ten minutes, far beyond the waits in this test, so a pass can't come from the slow NOTIFY
    // simply timing out.
    o.notify_timeout = std::chrono::milliseconds(600000);
    Gena gena(o, state_of({{"SystemUpdateID", "7"}}));
    const GenaAnswer slow = gena.handle(subscribe_request(cb(ntohs(sa.sin_port))));
    ASSERT_EQ(slow.status, 200);
    gena.response_sent(slow.sid);
    // Its NOTIFY is on the way once its connection waits to be accepted.
    struct pollfd pending = {silent, POLLIN, 0};
    ASSERT_EQ(poll(&pending, 1, 20000), 1);
    const GenaAnswer fast = gena.handle(subscribe_request(cb(listener.port())));
    ASSERT_EQ(fast.status, 200);
    gena.response_sent(fast.sid);
    // Goes to both subscribers. The fast one must get two events, its initial one and this, while
    // the other's first is still unanswered.
    gena.notify(kService, {{"SystemUpdateID", "8"}});
    EXPECT_TRUE(listener.wait(2, 20000)) << "the other subscriber waited for the silent one";
    // With the silent one's NOTIFY in flight: stop() gives it up, it does
    // not sit out the timeout (the test's own time limit would show that).
    gena.stop();
    // A second call must be harmless.
    gena.stop();
    EXPECT_EQ(gena.subscriptions(), 0u);
    // After stop() a valid request gets 503, the same answer as when no place is free.
    EXPECT_EQ(gena.handle(subscribe_request(cb(listener.port()))).status, 503) << "after stop()";
    close(silent);
}

// --- the sender process ------------------------------------------------------

std::vector<pid_t> senders(const char *program = "upnpav-notify") { return servertest::children(getpid(), program); }

// A TCP port on loopback that takes connections and never reads or answers.
int silent_listener(int *port) {
    // Close-on-exec keeps the socket out of the sender process. The caller owns the returned
    // descriptor and closes it; -1 means the setup failed and the port was not set.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return -1;
    *port = ntohs(sa.sin_port);
    return fd;
}

TEST_F(GenaTest, SenderStartsWithTheFirstNotifyHoldsOnlyItsSocketAndEndsWhenQuiet) {
    // As in the server: stop signals blocked for sigwait, and a descriptor
    // left open across exec.
    sigset_t stop_signals, old;
    // The signals are blocked just while Gena is constructed, so threads started there inherit the
    // mask. The sender must not pass it on to itself, or a SIGTERM would stay pending.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop_signals, &old), 0);
    servertest::TempDir dir;
    const std::string leaked_path = dir.path + "/left-open";
    // Opened without close-on-exec, so it survives into a child unless something closes it on the
    // way.
    const int leaked = open(leaked_path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(leaked, 0);
    Gena gena({}, state_of({{"SystemUpdateID", "7"}}));
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_TRUE(senders().empty()) << "no sender before there is something to send";

    const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port())));
    ASSERT_EQ(a.status, 200);
    gena.response_sent(a.sid);
    ASSERT_TRUE(listener.wait(1, 20000));
    const std::vector<pid_t> first = senders();
    ASSERT_EQ(first.size(), 1u) << "the initial event went through one sender";
    const std::string proc = "/proc/" + std::to_string(first[0]);
    // Names what a descriptor of the sender points to, or gives an empty string if it is not open.
    // readlink() adds no terminator, so the string is built from the returned length.
    auto target = [&](int fd) {
        char to[PATH_MAX];
        ssize_t n = readlink((proc + "/fd/" + std::to_string(fd)).c_str(), to, sizeof to - 1);
        return n > 0 ? std::string(to, static_cast<size_t>(n)) : std::string();
    };
    EXPECT_EQ(target(0), "/dev/null");
    EXPECT_EQ(target(1), "/dev/null");
    EXPECT_EQ(target(3).rfind("socket:", 0), 0u) << target(3);
    // Past its socket, only what libcurl opens for itself.
    for (int fd = 4; fd < 256; ++fd) EXPECT_NE(target(fd), leaked_path) << "descriptor " << fd;
    std::ifstream status(proc + "/status");
    std::string line, blocked;
    // SigBlk is a hexadecimal mask with bit n-1 for signal n. SIGHUP (1) and SIGTERM (15) still
    // blocked would end in 4001, so anything but zeros fails the check.
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(7);
    EXPECT_EQ(blocked.find_first_not_of("\t 0"), std::string::npos) << "blocked:" << blocked;
    close(leaked);

    // With nothing to send it ends by itself (after about 10 s); the next
    // event starts another.
    ASSERT_TRUE(eventually([] { return senders().empty(); }, 40000));
    // The subscription outlives the idle sender.
    EXPECT_EQ(gena.subscriptions(), 1u);
    gena.notify(kService, {{"SystemUpdateID", "8"}});
    ASSERT_TRUE(listener.wait(2, 20000));
    EXPECT_EQ(servertest::event_value(listener.events()[1].body, "SystemUpdateID"), "8");
    // SEQ goes on from 1 in a new process, so the numbering is not kept in the sender.
    EXPECT_EQ(header(listener.events()[1].head, "SEQ"), "1");
    EXPECT_EQ(senders().size(), 1u);
    gena.stop();
    EXPECT_TRUE(senders().empty()) << "stop() ends the sender and waits for it";
}

// A stand-in sender (stand_in_notify_worker.cpp) for the length of a test.
class StandInSender {
public:
    explicit StandInSender(const char *mode) {
        mark_ = dir_.path + "/mark";
        // The environment belongs to the whole process and is inherited by the sender when it
        // starts. Create this object before the Gena under test and let it go after it, so that
        // the variables don't change while Gena is running.
        setenv("UPNPAV_NOTIFY_WORKER", UPNPAV_STAND_IN_NOTIFY_WORKER, 1);
        setenv("UPNPAV_TEST_NOTIFY_MODE", mode, 1);
        setenv("UPNPAV_TEST_NOTIFY_MARK", mark_.c_str(), 1);
    }
    ~StandInSender() {
        unsetenv("UPNPAV_NOTIFY_WORKER");
        unsetenv("UPNPAV_TEST_NOTIFY_MODE");
        unsetenv("UPNPAV_TEST_NOTIFY_MARK");
    }
    // How many senders were started.
    size_t runs() const {
        // One line per start. Before the first start there is no file, and the loop then counts 0.
        std::ifstream in(mark_ + ".runs");
        size_t n = 0;
        std::string line;
        while (std::getline(in, line)) ++n;
        return n;
    }

private:
    servertest::TempDir dir_;
    std::string mark_;
};

TEST_F(GenaTest, SenderThatStopsMidDeliveryIsReplacedAndTheEventStillGoes) {
    struct {
        const char *mode, *logged;
    } cases[] = {{"crash", "the event sender stopped (signal 6)"}, {"hang", "said nothing for too long and was killed"}};
    // The fixture's listener serves both cases, so its count goes on. The first case waits for
    // events 1 and 2, the second for 3 and 4.
    size_t events = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        StandInSender stand_in(c.mode);
        // New for each case, so the log counts start at zero.
        Log log;
        Gena::Options o;
        // One failure would drop it: the lost sender must not count as one.
        o.max_failures = 1;
        // Short, so that the sender that hangs is noticed soon.
        o.notify_timeout = std::chrono::milliseconds(300);
        o.log = log.sink();
        Gena gena(o, state_of({{"SystemUpdateID", "7"}}));
        const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port())));
        ASSERT_EQ(a.status, 200);
        gena.response_sent(a.sid);
        ASSERT_TRUE(listener.wait(events + 1, 20000)) << "the initial event, through the second sender";
        EXPECT_EQ(log.count(c.logged), 1u);
        // One start for the sender that fails and one for its replacement.
        EXPECT_EQ(stand_in.runs(), 2u);
        EXPECT_EQ(gena.subscriptions(), 1u) << "a sender's fault is not the subscriber's";
        gena.notify(kService, {{"SystemUpdateID", "8"}});
        ASSERT_TRUE(listener.wait(events + 2, 20000));
        gena.stop();
        const auto got = listener.events();
        // The exact number matters: repeating an event after a lost sender must not deliver it
        // twice.
        ASSERT_EQ(got.size(), events + 2) << "each event came once";
        EXPECT_EQ(header(got[events].head, "SEQ"), "0");
        EXPECT_EQ(header(got[events].head, "SID"), a.sid);
        EXPECT_EQ(header(got[events + 1].head, "SEQ"), "1");
        EXPECT_EQ(stand_in.runs(), 2u) << "the second sender took the next event too";
        events = got.size();
    }
}

TEST_F(GenaTest, SenderThatAlwaysCrashesCostsEachEventOneMoreTryAndNoMore) {
    StandInSender stand_in("crash-always");
    Log log;
    Gena::Options o;
    // Traced through: each event is tried with two senders and then counts as one failed NOTIFY.
    // The initial event uses runs 1 and 2 and leaves the subscription in place, the change to 8
    // uses runs 3 and 4 and drops it.
    o.max_failures = 2;
    o.log = log.sink();
    Gena gena(o, state_of({{"SystemUpdateID", "7"}}));
    const GenaAnswer a = gena.handle(subscribe_request(cb(listener.port())));
    ASSERT_EQ(a.status, 200);
    gena.response_sent(a.sid);
    ASSERT_TRUE(eventually([&] { return log.count("stopped on it twice") == 1; }));
    EXPECT_EQ(stand_in.runs(), 2u);
    EXPECT_EQ(gena.subscriptions(), 1u);
    gena.notify(kService, {{"SystemUpdateID", "8"}});
    ASSERT_TRUE(eventually([&] { return gena.subscriptions() == 0; })) << "two failed NOTIFYs drop it";
    EXPECT_EQ(stand_in.runs(), 4u);
    EXPECT_EQ(log.count("dropped"), 1u);
    EXPECT_EQ(listener.connections(), 0u);
}

TEST(GenaFailures, SubscriberThatNeverAnswersIsDroppedAndTheSenderKept) {
    int port = 0;
    const int silent = silent_listener(&port);
    ASSERT_GE(silent, 0);
    Log log;
    Gena::Options o;
    o.max_failures = 2;
    o.notify_timeout = std::chrono::milliseconds(300);
    o.log = log.sink();
    Gena gena(o, state_of({{"SystemUpdateID", "7"}}));
    const GenaAnswer a = gena.handle(subscribe_request(cb(port)));
    ASSERT_EQ(a.status, 200);
    gena.response_sent(a.sid);
    ASSERT_TRUE(eventually([&] { return log.count("failed:") == 1; }));
    // Taken after the first timeout, to be compared at the end: the same process id means that the
    // sender lived through both failures.
    const std::vector<pid_t> sender = senders();
    gena.notify(kService, {{"SystemUpdateID", "8"}});
    ASSERT_TRUE(eventually([&] { return gena.subscriptions() == 0; }));
    EXPECT_EQ(log.count("dropped"), 1u);
    EXPECT_EQ(log.count("Timeout"), 2u) << "the sender's own time limit, each time";
    // The log lines about a lost sender contain these words, so a count of zero means that none
    // was reported.
    EXPECT_EQ(log.count("event sender"), 0u) << "a slow subscriber is not a hung sender";
    EXPECT_EQ(senders(), sender);
    close(silent);
}

}  // namespace
