#include "http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace server {

const std::string *HttpHeaders::find(const std::string &name) const {
    for (const auto &h : list)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return &h.second;
    return nullptr;
}

std::string HttpHeaders::get(const std::string &name) const {
    const std::string *v = find(name);
    return v ? *v : std::string();
}

HttpAnswer &HttpAnswer::operator=(HttpAnswer &&other) noexcept {
    if (this == &other) return *this;
    if (fd >= 0) ::close(fd);
    status = other.status;
    headers = std::move(other.headers);
    text = std::move(other.text);
    shared = std::move(other.shared);
    static_body = other.static_body;
    static_size = other.static_size;
    fd = other.fd;
    other.fd = -1;
    offset = other.offset;
    length = other.length;
    sent = std::move(other.sent);
    return *this;
}

HttpAnswer::~HttpAnswer() {
    if (fd >= 0) ::close(fd);
}

HttpAnswer http_status(int status) {
    HttpAnswer a;
    a.status = status;
    const char *reason = status == 400   ? "Bad Request"
                         : status == 403 ? "Forbidden"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                         : status == 406 ? "Not Acceptable"
                         : status == 412 ? "Precondition Failed"
                         : status == 413 ? "Payload Too Large"
                         : status == 415 ? "Unsupported Media Type"
                         : status == 416 ? "Range Not Satisfiable"
                         : status == 503 ? "Service Unavailable"
                                         : "Error";
    a.text = std::to_string(status) + " " + reason + "\n";
    a.header("Content-Type", "text/plain");
    return a;
}

namespace {

// What one request gathers between the library's calls.
struct Pending {
    HttpRequest request;
    bool too_big = false;
    bool busy = false;  // counted among the requests served at once
    std::function<void()> sent;
};

MHD_Result add_header(void *cls, enum MHD_ValueKind, const char *key, const char *value) {
    static_cast<HttpHeaders *>(cls)->list.emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

// Services get the path as sent: the URL readers undo the escapes once,
// where they know which part is a file name.
size_t keep_raw(void *, struct MHD_Connection *, char *uri) { return strlen(uri); }

// The client's IPv4 address in network order (0 when it is not one).
uint32_t peer_of(MHD_Connection *c) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET) return 0;
    return reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr.s_addr;
}

void free_text(void *cls) { delete static_cast<std::string *>(cls); }
void free_shared(void *cls) { delete static_cast<std::shared_ptr<const std::string> *>(cls); }

}  // namespace

struct HttpFront::Impl {
    Options options;
    Handler handler;
    MHD_Daemon *daemon = nullptr;
    unsigned port = 0;
    std::atomic<bool> probing{false};  // looking for a free port: its refusals are expected
    std::atomic<unsigned> busy{0};      // requests between their head and their end
    std::mutex peers_mutex;
    std::unordered_map<uint32_t, unsigned> peers;  // open connections by address
    std::atomic<unsigned long> refused{0};

    unsigned connections_of(uint32_t peer) {
        std::lock_guard<std::mutex> hold(peers_mutex);
        auto it = peers.find(peer);
        return it == peers.end() ? 0 : it->second;
    }
    HttpAnswer unavailable(const std::string &peer, const char *why);

    void log(const std::string &line) const {
        if (options.log) options.log(line);
    }
    MHD_Result queue(MHD_Connection *c, HttpAnswer answer, Pending *p);

    static MHD_Result access(void *cls, MHD_Connection *c, const char *url, const char *method,
                             const char *version, const char *upload, size_t *upload_size, void **con_cls);
    static void completed(void *cls, MHD_Connection *, void **con_cls, enum MHD_RequestTerminationCode);
    static void connection(void *cls, MHD_Connection *c, void **socket_context, enum MHD_ConnectionNotificationCode);
    static void mhd_log(void *cls, const char *fmt, va_list ap);
};

void HttpFront::Impl::mhd_log(void *cls, const char *fmt, va_list ap) {
    char line[512];
    vsnprintf(line, sizeof line, fmt, ap);
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    Impl *self = static_cast<Impl *>(cls);
    if (!self->probing) self->log(std::string("http: ") + line);
}

