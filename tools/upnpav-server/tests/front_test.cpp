// The HTTP front as clients meet it: Host, HTTP/1.0 and kept-alive
// connections byte for byte on a raw socket, the DLNA transfer headers,
// bounded request bodies, the SOAP reader's refusals, and the client rules
// of the library reached through the request's own headers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "server_harness.h"

using namespace servertest;
namespace fs = std::filesystem;

namespace {

// The service type goes into a request twice: as the namespace of the action element that
// envelope() writes, and before the "#" in SOAPACTION. The strict SOAP test relies on this by
// changing one and leaving the other alone.
const char kCdType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
// Value for the X-AV-Client-Info header. The client rules test swaps its "1.7" for "2.0" to get a
// newer device, so that text must occur here just once.
const char kSony[] = "av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-40X2000\"; mv=\"1.7\";";
// 1080 × 24 × 1024 = 26,542,080 bytes; divided by 24,576 bytes a second that is 1080 seconds, the
// "0:18:00.000" the client rules test expects. Change one and the other must follow.
constexpr uint64_t kUnknownMp3 = 1080ull * 24 * 1024;  // 18 minutes at the estimate's 24 KiB a second

// One TCP connection to the server, read answer by answer.
class Raw {
public:
    // A failed connect is not reported here. It leaves fd_ at -1, which makes send() and fill()
    // return false, so the failure shows at the caller's first assertion.
    explicit Raw(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Raw() {
        if (fd_ >= 0) close(fd_);
    }
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // connection the server has closed into a false return; without it SIGPIPE would end the whole
    // test program, and the chunked body test does write until the server hangs up.
    bool send(const std::string &bytes) {
        size_t sent = 0;
        while (fd_ >= 0 && sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }
    struct Answer {
        int status = 0;
        std::string head, body;
        std::string header(const std::string &name) const {
            std::string lower = head, key = "\r\n" + name + ":";
            for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            for (char &c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            size_t at = lower.find(key);
            if (at == std::string::npos) return "<none>";
            at += key.size();
            size_t end = head.find("\r\n", at);
            std::string v = head.substr(at, end - at);
            size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
            return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
        }
    };
    // The next answer: its head, then Content-Length bytes (none after HEAD).
    bool read(Answer *a, bool head_only = false) {
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill()) return false;
        // Keeping end + 2 leaves the CRLF of the last header line in head, so header() finds an
        // end for that line too. The erase takes all four bytes of the separator.
        a->head = buf_.substr(0, end + 2);
        buf_.erase(0, end + 4);
        // In "HTTP/1.1 206 Partial Content" the first space is at 8, so atoi starts at 9 and stops
        // after 206.
        a->status = atoi(a->head.c_str() + a->head.find(' ') + 1);
        std::string length = a->header("Content-Length");
        // An answer to HEAD states the file's length but carries no body; without head_only the
        // loop below would wait for bytes that never come. An answer with no Content-Length is
        // taken as having an empty body, and whatever follows it stays in buf_, where the next
        // read() or closed() meets it.
        size_t n = head_only || length == "<none>" ? 0 : std::stoul(length);
        while (buf_.size() < n)
            if (!fill()) return false;
        a->body = buf_.substr(0, n);
        // Only this answer's bytes are removed. Bytes received beyond them are the start of the
        // next answer, or the excess that closed() reports.
        buf_.erase(0, n);
        return true;
    }
    // True when the server closes the connection (within 10 s) and sends
    // nothing more.
    bool closed() {
        while (fill()) {
        }
        // fill() also returns false when its wait runs out, so eof_ is what tells a closed
        // connection from a silent one. Bytes left over from an earlier read() count against it as
        // well, not just those that arrive now.
        return eof_ && buf_.empty();
    }
    std::string rest() const { return buf_; }

private:
    // Waits up to 10 seconds for one piece of data. A timeout returns false with eof_ unset, so a
    // later call may still succeed; an end of stream or a receive error, such as a reset, sets
    // eof_ for good.
    bool fill() {
        if (fd_ < 0 || eof_) return false;
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char chunk[65536];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool eof_ = false;
    // Received but not yet consumed. One recv can bring the end of one answer and the start of the
    // next, so this has to outlive each read().
    std::string buf_;
};

// Values are pasted in as they are, without XML escaping, so callers must pass text that is
// already valid inside an element. Arguments keep their order, and an empty list gives an action
// element with no children.
std::string envelope(const std::string &type, const std::string &action, const Args &args) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + type + "\">";
    for (const auto &a : args) body += "<" + a.first + ">" + a.second + "</" + a.first + ">";
    return body + "</u:" + action + "></s:Body></s:Envelope>";
}

// ObjectID must stay first: item_text() overwrites entry 0 to choose the folder, and the client
// rules test drops it by starting at begin() + 1.
const Args kBrowseRoot = {{"ObjectID", "0"},       {"BrowseFlag", "BrowseDirectChildren"}, {"Filter", "*"},
                          {"StartingIndex", "0"}, {"RequestedCount", "0"},                {"SortCriteria", ""}};

// One server and one media folder serve all the tests here, so a test must leave both usable for
// the next. Tests usually find a file's URL by browsing through url_of(), then fetch it either
// with http() or, where exact bytes and connection reuse matter, over a Raw socket.
class Front : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        std::string media = dir_->path + "/media";
        copy_samples(media);
        // An MP3 whose duration cannot be read: a tag of nothing but
        // padding, then a tenth of a second of sound, and no frame count.
        ASSERT_TRUE(write_padded_mp3(media + "/Music/Quiet Piano/01 Morning.mp3", media + "/Music/Unknown.mp3",
                                     kUnknownMp3));
        // Started only after the samples and the padded MP3 are written, so the media folder is
        // complete before the server looks at it.
        server_ = new Server;
        start_suite_server(server_, *dir_, media, 20000);
    }
    static void TearDownTestSuite() {
        end_suite_server(&server_, &dir_);
    }
    const Server &s() { return *server_; }
    std::string media() { return dir_->path + "/media"; }
    // A whole header line without its CRLF. Raw adds nothing to what it is given, so each request
    // must supply the line ends itself.
    std::string host() { return "Host: 127.0.0.1:" + std::to_string(s().port()); }

