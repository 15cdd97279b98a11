/*
 * Runs the server binary as a child process and talks to it from outside, as a control point
 * would. Server::start() waits for the description URL on the child's stdout, and the base taken
 * from it is what soap() and subscribe() build their URLs on. A browse passes through soap() and
 * http(), and its Result is then turned into objects by parse_didl(). EventListener receives
 * events on a thread of its own and shares them under a mutex. The remaining helpers read figures
 * from the server's log or from /proc. The server must be stopped before its state folder is
 * removed.
 */
#include "server_harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace servertest {

namespace {

// A global object, so its constructor runs before main() and before a test can start threads;
// curl_global_init() is not sure to be thread-safe in every libcurl build.
struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_ALL); }
} g_curl_init;

// libcurl may deliver a body in many pieces, so each is appended. Returning anything but the
// number of bytes offered would make it abort the transfer.
size_t collect(char *data, size_t size, size_t n, void *out) {
    static_cast<std::string *>(out)->append(data, size * n);
    return size * n;
}

// libcurl calls this once per header line. The status line and the closing blank line normally
// hold no colon and are passed over. Names are stored in lower case, so callers look up "sid"
// however the server spells it; a repeated header keeps its last value. "SID: uuid:1" is split at
// the first colon and gives "uuid:1".
size_t header_line(char *data, size_t size, size_t n, void *out) {
    std::string line(data, size * n);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        for (char &c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        while (!value.empty() && (value[0] == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string> *>(out))[name] = value;
    }
    return size * n;
}

// Works one character at a time, so the '&' of an entity just written is not escaped again.
std::string xml_escape(const std::string &in) {
    std::string out;
    for (char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Returns nullptr for text that is not well-formed; otherwise the caller owns the document and
// must call xmlFreeDoc(). The options forbid network fetches and keep the parser from printing its
// complaints into the test output.
xmlDocPtr parse_xml(const std::string &text) {
    return xmlReadMemory(text.data(), static_cast<int>(text.size()), "answer.xml", "UTF-8",
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// The text comes back with its entities decoded, in a buffer libxml2 allocates and the caller must
// free, hence the copy.
std::string content(xmlNodePtr n) {
    xmlChar *t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char *>(t) : "";
    xmlFree(t);
    return s;
}

// A missing attribute and an empty one both give "".
std::string attr(xmlNodePtr n, const char *name) {
    xmlChar *t = xmlGetProp(n, reinterpret_cast<const xmlChar *>(name));
    std::string s = t ? reinterpret_cast<const char *>(t) : "";
    xmlFree(t);
    return s;
}

// Compares the local name alone: libxml2 keeps the prefix apart, so "title" matches dc:title and
// "class" matches upnp:class.
bool named(xmlNodePtr n, const char *name) {
    return n->type == XML_ELEMENT_NODE && strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}

// Depth-first search over n, its later siblings and everything below them, giving the first match
// in document order. A null n gives nullptr, which also ends the recursion at leaves.
xmlNodePtr find_element(xmlNodePtr n, const char *name) {
    for (; n != nullptr; n = n->next) {
        if (named(n, name)) return n;
        if (xmlNodePtr c = find_element(n->children, name)) return c;
    }
    return nullptr;
}

}  // namespace

// mkdtemp() writes the chosen name over the X's, so it needs a writable buffer. On failure the
// path stays empty, which the destructor checks before it removes anything.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "upnpav-server-test-XXXXXX").string();
    const char *made = mkdtemp(&tmpl[0]);
    path = made ? made : "";
}

TempDir::~TempDir() {
    // The overload with an error_code reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

void copy_samples(const std::string &dst) {
    fs::copy(UPNPAV_SERVER_SAMPLES, dst, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as "", the same as an empty one. wait_log() relies on this
// while the log does not exist yet.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes a file of exactly size bytes: a 10-byte ID3 header, zero padding, then up to 400 bytes of
// sound from the source track. The sound starts at the first FF F3 pair after "Info"; if either is
// missing, the result is false and nothing is written. size must be at least 10 plus the length of
// the sound, or the unsigned subtraction wraps.
bool write_padded_mp3(const std::string &from, const std::string &path, size_t size) {
    std::string track = read_file(from);
    size_t second = track.find("\xff\xf3", track.find("Info"));
    if (second == std::string::npos) return false;
    std::string sound = track.substr(second, 400);
    size_t padding = size - 10 - sound.size();
    std::string tag = "ID3\x03";
    // The two zero bytes are appended by count, because a string literal converted to std::string
    // ends at its first zero.
    tag += std::string(2, '\0');
    // An ID3 tag's length is stored in four bytes of seven bits each, highest first, with the top
    // bit clear. A padding of 1000 becomes 0, 0, 7, 104, as 7 * 128 + 104 = 1000.
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((padding >> shift) & 0x7f);
    write_file(path, tag + std::string(padding, '\0') + sound);
    return true;
}

// Tries random ports from 50000 to 64999 by binding each on loopback, and returns the first that
// binds. The probe socket is closed before the return so that the server can bind the port itself.
// Gives 0 after 200 failed attempts.
int free_port() {
    // The process id is part of the seed so that test programs started in the same second try
    // different ports.
    static std::mt19937 rng(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = 50000 + static_cast<int>(rng() % 15000);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
        close(fd);
        if (ok) return port;
    }
    return 0;
}

// A test that leaves early through an ASSERT still ends its server here. After an explicit stop()
// this does nothing.
Server::~Server() { stop(); }

// Starts the binary and returns once it has printed its description URL, or fails when it exits or
// 10 s pass without one. That does not mean that the media has been scanned; tests wait for "scan
// done" in the log for that.
bool Server::start(const std::string &media, const std::string &state, const std::vector<std::string> &extra,
                   std::string *why, const std::string &address) {
    port_ = fixed_port != 0 ? fixed_port : free_port();
    log_path = log_file.empty() ? state + "/server.log" : log_file;
    std::vector<std::string> args = {UPNPAV_SERVER_BINARY, "--port", std::to_string(port_),
                                     "--state-dir", state, "--log", log_path, "--debug"};
    // An empty address leaves the option out, so that extra can choose the network with
    // --interface instead.
    if (!address.empty()) args.insert(args.begin() + 1, {"--address", address});
    if (!media.empty()) {
        args.push_back("--media");
        args.push_back(media);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    // In the child, stdout becomes the pipe's write end, and both original descriptors are closed
    // so that the server does not inherit them. Stderr stays that of the test.
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> argv;
        // execv() wants pointers to writable strings. These point into args, which must not change
        // between here and the call.
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv() fails. _exit() skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held this end open, read() could never report the end of the pipe, and a
    // server that died early would cost the full 10 s.
    close(out[1]);
    // The description line, or the end of the process, within 10 s.
    std::string printed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A blocking read would ignore the deadline whenever the server stays silent.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline && printed.find("description: ") == std::string::npos) {
        char buf[512];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) printed.append(buf, static_cast<size_t>(n));
        else if (n == 0) break;
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(out[0]);
    size_t at = printed.find("description: http://");
    if (at == std::string::npos) {
        *why = "the server printed no description URL: '" + printed + "'; log: " + log();
        stop();
        return false;
    }
    // The base as printed (with --interface the address is the interface's).
    size_t host = at + strlen("description: ");
    base_ = printed.substr(host, printed.find("/description.xml", host) - host);
    if (base_ != "http://" + (address.empty() ? base_.substr(7, base_.rfind(':') - 7) : address) + ":" +
                     std::to_string(port_)) {
        *why = "unexpected description line: " + printed;
        return false;
    }
    return true;
}

// Returns the server's exit code, or -1 if none was running, a signal ended it, or it had to be
// killed after about 10 s (200 waits of 50 ms). Clearing pid_ once the child is reaped keeps a
// later call from signalling an unrelated process that got the same id.
int Server::stop(int signal) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // SIGKILL cannot be caught or ignored, so the wait after it may block.
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

std::string Server::log() const { return read_file(log_path); }

// Searches the whole log each time, so text written before the call counts too. The check comes
// before the clock, so even a timeout of 0 looks once.
bool Server::wait_log(const std::string &text, int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// One request on a fresh handle. A 4xx or 5xx is still a completed transfer and shows in status;
// error is set when curl itself fails, for example on a refused connection or a timeout. Redirects
// are not followed, as that is curl's default.
Http http(const std::string &method, const std::string &url, const std::vector<std::string> &headers,
          const std::string &body, long timeout_ms) {
    Http h;
    CURL *c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // the traversal forms stay as written
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Keeps libcurl from using signals for its timeouts, which matters in a process with other
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &h.body);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &h.headers);
    // NOBODY rather than a custom method name: curl would otherwise wait for the body that
    // Content-Length announces and a HEAD answer never carries.
    if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (method == "POST") {
        // curl keeps only the pointer, so body must live until the transfer is done. The explicit
        // size lets it hold zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    struct curl_slist *list = nullptr;
    // Each string is copied into the list, but the list itself must outlive curl_easy_perform().
    for (const std::string &hd : headers) list = curl_slist_append(list, hd.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &h.status);
    else h.error = curl_easy_strerror(rc);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return h;
}

// Calls one UPnP action. A normal answer fills out with the response's arguments, a UPnP fault
// sets fault to its errorCode, and error is kept for answers that are neither, or for none at all.
// Extra headers are sent after the two standard ones.
Soap soap(const Server &s, const std::string &service, const std::string &action, const Args &args,
          const std::vector<std::string> &headers) {
    // The same type goes into the body's namespace and the SOAPACTION header, which have to agree.
    std::string type = service == "X_MS_MediaReceiverRegistrar"
                           ? "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"
                           : "urn:schemas-upnp-org:service:" + service + ":1";
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + type + "\">";
    // Values are escaped but names are not, so an argument's name must be a valid XML element
    // name.
    for (const auto &a : args) body += "<" + a.first + ">" + xml_escape(a.second) + "</" + a.first + ">";
    body += "</u:" + action + "></s:Body></s:Envelope>";
    std::vector<std::string> all = {"Content-Type: text/xml; charset=\"utf-8\"",
                                    "SOAPACTION: \"" + type + "#" + action + "\""};
    all.insert(all.end(), headers.begin(), headers.end());
    Http h = http("POST", s.base() + "/upnpav/control/" + service, all, body);
    Soap out;
    out.status = h.status;
    out.body = h.body;
    if (h.status == 0) {
        out.error = "no answer: " + h.error;
        return out;
    }
    xmlDocPtr doc = parse_xml(h.body);
    if (doc == nullptr) {
        out.error = "the envelope is not well-formed: " + h.body.substr(0, 300);
        return out;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // Looked for first, as a UPnP error lies deep in the SOAP fault's detail and such an answer
    // has no response element.
    if (xmlNodePtr code = find_element(root, "errorCode")) {
        out.fault = atoi(content(code).c_str());
    } else if (xmlNodePtr resp = find_element(root, (action + "Response").c_str())) {
        // content() undoes the escaping, so a Browse's Result comes out as a plain DIDL-Lite
        // document, ready for parse_didl().
        for (xmlNodePtr c = resp->children; c != nullptr; c = c->next)
            if (c->type == XML_ELEMENT_NODE) out.out[reinterpret_cast<const char *>(c->name)] = content(c);
    } else {
        out.error = "neither a response nor a fault: " + h.body.substr(0, 300);
    }
    xmlFreeDoc(doc);
    return out;
}

Soap browse(const Server &s, const std::string &id, const std::string &flag, unsigned start, unsigned count,
            const Args &extra) {
    Args args = {{"ObjectID", id},
                 {"BrowseFlag", flag},
                 {"Filter", "*"},
                 {"StartingIndex", std::to_string(start)},
                 {"RequestedCount", std::to_string(count)},
                 {"SortCriteria", ""}};
    // An extra argument with a standard name replaces that value where it stands, keeping the
    // argument order; any other name is added at the end.
    for (const auto &e : extra) {
        bool replaced = false;
        for (auto &a : args)
            if (a.first == e.first) {
                a.second = e.second;
                replaced = true;
            }
        if (!replaced) args.push_back(e);
    }
    return soap(s, "ContentDirectory", "Browse", args);
}

// Appends to out without clearing it, in document order. On failure it returns false with the
// reason in why, having added nothing.
bool parse_didl(const std::string &result, std::vector<DidlObject> *out, std::string *why) {
    xmlDocPtr doc = parse_xml(result);
    if (doc == nullptr) {
        *why = "the Result is not a well-formed document: " + result.substr(0, 300);
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (!named(root, "DIDL-Lite")) {
        *why = "the Result's root is not DIDL-Lite";
        xmlFreeDoc(doc);
        return false;
    }
    for (xmlNodePtr n = root->children; n != nullptr; n = n->next) {
        // Passes over the whitespace between elements, which libxml2 keeps as text nodes.
        if (!named(n, "container") && !named(n, "item")) continue;
        DidlObject o;
        o.container = named(n, "container");
        o.id = attr(n, "id");
        o.parent_id = attr(n, "parentID");
        std::string cc = attr(n, "childCount");
        // Without a childCount the field keeps its default instead of taking whatever atoi() makes
        // of "".
        if (!cc.empty()) o.child_count = atoi(cc.c_str());
        for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
            if (named(c, "title")) o.title = content(c);
            else if (named(c, "class")) o.upnp_class = content(c);
            else if (named(c, "albumArtURI")) o.album_art = content(c);
            else if (named(c, "res")) {
                o.res.push_back({attr(c, "protocolInfo"), content(c), attr(c, "resolution"), {}});
                // Every attribute goes into the map under its local name, including the two
                // already copied into fields of their own.
                for (xmlAttrPtr a = c->properties; a != nullptr; a = a->next)
                    o.res.back().attributes[reinterpret_cast<const char *>(a->name)] =
                        attr(c, reinterpret_cast<const char *>(a->name));
            }
        }
        out->push_back(o);
    }
    xmlFreeDoc(doc);
    return true;
}

std::string url_path(const std::string &url) {
    size_t scheme = url.find("://");
    size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// Problems are recorded as test failures and the call still returns what could be parsed. A
// missing Result reads as "" and so fails to parse. total may be null.
std::vector<DidlObject> browse_objects(const Server &s, const std::string &id, unsigned *total) {
    Soap r = browse(s, id);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.fault, 0) << "Browse " << id;
    std::vector<DidlObject> objects;
    std::string why;
    EXPECT_TRUE(parse_didl(r.out["Result"], &objects, &why)) << why;
    if (total != nullptr) *total = static_cast<unsigned>(atoi(r.out["TotalMatches"].c_str()));
    return objects;
}

// Port 0 lets the kernel choose, and getsockname() then tells which port it was. The thread starts
// last, when the descriptor and port it shares are set.
bool EventListener::start(const std::string &ip, std::string *why) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<struct sockaddr *>(&a), &len) != 0) {
        *why = "cannot listen on " + ip + ": " + strerror(errno);
        return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
}

// The order matters: the flag ends the loop, shutdown() wakes a waiting poll(), and the descriptor
// is closed only after the join, so the thread cannot touch a number that has been reused. The
// checks cover a listener that was not started.
EventListener::~EventListener() {
    stop_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

// Serves one connection at a time: reads the request, answers 200 whatever it was, then records
// it. The 100 ms poll bounds how long an idle loop takes to notice stop_.
void EventListener::run() {
    while (!stop_) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // Counted before reading, so a peer that connects and sends nothing is counted as well.
        ++connections_;
        // A peer that goes silent holds the loop for at most 5 s per read.
        struct timeval tv = {5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string in;
        size_t need = std::string::npos;
        char buf[4096];
        while (need == std::string::npos || in.size() < need) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            size_t end = in.find("\r\n\r\n");
            // The total length is known once the blank line has arrived. With headers ending at
            // 120 and a Content-Length of 300, need is 120 + 4 + 300 = 424; without that header,
            // the request ends at the blank line.
            if (end != std::string::npos && need == std::string::npos) {
                std::string head = in.substr(0, end);
                for (char &ch : head) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                size_t cl = head.find("content-length:");
                need = end + 4 + (cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 15, nullptr, 10));
            }
        }
        const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL: a peer that has already gone must not end the test program with SIGPIPE.
        // The size leaves out the literal's final zero.
        send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
        close(c);
        size_t body = in.find("\r\n\r\n");
        // The reply has gone out by now, so a sender may have its 200 shortly before the event can
        // be seen here; tests use wait() for that. The lock is not held during network calls.
        std::lock_guard<std::mutex> hold(mutex_);
        if (body == std::string::npos)
            events_.push_back({std::chrono::steady_clock::now(), in, ""});
        else
            events_.push_back({std::chrono::steady_clock::now(), in.substr(0, body), in.substr(body + 4)});
    }
}

// n counts all events since the start, not new ones: a second event is awaited with wait(2, ...).
bool EventListener::wait(size_t n, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (events_.size() >= n) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<EventListener::Event> EventListener::events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
}

// Returns the subscription's SID, or "" when the answer has none, as a refused one does not.
// status is always written and must not be null.
std::string subscribe(const Server &s, const std::string &service, const std::string &callback, long *status) {
    Http h = http("SUBSCRIBE", s.base() + "/upnpav/event/" + service,
                  {"CALLBACK: <" + callback + ">", "NT: upnp:event", "TIMEOUT: Second-300"});
    *status = h.status;
    return h.headers["sid"];
}

// Tells an empty value from a missing one: both <Name/> and <Name></Name> give "", while an absent
// or unclosed element gives "(none)". The text is returned as it stands, with entities still
// escaped.
std::string event_value(const std::string &body, const std::string &name) {
    size_t a = body.find("<" + name + ">");
    if (a == std::string::npos) {
        if (body.find("<" + name + "/>") != std::string::npos) return "";
        return "(none)";
    }
    a += name.size() + 2;
    size_t b = body.find("</" + name + ">", a);
    return b == std::string::npos ? "(none)" : body.substr(a, b - a);
}

bool all_digits(const std::string &text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Reads the digits directly behind the first occurrence of after. Gives -1 if the text is absent
// or no digit follows, so -1 is never a value read.
long number_after(const std::string &text, const std::string &after) {
    size_t at = text.find(after);
    if (at == std::string::npos) return -1;
    at += after.size();
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return end == at ? -1 : std::stol(text.substr(at, end - at));
}

// Picks the lines of the form "debug: NAME: slab_live_blocks 10 -> 12" whose NAME starts with one
// of the entries of what, and returns 10, 12 and the whole line. An empty what selects nothing.
std::vector<SlabLine> slab_lines(const std::string &log, const std::vector<std::string> &what) {
    std::vector<SlabLine> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find("debug: ");
        size_t mark = line.find(": slab_live_blocks ");
        if (at == std::string::npos || mark == std::string::npos) continue;
        std::string head = line.substr(at + 7, mark - at - 7);
        bool wanted = false;
        for (const std::string &w : what) wanted |= head.compare(0, w.size(), w) == 0;
        if (!wanted) continue;
        long before = number_after(line, ": slab_live_blocks ");
        // Searched from the mark on, so an arrow within the name cannot be mistaken for this one.
        long after = number_after(line.substr(mark), " -> ");
        out.push_back({before, after, line});
    }
    return out;
}

std::vector<std::pair<long, long>> scan_lines(const std::string &log) {
    std::vector<std::pair<long, long>> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t read = line.find(" files read, ");
        if (read == std::string::npos) continue;
        // The number is the word before the mark: "scan: 12 files read, 5" gives 12 and 5. If the
        // line starts with the number, rfind() finds no space and start + 1 wraps to 0.
        size_t start = line.rfind(' ', read - 1);
        long files = std::stol(line.substr(start + 1, read - start - 1));
        out.emplace_back(files, number_after(line, " files read, "));
    }
    return out;
}

// Counts the entries of /proc/PID/fd except "." and "..". Gives -1 if the folder cannot be opened,
// for instance once the process has gone.
int open_fds(pid_t pid) {
    int n = 0;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

int threads(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 8, "Threads:") == 0) return atoi(line.c_str() + 8);
    return -1;
}

// Lists the live direct children whose command name is exactly comm. Linux keeps a list of
// children for each thread, so every task of the process is read.
std::vector<pid_t> children(pid_t pid, const std::string &comm) {
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(tasks.c_str());
    if (d == nullptr) return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/children");
        pid_t child;
        while (in >> child) {
            std::ifstream name("/proc/" + std::to_string(child) + "/comm");
            std::string have;
            std::ifstream state("/proc/" + std::to_string(child) + "/stat");
            std::string stat;
            std::getline(state, stat);
            // A zombie has ended, whatever its name.
            size_t close = stat.rfind(')');
            // The stat line reads "123 (name) Z 1 ...". The name may itself hold spaces and
            // brackets, so the state is looked for behind the last ')'.
            bool zombie = close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0;
            if (std::getline(name, have) && have == comm && !zombie) out.push_back(child);
        }
    }
    closedir(d);
    return out;
}

// Meant for a suite's shared server: it records a failure instead of returning one, so the suite's
// tests still run after a failed start.
void start_suite_server(Server *server, const TempDir &dir, const std::string &media, int scan_ms,
                        const std::vector<std::string> &extra) {
    std::string why;
    if (!server->start(media, dir.path + "/state", extra, &why)) {
        ADD_FAILURE() << "the server did not start: " << why;
        return;
    }
    EXPECT_TRUE(server->wait_log("scan done", scan_ms)) << server->log();
}

// Stops the server explicitly, since the destructor would drop the exit code, and deletes it
// before the folder that holds its state. Both pointers are then cleared; null ones are accepted.
void end_suite_server(Server **server, TempDir **dir) {
    if (*server != nullptr) {
        EXPECT_EQ((*server)->stop(), 0) << "the server did not stop cleanly";
    }
    delete *server;
    delete *dir;
    *server = nullptr;
    *dir = nullptr;
}

// A missing child is recorded as a failure and an empty object returned, so the caller goes on and
// must cope with empty fields.
DidlObject child_of(const Server &s, const std::string &folder, const std::string &id) {
    for (const DidlObject &o : browse_objects(s, folder))
        if (o.id == id) return o;
    ADD_FAILURE() << "no " << id << " in " << folder;
    return DidlObject();
}

int connect_from(const std::string &source, int port, int receive_buffer) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct timeval t = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    // Set before connect(), because the TCP window scale is agreed in the handshake. A small
    // buffer makes a slow reader fill up sooner.
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &a.sin_addr);
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
        connect(fd, reinterpret_cast<struct sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace servertest