void HttpFront::Impl::connection(void *cls, MHD_Connection *c, void **, enum MHD_ConnectionNotificationCode code) {
    Impl *self = static_cast<Impl *>(cls);
    uint32_t peer = peer_of(c);
    std::lock_guard<std::mutex> hold(self->peers_mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        ++self->peers[peer];
    } else {
        auto it = self->peers.find(peer);
        if (it != self->peers.end() && --it->second == 0) self->peers.erase(it);
    }
}

// The library closes a connection over its own limits without a word: below
// them the client is told to come back, and the connection ends.
HttpAnswer HttpFront::Impl::unavailable(const std::string &peer, const char *why) {
    // One line for the first refusal and then one every thousand, so that a
    // flood does not become a flood of the log.
    if (refused++ % 1000 == 0) log(std::string("503 to ") + peer + ": " + why);
    HttpAnswer a = http_status(503);
    a.header("Retry-After", "2");
    a.header("Connection", "close");
    return a;
}

MHD_Result HttpFront::Impl::queue(MHD_Connection *c, HttpAnswer a, Pending *p) {
    MHD_Response *r;
    if (a.fd >= 0) {
        r = MHD_create_response_from_fd_at_offset64(a.length, a.fd, a.offset);
        if (r != nullptr) a.fd = -1;  // the response closes it
    } else if (a.static_body != nullptr) {
        r = MHD_create_response_from_buffer(a.static_size, const_cast<void *>(a.static_body),
                                            MHD_RESPMEM_PERSISTENT);
    } else if (a.shared) {
        // The response holds a reference: clients of one answer share its bytes.
        auto *hold = new std::shared_ptr<const std::string>(std::move(a.shared));
        r = MHD_create_response_from_buffer_with_free_callback_cls((*hold)->size(),
                                                                   const_cast<char *>((*hold)->data()), free_shared,
                                                                   hold);
        if (r == nullptr) delete hold;
    } else {
        // The text moves into the response: an answer's megabytes are not copied.
        auto *text = new std::string(std::move(a.text));
        r = MHD_create_response_from_buffer_with_free_callback_cls(text->size(), &(*text)[0], free_text, text);
        if (r == nullptr) delete text;
    }
    if (r == nullptr) return MHD_NO;
    for (const auto &h : a.headers) MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
    if (!options.server.empty()) MHD_add_response_header(r, "Server", options.server.c_str());
    // An HTTP/1.0 client that asked to keep the connection is told it is kept.
    MHD_set_response_options(r, MHD_RF_SEND_KEEP_ALIVE_HEADER, MHD_RO_END);
    if (p != nullptr) p->sent = std::move(a.sent);
    MHD_Result rc = MHD_queue_response(c, static_cast<unsigned>(a.status), r);
    MHD_destroy_response(r);
    return rc;
}