    // The text after `key` up to `end` (empty when key is not there).
std::string value_after(const std::string &text, const std::string &key, char end) {
    size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    // When end does not occur, find() gives npos and the huge count makes substr() run to the end
    // of the text. With key duration=" and end ", the text duration="0:18:00.000" gives
    // 0:18:00.000.
    return text.substr(at, text.find(end, at) - at);
}

// The first res URL of an item.
    std::string url_of(const std::string &folder, const std::string &id) {
        for (const DidlObject &o : browse_objects(s(), folder))
            if (o.id == id && !o.res.empty()) return o.res[0].url;
        // A non-fatal failure, because gtest's ASSERT macros cannot be used in a function that
        // returns a value. The caller carries on with an empty URL.
        ADD_FAILURE() << "no res for " << id;
        return "";
    }
    // The <item> of `id` in a Browse of `folder`, as text, for a client with these headers.
    std::string item_text(const std::string &folder, const std::string &id, const std::vector<std::string> &headers) {
        Args args = kBrowseRoot;
        args[0].second = folder;
        Soap r = soap(s(), "ContentDirectory", "Browse", args, headers);
        EXPECT_EQ(r.fault, 0) << r.body;
        const std::string &result = r.out["Result"];
        // The closing quote is part of the search, so an id that is merely the beginning of a
        // longer one does not match.
        size_t at = result.find("<item id=\"" + id + "\"");
        if (at == std::string::npos) return "";
        return result.substr(at, result.find("</item>", at) - at);
    }
    static TempDir *dir_;
    static Server *server_;
};
TempDir *Front::dir_;
Server *Front::server_;

TEST_F(Front, HostMustNameThisServer) {
    std::string port = std::to_string(s().port());
    const struct {
        std::string host;
        long status;
    } cases[] = {
        {"127.0.0.1:" + port, 200},     {"127.0.0.1", 200},           {" 127.0.0.1:" + port + " ", 200},
        {"rebind.example", 400},        {"rebind.example:" + port, 400}, {"localhost:" + port, 400},
        {"127.0.0.1:1", 400},           {"127.0.0.1:" + port + "x", 400}, {"127.0.0.2:" + port, 400},
        {"[::1]:" + port, 400},         {"[127.0.0.1]:" + port, 400}, {"127.0.0.1.nip.io:" + port, 400},
    };
    // Every case goes through both a plain GET and a SOAP POST, so the check must hold on either
    // route. The port may be left out and blanks around the value are accepted, but reaching the
    // right address is not enough: localhost, another loopback address, a wrong port or one
    // trailing character each give 400.
    for (const auto &c : cases) {
        EXPECT_EQ(http("GET", s().base() + "/description.xml", {"Host: " + c.host}).status, c.status) << c.host;
        Http h = http("POST", s().base() + "/upnpav/control/ContentDirectory",
                      {"Host: " + c.host, "SOAPACTION: \"" + std::string(kCdType) + "#Browse\""},
                      envelope(kCdType, "Browse", kBrowseRoot));
        EXPECT_EQ(h.status, c.status) << c.host;
    }
    // HTTP/1.0 may leave Host out.
    Raw raw(s().port());
    // Sent over a raw socket so that nothing adds a Host line on the way.
    ASSERT_TRUE(raw.send("GET /description.xml HTTP/1.0\r\n\r\n"));
    Raw::Answer a;
    ASSERT_TRUE(raw.read(&a));
    EXPECT_EQ(a.status, 200);
}

TEST_F(Front, Http10AndKeptAliveConnectionsAreExact) {
    std::string url = url_of("0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3");
    std::string path = url_path(url);
    std::string track = read_file(media() + "/Music/Quiet Piano/01 Morning.mp3");
    std::string description = http("GET", s().base() + "/description.xml").body;
    // Without this, an empty description would equal an empty answer and the comparisons below
    // would prove nothing.
    ASSERT_FALSE(description.empty());

    // HTTP/1.0: the body exactly, then the connection ends.
    for (const std::string &target : {std::string("/description.xml"), path}) {
        Raw raw(s().port());
        ASSERT_TRUE(raw.send("GET " + target + " HTTP/1.0\r\n" + host() + "\r\n\r\n"));
        Raw::Answer a;
        ASSERT_TRUE(raw.read(&a)) << target;
        EXPECT_EQ(a.status, 200) << target;
        // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print the whole
        // binary track on a mismatch.
        EXPECT_TRUE(a.body == (target == path ? track : description)) << target;
        // read() has consumed exactly Content-Length bytes, so one stray byte after the body, or a
        // connection left open, fails here.
        EXPECT_TRUE(raw.closed()) << target << ": more after the body: " << raw.rest().size() << " bytes";
    }

    // HTTP/1.1: one connection for many requests, SOAP answers included.
    Raw raw(s().port());
    std::string browse = envelope(kCdType, "Browse", kBrowseRoot);
    for (int round = 0; round < 3; ++round) {
        // Three kinds of answer follow each other on the same socket, three times over. A byte too
        // many or too few in one would shift the start of the next, and its status would no longer
        // parse.
        ASSERT_TRUE(raw.send("POST /upnpav/control/ContentDirectory HTTP/1.1\r\n" + host() +
                             "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + kCdType +
                             "#Browse\"\r\nContent-Length: " + std::to_string(browse.size()) + "\r\n\r\n" + browse));
        Raw::Answer a;
        ASSERT_TRUE(raw.read(&a)) << round;
        EXPECT_EQ(a.status, 200);
        EXPECT_NE(a.body.find("<NumberReturned>"), std::string::npos);
        EXPECT_EQ(a.header("Content-Type"), "text/xml; charset=\"utf-8\"");
        EXPECT_EQ(a.header("EXT"), "");
        EXPECT_NE(a.header("Server"), "<none>");
        EXPECT_NE(a.header("Connection"), "close");

        // Both ends of a byte range are included: 10-19 is ten bytes, the same as substr(10, 10).
        ASSERT_TRUE(raw.send("GET " + path + " HTTP/1.1\r\n" + host() + "\r\nRange: bytes=10-19\r\n\r\n"));
        ASSERT_TRUE(raw.read(&a));
        EXPECT_EQ(a.status, 206);
        EXPECT_EQ(a.body, track.substr(10, 10));

        ASSERT_TRUE(raw.send("HEAD " + path + " HTTP/1.1\r\n" + host() + "\r\n\r\n"));
        ASSERT_TRUE(raw.read(&a, true));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Length"), std::to_string(track.size()));
    }
    // Asked to close, it says so and does.
    ASSERT_TRUE(raw.send("GET /description.xml HTTP/1.1\r\n" + host() + "\r\nConnection: close\r\n\r\n"));
    Raw::Answer last;
    ASSERT_TRUE(raw.read(&last));
    EXPECT_EQ(last.body, description);
    // Connection options are case-insensitive in HTTP, so "Close" would be as good as "close".
    EXPECT_EQ(strcasecmp(last.header("Connection").c_str(), "close"), 0) << last.head;
    EXPECT_TRUE(raw.closed());

    // An HTTP/1.0 client that asks to keep the connection is told it is kept.
    Raw kept(s().port());
    // HTTP/1.0 closes after an answer by default. The second round on the same socket shows the
    // connection really stayed open, beyond the header saying so.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(kept.send("GET /description.xml HTTP/1.0\r\n" + host() + "\r\nConnection: keep-alive\r\n\r\n"));
        Raw::Answer a;
        ASSERT_TRUE(kept.read(&a)) << i;
        EXPECT_EQ(a.body, description);
        EXPECT_EQ(strcasecmp(a.header("Connection").c_str(), "keep-alive"), 0) << a.head;
    }
}

