// Browse load on a server at 127.0.0.1: CLIENTS threads, each sending
// REQUESTS Browse requests one after another (libcurl, a new connection for
// each, as the server closes it), then the latency percentiles, the
// requests per second and the bytes per answer.  With a PID, that process's
// resident memory before and its peak during the load (sampled every 5 ms).
//
//   bench_upnpav_server_load PORT[/CONTROL_PATH] OBJECT_ID [COUNT [CLIENTS [REQUESTS [START [PID]]]]]
//
// The control path is upnpav-server's by default; another server's can be
// given after the port.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each thread fills its own Result and main reads them after the join, so no lock is needed.
struct Result {
    std::vector<double> ms;
    size_t bytes = 0;
    unsigned failed = 0;
};

// Counts the bytes and discards them. libcurl takes any return value other than the full size as
// an error and aborts the transfer.
size_t sink(char *, size_t size, size_t n, void *user) {
    *static_cast<size_t *>(user) += size * n;
    return size * n;
}

// Replaces the two characters that would start markup inside element text, which is where the
// object id goes.
std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else out += c;
    }
    return out;
}

// Sends the same request over and over on one handle and times each round. libcurl does not copy
// the POST body, so body must outlive the loop, as must the header list, which is freed only after
// it.
void client(const std::string &url, const std::string &body, unsigned requests, Result *r) {
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        r->failed = requests;
        return;
    }
    struct curl_slist *headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: text/xml; charset=\"utf-8\"");
    headers = curl_slist_append(headers, "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"");
    // A header with nothing after the colon removes the one libcurl would add itself; an Expect
    // header could make it wait for an interim reply before sending the body, and that wait would
    // be measured too.
    headers = curl_slist_append(headers, "Expect:");
    size_t got = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // Keeps libcurl from using signals for its timeouts, which is unsuitable with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Ignores any proxy set in the environment, which would otherwise stand between the load and
    // the server.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Closes the connection after each transfer, so every latency includes setting up a new one.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    for (unsigned i = 0; i < requests; ++i) {
        // sink only adds, so the count has to start again for each request.
        got = 0;
        auto t = Clock::now();
        CURLcode rc = curl_easy_perform(curl);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        // Stays 0 when no response arrived, so a failed connection is reported as HTTP 0.
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (rc != CURLE_OK || status != 200) {
            // Only a thread's first failure is printed. Failed requests add no time to ms, so the
            // percentiles describe successful answers alone.
            if (r->failed++ == 0)
                std::fprintf(stderr, "failed: %s, HTTP %ld\n", rc != CURLE_OK ? curl_easy_strerror(rc) : "", status);
            continue;
        }
        r->ms.push_back(ms);
        r->bytes = got;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

// Reads a line such as "VmRSS:   1234 kB": atol skips the blanks and stops after the digits,
// giving 1234. The result is -1 when the process is gone or has no such line.
long rss_kb(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

// Exits with 0 when all requests succeeded, 1 when some failed and 2 for bad arguments.
int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT[/CONTROL_PATH] OBJECT_ID [COUNT [CLIENTS [REQUESTS [START [PID]]]]]\n", argv[0]);
        return 2;
    }
    std::string port = argv[1], id = argv[2], path = "/upnpav/control/ContentDirectory";
    if (port.find('/') != std::string::npos) {
        // The path is taken before the port is cut, since cutting removes it: 8200/ctl/Browse
        // gives the path /ctl/Browse and then the port 8200.
        path = port.substr(port.find('/'));
        port.resize(port.find('/'));
    }
    // A requested count of 0 asks a ContentDirectory for all the children.
    std::string count = argc > 3 ? argv[3] : "0";
    unsigned clients = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
    unsigned requests = argc > 5 ? static_cast<unsigned>(std::atoi(argv[5])) : 200;
    std::string start = argc > 6 ? argv[6] : "0";
    long pid = argc > 7 ? std::atol(argv[7]) : 0;
    // This also catches what atoi lets through: a word becomes 0, and -1 turns into a huge
    // unsigned number, so both fall outside the range.
    if (clients < 1 || clients > 256 || requests < 1 || requests > 1000000) {
        std::fprintf(stderr, "1 to 256 clients, 1 to 1000000 requests each\n");
        return 2;
    }
    // Loopback only.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "the port is a number\n");
        return 2;
    }
    std::string url = "http://127.0.0.1:" + port + path;
    std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
        escape(id) +
        "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>" + start +
        "</StartingIndex><RequestedCount>" + count +
        "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    // Done while there is only one thread; otherwise the first curl_easy_init calls would do it
    // from several threads at once.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    long rss_before = pid > 0 ? rss_kb(pid) : -1;
    std::atomic<bool> done{false};
    // Only the sampler writes this while it runs, and main reads it after the join, so it need not
    // be atomic. A sample of -1 from a process that ended cannot lower the peak.
    long rss_peak = rss_before;
    std::thread sampler;
    if (pid > 0)
        sampler = std::thread([&] {
            while (!done.load()) {
                rss_peak = std::max(rss_peak, rss_kb(pid));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });

    // Sized before the threads start, so the pointers to its elements stay valid.
    std::vector<Result> results(clients);
    std::vector<std::thread> threads;
    auto t0 = Clock::now();
    // std::thread copies url and body for each client; only the pointer to the Result leads back
    // here.
    for (unsigned c = 0; c < clients; ++c) threads.emplace_back(client, url, body, requests, &results[c]);
    for (std::thread &t : threads) t.join();
    // Taken before the sampler is stopped, so its last sleep of up to 5 ms does not lower the
    // request rate.
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    done = true;
    if (sampler.joinable()) sampler.join();

    std::vector<double> all;
    size_t bytes = 0;
    unsigned failed = 0;
    for (const Result &r : results) {
        all.insert(all.end(), r.ms.begin(), r.ms.end());
        bytes = std::max(bytes, r.bytes);
        failed += r.failed;
    }
    std::sort(all.begin(), all.end());
    // Picks a measured value without interpolating: with 200 sorted times, 0.5 gives index 100,
    // the 101st smallest. The min keeps the index inside the list, and no successful request at
    // all gives 0.
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
    // The rate counts successful requests over the wall time of all clients together, and the
    // answer size is the largest among the clients' last successful answers.
    std::printf("%u clients x %u requests: p50 %.2f ms, p99 %.2f ms, %.0f requests/s, %zu bytes per answer, "
                "%u failed\n",
                clients, requests, pct(0.5), pct(0.99), all.size() / seconds, bytes, failed);
    if (pid > 0) std::printf("server resident memory: %ld kB before, %ld kB peak\n", rss_before, rss_peak);
    curl_global_cleanup();
    return failed == 0 ? 0 : 1;
}