MHD_Result HttpFront::Impl::access(void *cls, MHD_Connection *c, const char *url, const char *method,
                                   const char *version, const char *upload, size_t *upload_size, void **con_cls) {
    Impl *self = static_cast<Impl *>(cls);
    Pending *p = static_cast<Pending *>(*con_cls);
    if (p == nullptr) {
        p = new Pending;
        *con_cls = p;
        HttpRequest &q = p->request;
        q.method = method;
        q.path = url;
        q.version = version;
        MHD_get_connection_values(c, MHD_HEADER_KIND, add_header, &q.headers);
        const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        char text[INET6_ADDRSTRLEN] = "";
        if (info != nullptr && info->client_addr != nullptr && info->client_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(info->client_addr)->sin_addr, text,
                      sizeof text);
        q.peer = text;
        q.local = self->options.address;
        q.local_port = self->port;
        // The head is in: from now on the connection may wait as long as a
        // transfer may pause.
        MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, self->options.transfer_timeout_s);
        p->busy = true;
        if (self->busy.fetch_add(1) >= self->options.busy_limit)
            return self->queue(c, self->unavailable(q.peer, "too many requests at once"), nullptr);
        if (self->connections_of(peer_of(c)) > self->options.per_ip_busy)
            return self->queue(c, self->unavailable(q.peer, "too many connections from that address"), nullptr);
        // A body that says it is too big is refused before a byte of it is read.
        const std::string *length = q.headers.find("Content-Length");
        if (length != nullptr) {
            char *end = nullptr;
            unsigned long long n = strtoull(length->c_str(), &end, 10);
            if (end == length->c_str() || *end != '\0' || n > self->options.max_body) {
                HttpAnswer a = http_status(413);
                a.header("Connection", "close");
                return self->queue(c, std::move(a), nullptr);
            }
            q.body.reserve(static_cast<size_t>(n));
        }
        return MHD_YES;
    }
    if (*upload_size != 0) {
        if (!p->too_big && p->request.body.size() + *upload_size > self->options.max_body) {
            // A chunked body passing the limit: the connection ends here.
            p->too_big = true;
            p->request.body.clear();
            p->request.body.shrink_to_fit();
            self->log("a request body over " + std::to_string(self->options.max_body) + " bytes from " +
                      p->request.peer + ": refused");
            return MHD_NO;
        }
        p->request.body.append(upload, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    HttpAnswer answer;
    try {
        answer = self->handler(p->request);
    } catch (const std::exception &e) {
        self->log(std::string("a request failed: ") + e.what());
        answer = http_status(500);
    }
    return self->queue(c, std::move(answer), p);
}

void HttpFront::Impl::completed(void *cls, MHD_Connection *, void **con_cls, enum MHD_RequestTerminationCode) {
    Pending *p = static_cast<Pending *>(*con_cls);
    *con_cls = nullptr;
    if (p == nullptr) return;
    if (p->busy) static_cast<Impl *>(cls)->busy.fetch_sub(1);
    if (p->sent) p->sent();
    delete p;
}

HttpFront::HttpFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpFront::~HttpFront() {
    if (!stop()) impl_.release();
}

unsigned HttpFront::port() const { return impl_->port; }

std::unique_ptr<HttpFront> HttpFront::start(const Options &options, Handler handler, std::string *error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->handler = std::move(handler);
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, options.address.c_str(), &sa.sin_addr) != 1) {
        *error = "'" + options.address + "' is not an IPv4 address";
        return nullptr;
    }
    // A handler may wait on the index or the library's lock, and a renderer
    // may pause its stream for minutes: each connection has its own thread,
    // so that neither ever holds up another client.
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                           MHD_USE_ITC | MHD_USE_ERROR_LOG;
    unsigned first = options.port != 0 ? options.port : 49152, last = options.port != 0 ? options.port : 65535;
    impl->probing = options.port == 0;
    for (unsigned port = first; port <= last && impl->daemon == nullptr; ++port) {
        sa.sin_port = htons(static_cast<uint16_t>(port));
        impl->daemon = MHD_start_daemon(
            flags, static_cast<uint16_t>(port), nullptr, nullptr, &Impl::access, impl.get(),
            MHD_OPTION_EXTERNAL_LOGGER, &Impl::mhd_log, impl.get(), MHD_OPTION_SOCK_ADDR, &sa,
            MHD_OPTION_CONNECTION_TIMEOUT, options.head_timeout_s, MHD_OPTION_CONNECTION_LIMIT,
            options.connection_limit, MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.per_ip_limit,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, options.connection_memory, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024,
            MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, impl.get(), MHD_OPTION_NOTIFY_CONNECTION,
            &Impl::connection, impl.get(), MHD_OPTION_THREAD_STACK_SIZE, options.thread_stack,
            MHD_OPTION_UNESCAPE_CALLBACK, &keep_raw, nullptr, MHD_OPTION_END);
        if (impl->daemon != nullptr) impl->port = port;
    }
    impl->probing = false;
    if (impl->daemon == nullptr) {
        *error = options.port != 0 ? "cannot listen on " + options.address + " port " + std::to_string(options.port)
                                   : "cannot listen on " + options.address + ": no port from 49152 up is free";
        return nullptr;
    }
    return std::unique_ptr<HttpFront>(new HttpFront(std::move(impl)));
}

bool HttpFront::stop(std::chrono::milliseconds wait) {
    Impl *d = impl_.get();
    if (d == nullptr || d->daemon == nullptr) return true;
    // MHD_stop_daemon shuts every connection's socket, so a stalled reader
    // wakes; a handler still in a long answer is waited for, within bounds.
    MHD_Daemon *daemon = d->daemon;
    d->daemon = nullptr;
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([daemon, done] {
        MHD_stop_daemon(daemon);
        done->set_value();
    }).detach();
    if (finished.wait_for(wait) == std::future_status::ready) return true;
    d->log("a request still runs: stopping without waiting for it");
    return false;
}

}  // namespace server