TEST_F(Front, DlnaTransferHeaders) {
    std::string audio = url_of("0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3");
    std::string video = url_of("0/Videos", "0/Videos/Test Card.mp4");
    std::string picture = url_of("0/Photos", "0/Photos/Stamp (160x120).jpg");
    const struct {
        const std::string *url;
        const char *mode;
        long status;
    } modes[] = {
        {&audio, "Streaming", 200},   {&audio, "Background", 200}, {&audio, "Interactive", 406},
        {&video, "Streaming", 200},   {&video, "Background", 200}, {&video, "Interactive", 406},
        {&picture, "Interactive", 200}, {&picture, "Background", 200}, {&picture, "Streaming", 406},
        {&audio, "Bulk", 406},
    };
    // Sound and video may be streamed but not fetched as Interactive, pictures the other way
    // round, and Background suits all three. An unknown mode is refused with 406 like an
    // unsuitable one. An accepted mode is echoed in the answer.
    for (const auto &m : modes) {
        Http h = http("GET", *m.url, {std::string("transferMode.dlna.org: ") + m.mode});
        EXPECT_EQ(h.status, m.status) << *m.url << " " << m.mode;
        if (m.status == 200) EXPECT_EQ(h.headers["transfermode.dlna.org"], m.mode) << *m.url;
        else EXPECT_TRUE(h.body.find("ID3") == std::string::npos);
    }
    Http h = http("HEAD", audio, {"getcontentFeatures.dlna.org: 1"});
    EXPECT_EQ(h.status, 200);
    // The sample is 22.05 kHz MP3: MP3X by its content, as its res said.
    EXPECT_EQ(h.headers["contentfeatures.dlna.org"].rfind("DLNA.ORG_PN=MP3X;", 0), 0u) << h.headers["contentfeatures.dlna.org"];
    EXPECT_EQ(http("GET", audio, {"TimeSeekRange.dlna.org: npt=10.0-"}).status, 406);

    std::string size = std::to_string(read_file(media() + "/Music/Quiet Piano/01 Morning.mp3").size());
    h = http("GET", audio, {"Range: bytes=" + size + "-"});
    EXPECT_EQ(h.status, 416);
    EXPECT_EQ(h.headers["content-range"], "bytes */" + size);
    // A range that covers everything is still a range: 206, not 200, and for 1000 bytes "bytes
    // 0-999/1000".
    h = http("GET", audio, {"Range: bytes=0-"});
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.headers["content-range"], "bytes 0-" + std::to_string(std::stoul(size) - 1) + "/" + size);
    // Another unit is ignored: the whole file.
    h = http("GET", audio, {"Range: items=0-9"});
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body.size(), std::stoul(size));
}

