// The status page at "/": what the server serves, how far its scan is, what
// changed last and who asked lately, as plain HTML and CSS that a phone and
// a TV's browser read alike, without script.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "media_index.h"

namespace server {

// What the page keeps between requests, bounded: the last files changed and
// the clients heard last.  Safe to call from the front's threads at once;
// each call holds its own lock a moment, never the index's.
class StatusBoard {
public:
    static constexpr size_t kChanges = 20;
    static constexpr size_t kClients = 32;

    struct Client {
        std::string address, user_agent, kind, request;
        std::chrono::system_clock::time_point at;
    };

    // A request of `address`: its User-Agent (empty: the last one it sent
    // stays), the kind it was given and its method and path.
    void heard(const std::string &address, const std::string &user_agent, const std::string &kind,
               const std::string &method, const std::string &path);
    void files_changed(const std::vector<FileChange> &changes);

    std::vector<Client> clients() const;      // the most recent first
    std::vector<FileChange> changes() const;  // the most recent first

private:
    mutable std::mutex mutex_;
    std::vector<Client> clients_;     // the most recent first
    std::vector<FileChange> changes_;  // the oldest first
};

// What the page tells that does not change while the server runs.
struct StatusFacts {
    std::string name, version;
    std::vector<MediaFolder> folders;
    std::string interface, address;
    unsigned port = 0;
};

// The page, every text of it escaped.
std::string status_page(const StatusFacts &facts, const MediaIndex &index, const StatusBoard &board);

}  // namespace server
