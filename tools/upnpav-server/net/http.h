// The HTTP front: every request of the one port, on libmicrohttpd, handed
// to the services as plain values and answered from plain values.  Nothing
// outside net/http.cpp sees the HTTP library's types.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace server {

// Header names compared without regard to case; the first of a repeated
// header is the one read.
struct HttpHeaders {
    std::vector<std::pair<std::string, std::string>> list;
    const std::string *find(const std::string &name) const;
    std::string get(const std::string &name) const;  // "" when absent
    bool has(const std::string &name) const { return find(name) != nullptr; }
};

struct HttpRequest {
    std::string method;   // as sent: GET, HEAD, POST, SUBSCRIBE, ...
    std::string path;     // raw, as sent (escapes kept, query included)
    std::string version;  // "HTTP/1.1"
    HttpHeaders headers;
    std::string body;
    std::string peer;     // the client's IPv4 address
    std::string local;    // the address it reached
    unsigned local_port = 0;
};

struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: text (moved into the response), a text shared with other
    // answers (held until sent), static bytes, or a file's part.  The
    // descriptor is the answer's: the front closes it.
    std::string text;
    std::shared_ptr<const std::string> shared;
    const void *static_body = nullptr;
    size_t static_size = 0;
    int fd = -1;
    uint64_t offset = 0, length = 0;
    // Called once the answer went out (or the connection ended).
    std::function<void()> sent;

    HttpAnswer() = default;
    HttpAnswer(HttpAnswer &&other) noexcept { *this = std::move(other); }
    HttpAnswer &operator=(HttpAnswer &&other) noexcept;
    HttpAnswer(const HttpAnswer &) = delete;
    HttpAnswer &operator=(const HttpAnswer &) = delete;
    ~HttpAnswer();
    void header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
};

// A short text answer: "404 Not Found" and the like.
HttpAnswer http_status(int status);

class HttpFront {
public:
    using Handler = std::function<HttpAnswer(HttpRequest &request)>;
    struct Options {
        std::string address;   // the IPv4 address bound
        unsigned port = 0;     // 0: 49152 and up, the first that is free
        size_t max_body = 64 * 1024;
        // A connection that has not sent a whole request head yet (idle,
        // or a slow sender between its bytes) is closed after head_timeout_s
        // of silence; once a request is read, after transfer_timeout_s (a
        // renderer that paused its stream).
        unsigned head_timeout_s = 10;
        unsigned transfer_timeout_s = 30;
        // Connections held open at most: beyond them the library closes a
        // new one without a word, so it is kept above what is admitted.
        unsigned connection_limit = 1024;
        unsigned per_ip_limit = 64;
        // Admitted: requests served at once, and connections of one address;
        // a request beyond either is answered 503 with Retry-After.
        unsigned busy_limit = 256;
        unsigned per_ip_busy = 48;
        size_t connection_memory = 32 * 1024;  // bounds the request's headers
        size_t thread_stack = 0;  // each connection's thread; 0: the system's
        std::string server;    // the SERVER header of every answer
        std::function<void(const std::string &)> log;
    };
    // Listens and serves; null with *error when the address or no port can
    // be bound.
    static std::unique_ptr<HttpFront> start(const Options &options, Handler handler, std::string *error);
    ~HttpFront();  // stop()
    unsigned port() const;
    // Takes no new connection, ends every open one (a reader that stalls
    // included) and waits for the handlers, `wait` at most; false when one
    // still runs after that (the front is then left running and leaked,
    // so that the handler never meets freed state).
    bool stop(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

    struct Impl;

private:
    explicit HttpFront(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace server