TEST_F(Front, RequestBodiesAreBounded) {
    // Refused from its Content-Length, before a byte of it is sent.
    Raw raw(s().port());
    // The ten million bytes are announced and never sent. A server that waited for them would
    // leave read() to time out instead of returning 413.
    ASSERT_TRUE(raw.send("POST /upnpav/control/ContentDirectory HTTP/1.1\r\n" + host() +
                         "\r\nSOAPACTION: \"" + kCdType + "#Browse\"\r\nContent-Length: 10000000\r\n\r\n"));
    Raw::Answer a;
    ASSERT_TRUE(raw.read(&a));
    EXPECT_EQ(a.status, 413);
    EXPECT_TRUE(raw.closed());

    // A chunked body ends its connection as soon as it passes 64 KiB.
    Raw chunked(s().port());
    ASSERT_TRUE(chunked.send("POST /upnpav/control/ContentDirectory HTTP/1.1\r\n" + host() + "\r\nSOAPACTION: \"" +
                             kCdType + "#Browse\"\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string chunk(16 * 1024, 'a');
    char size_line[32];
    // Chunk sizes are written in hexadecimal: 16,384 becomes "4000".
    snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    int sent = 0;
    // Up to 64 chunks of 16 KiB, 1 MiB in all, while the fifth already passes 64 KiB. How many get
    // through is not checked, since socket buffers can accept data after the server has stopped
    // reading. No final zero chunk is sent, so the body never ends by itself.
    for (; sent < 64; ++sent)
        if (!chunked.send(size_line + chunk + "\r\n")) break;
    Raw::Answer refused;
    bool answered = chunked.read(&refused);
    // Both outcomes are accepted because closing a socket with unread input can reset the
    // connection, and a reset may discard a 413 already on its way. closed() treats the reset as
    // an end too.
    EXPECT_TRUE(!answered || refused.status == 413) << refused.status;
    EXPECT_TRUE(chunked.closed());
    EXPECT_EQ(browse(s(), "0").fault, 0) << "the server still answers";
}

TEST_F(Front, SilentClientsCostTheirConnectionsAlone) {
    // Connections that send half a request and then nothing, as many as
    // one address may hold but a few.
    std::vector<std::unique_ptr<Raw>> silent;
    for (int i = 0; i < 40; ++i) {
        // Held by pointer because Raw's destructor closes its descriptor: if the vector copied Raw
        // objects as it grew, destroying the old ones would close sockets still in use. The vector
        // also keeps all 40 open while the requests below run.
        silent.push_back(std::make_unique<Raw>(s().port()));
        ASSERT_TRUE(silent.back()->send("GET /description.xml HTTP/1.1\r\nHost: 127.0.0.1"));
    }
    EXPECT_EQ(browse(s(), "0").fault, 0);
    Http h = http("GET", url_of("0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3"));
    EXPECT_EQ(h.status, 200);
}

TEST_F(Front, SoapRequestsAreReadStrictly) {
    std::string control = s().base() + "/upnpav/control/ContentDirectory";
    std::string body = envelope(kCdType, "Browse", kBrowseRoot);
    std::string quoted = "SOAPACTION: \"" + std::string(kCdType) + "#Browse\"";
    EXPECT_EQ(http("POST", control, {quoted}, body).status, 200);
    EXPECT_EQ(http("POST", control, {"SOAPACTION: " + std::string(kCdType) + "#Browse"}, body).status, 200);
    // A SOAPACTION that is missing or has no service and action in it is a malformed request, 400.
    // One that reads well but does not fit is a SOAP fault, 500 with UPnP error 401.
    EXPECT_EQ(http("POST", control, {}, body).status, 400);
    EXPECT_EQ(http("POST", control, {"SOAPACTION: \"nothing\""}, body).status, 400);
    // The header and the body must agree, and the body name this service.
    Http h = http("POST", control, {"SOAPACTION: \"" + std::string(kCdType) + "#Search\""}, body);
    EXPECT_EQ(h.status, 500);
    EXPECT_NE(h.body.find("<errorCode>401</errorCode>"), std::string::npos) << h.body;
    std::string cm = "urn:schemas-upnp-org:service:ConnectionManager:1";
    // Here header and body agree with each other, but both name a different service from the one
    // whose control URL is used.
    h = http("POST", control, {"SOAPACTION: \"" + cm + "#GetProtocolInfo\""}, envelope(cm, "GetProtocolInfo", {}));
    EXPECT_EQ(h.status, 500);
    EXPECT_NE(h.body.find("<errorCode>401</errorCode>"), std::string::npos) << h.body;
    // A DOCTYPE is refused before any entity of it could grow.
    std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY a \"0\">]>" + body.substr(body.find("<s:Envelope"));
    EXPECT_EQ(http("POST", control, {quoted}, doctype).status, 400);
    std::string fault = http("POST", control, {quoted}, envelope(kCdType, "Browse", {{"ObjectID", "nothing"}, {"BrowseFlag", "BrowseMetadata"}})).body;
    EXPECT_NE(fault.find("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"), std::string::npos) << fault;
    EXPECT_NE(fault.find("<errorCode>701</errorCode><errorDescription>"), std::string::npos) << fault;
}

TEST_F(Front, ClientRulesReachTheLibrary) {
    // Browse without ObjectID: an Xbox and a client without a user agent
    // browse the root; any other client is refused.
    Args no_id(kBrowseRoot.begin() + 1, kBrowseRoot.end());
    EXPECT_EQ(soap(s(), "ContentDirectory", "Browse", no_id, {"User-Agent: Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0"}).fault, 0);
    EXPECT_EQ(soap(s(), "ContentDirectory", "Browse", no_id).fault, 0);
    EXPECT_EQ(soap(s(), "ContentDirectory", "Browse", no_id, {"User-Agent: Mozilla/5.0"}).fault, 701);

    // An old Sony gets no DLNA.ORG_FLAGS on a video, and the _ISO form of
    // every transport-stream profile (this sample's 188-byte packets have
    // no other form, so both get it).
    std::string ordinary = item_text("0/Videos", "0/Videos/Broadcast.ts", {});
    std::string sony = item_text("0/Videos", "0/Videos/Broadcast.ts", {std::string("X-AV-Client-Info: ") + kSony});
    ASSERT_FALSE(ordinary.empty());
    ASSERT_FALSE(sony.empty());
    std::string ordinary_pn = value_after(ordinary, "DLNA.ORG_PN=", ';');
    ASSERT_FALSE(ordinary_pn.empty()) << ordinary;
    EXPECT_EQ(ordinary_pn, "MPEG_TS_SD_NA_ISO") << ordinary;
    // Compared with the ordinary client's value rather than a literal, so the two can only pass
    // together.
    EXPECT_EQ(value_after(sony, "DLNA.ORG_PN=", ';'), ordinary_pn) << sony;
    EXPECT_NE(ordinary.find("DLNA.ORG_FLAGS="), std::string::npos) << ordinary;
    EXPECT_EQ(sony.find("DLNA.ORG_FLAGS="), std::string::npos) << sony;
    // A newer Sony is an ordinary client.
    std::string newer = kSony;
    // Only the version changes; the maker and model stay. The whole item text must then equal the
    // ordinary one, so any rule still applied to the newer device would show.
    newer.replace(newer.find("1.7"), 3, "2.0");
    EXPECT_EQ(item_text("0/Videos", "0/Videos/Broadcast.ts", {"X-AV-Client-Info: " + newer}), ordinary);

    // The estimated duration of an MP3 nothing could time, for that client alone.
    std::string lg = item_text("0/Music", "0/Music/Unknown.mp3", {"User-Agent: Linux/2.6 UPnP/1.0 LGE_DLNA_SDK/1.5.0"});
    EXPECT_EQ(value_after(lg, "duration=\"", '"'), "0:18:00.000") << lg;
    // The same file and the same request with another user agent: the duration stays zero, so the
    // estimate must not leak into what other clients get.
    std::string other = item_text("0/Music", "0/Music/Unknown.mp3", {"User-Agent: Mozilla/5.0"});
    EXPECT_EQ(value_after(other, "duration=\"", '"'), "0:00:00.000") << other;
}

TEST_F(Front, ACallbackMustBeTheSubscribersOwnAddress) {
    EventListener listener;
    std::string why;
    ASSERT_TRUE(listener.start("127.0.0.1", &why)) << why;
    // The port is the listener's real one, so only the address sets this callback apart from the
    // accepted one below.
    std::string elsewhere = "<http://127.0.0.2:" + std::to_string(listener.port()) + "/event>";
    Http h = http("SUBSCRIBE", s().base() + "/upnpav/event/ContentDirectory",
                  {"CALLBACK: " + elsewhere, "NT: upnp:event", "TIMEOUT: Second-300"});
    EXPECT_EQ(h.status, 412);
    // A renewal's SID with a new subscription's headers.
    h = http("SUBSCRIBE", s().base() + "/upnpav/event/ContentDirectory",
             {"SID: uuid:00000000-0000-0000-0000-000000000000", "NT: upnp:event",
              "CALLBACK: <http://127.0.0.1:" + std::to_string(listener.port()) + "/>"});
    EXPECT_EQ(h.status, 400);
    long status = 0;
    std::string sid = subscribe(s(), "ContentDirectory",
                                "http://127.0.0.1:" + std::to_string(listener.port()) + "/event", &status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(sid.rfind("uuid:", 0), 0u) << sid;
    // Nothing in the library is changed here, so the one event awaited is the one a new
    // subscription brings by itself. Its arrival shows the accepted callback is really used.
    EXPECT_TRUE(listener.wait(1, 10000)) << "the initial event";
}

}  // namespace
