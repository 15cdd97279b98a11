// The real upnpav-server started on loopback with a free port, a temporary
// state folder and a media folder of the test's, and the clients that talk
// to it: libcurl for HTTP and SOAP (every call with a timeout), libxml2 for
// the envelope and the DIDL-Lite inside it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace servertest {

// A folder removed with everything in it at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string path;
};

// The sample folder copied to dst (the tests change their copy).
void copy_samples(const std::string &dst);
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
// An MP3 of `size` bytes made from the sample track `from`: an ID3 tag of
// nothing but padding, then a little of its sound and no frame count, so
// that no duration can be read from it.  False when `from` has no sound.
bool write_padded_mp3(const std::string &from, const std::string &path, size_t size);
// A port above 49152 that nothing listens on now.
int free_port();

class Server {
public:
    ~Server();
    // Starts the binary on 127.0.0.1 with --debug and a log file in the
    // state folder; waits for its description line.  extra: more flags.
    // An empty address gives no --address (extra then names --interface).
    bool start(const std::string &media, const std::string &state, const std::vector<std::string> &extra,
               std::string *why, const std::string &address = "127.0.0.1");
    // The signal (SIGTERM or SIGINT), then the exit status (-1 when it had
    // to be killed).
    int stop(int signal = SIGTERM);
    std::string log() const;
    // Waits until the log holds `text` (true) or the time is up.
    bool wait_log(const std::string &text, int timeout_ms) const;
    pid_t pid() const { return pid_; }
    const std::string &base() const { return base_; }  // http://ADDRESS:PORT
    int port() const { return port_; }
    std::string log_path;
    // Where start() puts the log; empty: server.log in the state folder.
    std::string log_file;
    // The port start() gives (0: a free one): the same for two runs whose
    // answers, which name it, are compared.
    int fixed_port = 0;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string base_;
};

struct Http {
    long status = 0;  // 0: no answer
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string error;
};
Http http(const std::string &method, const std::string &url, const std::vector<std::string> &headers = {},
          const std::string &body = "", long timeout_ms = 10000);

struct Soap {
    long status = 0;
    int fault = 0;  // the UPnP errorCode of a fault
    std::map<std::string, std::string> out;  // output arguments, their text as parsed
    std::string body;
    std::string error;  // not a well-formed envelope, no answer, ...
};
using Args = std::vector<std::pair<std::string, std::string>>;
// service: "ContentDirectory", "ConnectionManager", "X_MS_MediaReceiverRegistrar".
// headers: more request headers ("User-Agent: ...").
Soap soap(const Server &s, const std::string &service, const std::string &action, const Args &args,
          const std::vector<std::string> &headers = {});
// Browse with the usual arguments; extra ones replace them by name.
Soap browse(const Server &s, const std::string &id, const std::string &flag = "BrowseDirectChildren",
            unsigned start = 0, unsigned count = 0, const Args &extra = {});

struct DidlRes {
    std::string protocol_info, url, resolution;
    std::map<std::string, std::string> attributes;  // every attribute, by name
};
struct DidlObject {
    bool container = false;
    std::string id, parent_id, title, upnp_class, album_art;
    int child_count = -1;
    std::vector<DidlRes> res;
};
// The Result text as a client reads it: one well-formed DIDL-Lite document.
bool parse_didl(const std::string &result, std::vector<DidlObject> *out, std::string *why);

// The path part of a URL.
std::string url_path(const std::string &url);
// The DIDL-Lite objects of a Browse that must succeed (test failure otherwise).
std::vector<DidlObject> browse_objects(const Server &s, const std::string &id, unsigned *total = nullptr);

// A test suite's shared server: started on `media` with its state in
// dir's "state" folder and ready once its first scan is done (a test
// failure says why not), then stopped, a clean exit expected, and its
// folder removed.  Either pointer may be null.
void start_suite_server(Server *server, const TempDir &dir, const std::string &media, int scan_ms,
                        const std::vector<std::string> &extra = {});
void end_suite_server(Server **server, TempDir **dir);
// The object of that id among a folder's children (a test failure when it
// is not there).
DidlObject child_of(const Server &s, const std::string &folder, const std::string &id);

// A TCP connection from `source` (any 127.0.0.0/8 address is loopback) to
// the server on 127.0.0.1, blocking, every call bounded by 10 s; -1 when it
// could not be made.
int connect_from(const std::string &source, int port, int receive_buffer = 0);

// A GENA subscriber's end: takes NOTIFY requests on a TCP port of `ip`.
class EventListener {
public:
    struct Event {
        std::chrono::steady_clock::time_point at;
        std::string head;  // the request line and the headers
        std::string body;
    };
    bool start(const std::string &ip, std::string *why);
    ~EventListener();
    int port() const { return port_; }
    // Waits until at least n events came (true) or the time is up.
    bool wait(size_t n, int timeout_ms);
    std::vector<Event> events();
    unsigned connections() const { return connections_; }

private:
    void run();
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned> connections_{0};
    std::mutex mutex_;
    std::vector<Event> events_;
    std::thread thread_;
};

// SUBSCRIBE with this callback URL; the SID, or "" (status in *status).
std::string subscribe(const Server &s, const std::string &service, const std::string &callback, long *status);
// The text of one evented variable in a NOTIFY body.
std::string event_value(const std::string &body, const std::string &name);

// The log's allocator lines ("WHAT: slab_live_blocks B -> A") whose WHAT
// begins with one of `what`, in order: (before, after, the line).
struct SlabLine {
    long before, after;
    std::string line;
};
std::vector<SlabLine> slab_lines(const std::string &log, const std::vector<std::string> &what);
// The numbers of the scan lines ("N files read, M unchanged"), in order.
std::vector<std::pair<long, long>> scan_lines(const std::string &log);
// The number that follows `after` in text (-1 when none does).
long number_after(const std::string &text, const std::string &after);
bool all_digits(const std::string &text);

// Open file descriptors and threads of a process.
int open_fds(pid_t pid);
int threads(pid_t pid);
// The running children of a process whose program is `comm` (its name as
// /proc shows it, at most 15 characters).
std::vector<pid_t> children(pid_t pid, const std::string &comm);

}  // namespace servertest
