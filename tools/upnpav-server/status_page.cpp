/*
 * Builds the HTML status page of the server and keeps the recent activity it shows. StatusBoard
 * holds two bounded lists behind one mutex: clients, the latest first, and file changes, stored
 * oldest first and handed out reversed. status_page takes the index's figures and copies of both
 * lists and appends the sections to one string from top to bottom. Names, paths and client texts
 * pass through esc, directly or by way of cell, while tile and size_html deal in finished markup.
 */
#include "status_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "net/xml_escape.h"

namespace server {

namespace {

// Long texts (a user agent, a path) are cut to this many bytes on the page.
constexpr size_t kLongText = 160;

// Large type everywhere, larger still on a wide screen seen from the sofa;
// tables become one card per row on a narrow one.  Dark unless the browser
// asks for light.
const char kStyle[] = R"(
:root{color-scheme:dark light;--bg:#0f1419;--fg:#eef2f6;--dim:#a3b1bf;--card:#1a232d;--line:#2c3947;--accent:#6cc8ff;--bar:#3a4b5c}
@media (prefers-color-scheme:light){:root{--bg:#f5f7fa;--fg:#10161c;--dim:#4f5d6b;--card:#fff;--line:#d4dbe3;--accent:#0060a8;--bar:#d4dbe3}}
html{font-size:18px;-webkit-text-size-adjust:100%}
@media (min-width:56em){html{font-size:20px}}
@media (min-width:90em){html{font-size:1.4vw}}
body{margin:0;background:var(--bg);color:var(--fg);font-family:system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;line-height:1.45}
main{max-width:70rem;margin:0 auto;padding:1rem 1.1rem 2.5rem}
h1{font-size:2rem;line-height:1.15;margin:.3rem 0 .2rem;overflow-wrap:anywhere}
h2{font-size:1.3rem;color:var(--accent);margin:1.8rem 0 .6rem}
p{margin:.3rem 0}
.dim{color:var(--dim)}
.tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(8.5rem,1fr));gap:.7rem}
.tile{background:var(--card);border-radius:.7rem;padding:.75rem 1rem}
.tile b{display:block;font-size:2.3rem;line-height:1.1;font-variant-numeric:tabular-nums;white-space:nowrap}
.tile small{font-size:.55em}
.card{background:var(--card);border-radius:.7rem;padding:.8rem 1rem}
.state{font-size:1.5rem;font-weight:600}
.bar{height:.9rem;background:var(--bar);border-radius:.45rem;overflow:hidden;margin:.6rem 0}
.bar i{display:block;height:100%;background:var(--accent)}
ul{margin:0;padding-left:1.3rem}li{margin:.2rem 0;overflow-wrap:anywhere}
dl{display:grid;grid-template-columns:max-content 1fr;gap:.3rem 1rem;margin:0}dt{color:var(--dim)}dd{margin:0;overflow-wrap:anywhere}
table{width:100%;border-collapse:collapse;background:var(--card);border-radius:.7rem}
th,td{text-align:left;vertical-align:top;padding:.5rem .7rem;border-bottom:1px solid var(--line)}
th{color:var(--dim);font-weight:600}
td{overflow-wrap:anywhere}
tr:last-child td{border-bottom:0}
.nowrap{white-space:nowrap}
@media (max-width:40em){
 table,tbody,tr,td{display:block}thead{display:none}
 tr{border-bottom:1px solid var(--line);padding:.4rem 0}tr:last-child{border-bottom:0}
 td{border:0;padding:.15rem .8rem}
 td::before{content:attr(data-label) ": ";color:var(--dim)}
}
)";

// For plain text on its way into the page. Finished markup must not pass through it, or its tags
// would show as text.
std::string esc(const std::string &text) { return xml_escape(text); }

// At most `limit` bytes, cut before a UTF-8 sequence rather than in it.
std::string clip(const std::string &text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped. While it is a continuation byte the cut moves back to
    // the start of that character: with a limit of 160 inside a two-byte letter that starts at
    // 159, 159 bytes remain. The ellipsis comes on top of the limit.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "\u2026";
}

// 12,345
std::string number(uint64_t n) {
    std::string digits = std::to_string(n), out;
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 12345 that is at i = 2, with 3 left. The test for i > 0 keeps 123 from starting with a
    // comma.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// "189 KiB": the unit in small type.
std::string size_html(uint64_t bytes) {
    // Returns markup, so the result goes into a tile as it is and not through esc.
    const char *units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    size_t u = 0;
    // Stops at the last unit, so larger amounts stay in TiB rather than run past the array.
    while (v >= 1024 && u + 1 < sizeof units / sizeof *units) {
        v /= 1024;
        ++u;
    }
    char text[32];
    // Bytes are printed from the integer. Scaled values get one decimal below 10 and none above:
    // 1536 gives 1.5 KiB, 193536 gives 189 KiB.
    if (u == 0) snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
    else snprintf(text, sizeof text, v < 10 ? "%.1f" : "%.0f", v);
    return std::string(text) + " <small>" + units[u] + "</small>";
}

// Coarser as the time grows: 9.5 gives "9.5 s", 90 gives "90 s" and 180 gives "3 min".
std::string seconds_text(double s) {
    char text[32];
    // A no-break space keeps the unit with its number.
    if (s < 10) snprintf(text, sizeof text, "%.1f\u00a0s", s);
    else if (s < 120) snprintf(text, sizeof text, "%.0f\u00a0s", s);
    else snprintf(text, sizeof text, "%.0f\u00a0min", s / 60);
    return text;
}

// The server's local time, what the user's clocks show: the time of day
// alone for today.
std::string clock_text(std::chrono::system_clock::time_point at) {
    time_t t = std::chrono::system_clock::to_time_t(at), now = time(nullptr);
    struct tm tm, today;
    localtime_r(&t, &tm);
    localtime_r(&now, &today);
    // The year is compared too, since the day number alone would match the same day of another
    // year. A time of 23:59 seen at 00:01 is already shown with its date.
    bool same_day = tm.tm_year == today.tm_year && tm.tm_yday == today.tm_yday;
    char text[32];
    strftime(text, sizeof text, same_day ? "%H:%M:%S" : "%Y-%m-%d %H:%M", &tm);
    return text;
}

std::string plural(uint64_t n, const char *one, const char *many) {
    return number(n) + " " + (n == 1 ? one : many);
}

// Folder shares the return after the switch, which also gives a value outside the enum a text.
// Without a default label, a compiler can warn of a Kind that has no case.
const char *kind_text(media::Kind kind) {
    switch (kind) {
    case media::Kind::Audio: return "track";
    case media::Kind::Video: return "video";
    case media::Kind::Image: return "photo";
    case media::Kind::Playlist: return "playlist";
    case media::Kind::Folder: break;
    }
    return "folder";
}

const char *what_text(FileChange::What what) {
    switch (what) {
    case FileChange::What::Added: return "added";
    case FileChange::What::Changed: return "changed";
    case FileChange::What::Removed: return "removed";
    }
    return "";
}

// A path below a media folder as "FOLDER/REST", the way the folder is named
// in the list above.
std::string shown_path(const std::string &path, const std::vector<MediaFolder> &folders) {
    for (const MediaFolder &f : folders) {
        const std::string &root = f.path;
        // The length is tested first so that path[root.size()] exists. The slash test keeps the
        // folder /srv/music from claiming /srv/music2/a.mp3. The first folder that matches wins.
        if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
            continue;
        // With the folder /srv/music, the path /srv/music/a/b.mp3 becomes "music/a/b.mp3".
        size_t slash = root.find_last_of('/');
        std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
        return (name.empty() ? std::string() : name + "/") + path.substr(root.size() + 1);
    }
    return path;
}

// Puts html in unescaped, because size_html brings tags of its own; pass only markup made here,
// not text from a client or a file.
std::string tile(const char *id, const std::string &html, const char *label) {
    return std::string("<div class=\"tile\"><b id=\"") + id + "\">" + html + "</b>" + label + "</div>";
}

// The label repeats the column's heading: on a narrow screen the style hides the table head and
// prints data-label before each cell instead. Only text is escaped, so label and cls must be
// literals fit for an attribute.
std::string cell(const char *label, const std::string &text, const char *cls = nullptr) {
    return std::string("<td data-label=\"") + label + "\"" + (cls ? std::string(" class=\"") + cls + "\"" : "") +
           ">" + esc(text) + "</td>";
}

}  // namespace

// Keeps one entry for each address and moves it to the front when it is heard again, so the end of
// the list is the client silent the longest.
void StatusBoard::heard(const std::string &address, const std::string &user_agent, const std::string &kind,
                        const std::string &method, const std::string &path) {
    // Both texts are cut before the lock is taken, which keeps the locked part short and bounds
    // what an entry holds.
    std::string request = clip(method + " " + path, kLongText);
    std::string agent = clip(user_agent, kLongText);
    auto now = std::chrono::system_clock::now();
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client &c) { return c.address == address; });
    if (it == clients_.end()) {
        // A full list gives up its last entry, the one heard least recently, to make room for the
        // new address.
        if (clients_.size() >= kClients) clients_.pop_back();
        clients_.insert(clients_.begin(), Client{address, std::string(), std::string(), std::string(), now});
        it = clients_.begin();
    } else {
        // Moves the found entry to the front and the ones before it down by one, their order kept:
        // a, b, c with c heard becomes c, a, b. The iterator then points at another entry, so it
        // is set again.
        std::rotate(clients_.begin(), it, it + 1);
        it = clients_.begin();
    }
    // A request without a user agent keeps the one seen earlier from this address; kind, request
    // and time are replaced each time.
    if (!agent.empty()) it->user_agent = std::move(agent);
    it->kind = kind;
    it->request = std::move(request);
    it->at = now;
}

void StatusBoard::files_changed(const std::vector<FileChange> &changes) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Only the last kChanges of a batch can survive, so the earlier ones are not even copied: a
    // batch of kChanges + 3 starts at 3. This expects the batch oldest first, as the trimming
    // below drops from the front.
    size_t from = changes.size() > kChanges ? changes.size() - kChanges : 0;
    changes_.insert(changes_.end(), changes.begin() + static_cast<std::ptrdiff_t>(from), changes.end());
    if (changes_.size() > kChanges)
        changes_.erase(changes_.begin(), changes_.end() - static_cast<std::ptrdiff_t>(kChanges));
}

// Returns a copy, so the caller can build its page without holding up heard and files_changed.
std::vector<StatusBoard::Client> StatusBoard::clients() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return clients_;
}

std::vector<FileChange> StatusBoard::changes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    // The reverse iterators put the newest change first, the order of the page's table.
    return std::vector<FileChange>(changes_.rbegin(), changes_.rend());
}

std::string status_page(const StatusFacts &facts, const MediaIndex &index, const StatusBoard &board) {
    // Read once here so that the sections below use the same figures. These are separate calls, so
    // during a scan they can stem from slightly different moments.
    const MediaIndex::Counts counts = index.counts();
    const MediaIndex::Progress progress = index.progress();
    const bool read_only = index.read_only();
    std::string page;
    // Room for a usual page, to spare repeated growth; the string can still grow past it.
    page.reserve(16 * 1024);
    page += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    // While it scans the page looks again by itself: no script needed.
    if (progress.scanning) page += "<meta http-equiv=\"refresh\" content=\"5\">";
    page += "<title>" + esc(facts.name) + " \u2013 upnpav-server</title><style>";
    page += kStyle;
    page += "</style></head><body><main>";
    page += "<h1 id=\"name\">" + esc(facts.name) + "</h1>";
    page += "<p class=\"dim\" id=\"version\">upnpav-server " + esc(facts.version) + ", a DLNA media server</p>";

    page += "<h2>Library</h2><div class=\"tiles\">";
    page += tile("tracks", number(counts.audio), counts.audio == 1 ? "track" : "tracks");
    page += tile("videos", number(counts.video), counts.video == 1 ? "video" : "videos");
    page += tile("photos", number(counts.image), counts.image == 1 ? "photo" : "photos");
    page += tile("index-size", size_html(counts.bytes), "index on disk");
    page += "</div><p class=\"dim\">" + esc(plural(counts.playlists, "playlist", "playlists")) + ", " +
            esc(plural(counts.folders, "folder", "folders")) + "</p>";

    page += "<h2>Scan</h2><div class=\"card\" id=\"scan\">";
    // The order of the branches matters: a running scan is shown before anything else, and
    // "Starting" is left for an index that is neither scanning, read-only nor done.
    if (progress.scanning) {
        // Nothing found yet gives 0 instead of a division by zero. Multiplying first keeps the
        // fraction: 50 of 200 is 5000 / 200 = 25, where 50 / 200 would already be 0. The cap holds
        // the bar at full width should done pass found.
        unsigned percent = progress.found == 0 ? 0 : static_cast<unsigned>(std::min<uint64_t>(
                                                         100, progress.done * 100 / progress.found));
        page += "<p class=\"state\">Scanning the media folders</p>";
        page += "<div class=\"bar\"><i style=\"width:" + std::to_string(percent) + "%\"></i></div>";
        page += "<p id=\"progress\">" + esc(progress_text(progress)) + "</p>";
        page += "<p class=\"dim\">What is scanned can be played already; this page looks again every 5 s.</p>";
    } else if (read_only) {
        page += "<p class=\"state\">Read-only</p><p>The index cannot be written now: it is served as it is, and the "
                "media folders are not scanned.</p>";
    } else if (index.scan_done()) {
        page += "<p class=\"state\">Up to date</p><p id=\"progress\">The last scan looked at " +
                esc(plural(progress.done, "file", "files")) + " in " + esc(seconds_text(progress.seconds)) +
                "; changes in the folders show within seconds.</p>";
    } else {
        page += "<p class=\"state\">Starting</p>";
    }
    page += "</div>";

    page += "<h2>Media folders</h2><div class=\"card\"><ul id=\"folders\">";
    for (const MediaFolder &f : facts.folders) {
        page += "<li>" + esc(f.path);
        // A folder that shares all three kinds gets no remark; one given as "A,DIR" shows "(music
        // only)".
        if (!(f.audio && f.video && f.image)) {
            std::string kinds;
            for (auto k : {std::make_pair(f.audio, "music"), std::make_pair(f.video, "videos"),
                           std::make_pair(f.image, "photos")})
                if (k.first) kinds += std::string(kinds.empty() ? "" : ", ") + k.second;
            page += " <span class=\"dim\">(" + esc(kinds) + " only)</span>";
        }
        page += "</li>";
    }
    page += "</ul></div>";

    page += "<h2>Served on</h2><div class=\"card\"><dl id=\"served\">";
    // An empty interface means that the server was given an address instead, so the row says so
    // rather than stay blank.
    page += "<dt>Interface</dt><dd>" + esc(facts.interface.empty() ? "(by address)" : facts.interface) + "</dd>";
    page += "<dt>Address</dt><dd>" + esc(facts.address) + "</dd>";
    page += "<dt>Port</dt><dd>" + std::to_string(facts.port) + "</dd>";
    page += "<dt>Description</dt><dd>" + esc("http://" + facts.address + ":" + std::to_string(facts.port) +
                                            "/description.xml") + "</dd>";
    page += "</dl></div>";

    page += "<h2>Last changes</h2>";
    std::vector<FileChange> changes = board.changes();
    if (changes.empty()) {
        page += "<p class=\"dim\">None since the server started.</p>";
    } else {
        page += "<table id=\"changes\"><thead><tr><th>When</th><th>What</th><th>File</th></tr></thead><tbody>";
        // The path is shortened to its folder's name before it is cut, so the 320 bytes allowed go
        // to the part that tells files apart. The middle cell joins two words, such as "track
        // added".
        for (const FileChange &c : changes)
            page += "<tr>" + cell("When", clock_text(c.at), "nowrap") +
                    cell("What", std::string(kind_text(c.kind)) + " " + what_text(c.what)) +
                    cell("File", clip(shown_path(c.path, facts.folders), 2 * kLongText)) + "</tr>";
        page += "</tbody></table>";
    }

    page += "<h2>Clients seen lately</h2>";
    // Unlike the changes, this table has no text for the empty case: without clients it shows its
    // headings alone.
    std::vector<StatusBoard::Client> clients = board.clients();
    page += "<table id=\"clients\"><thead><tr><th>Address</th><th>Kind</th><th>User agent</th><th>Last request</th>"
            "<th>When</th></tr></thead><tbody>";
    for (const StatusBoard::Client &c : clients)
        page += "<tr>" + cell("Address", c.address, "nowrap") + cell("Kind", c.kind) +
                cell("User agent", c.user_agent.empty() ? "(none)" : c.user_agent) +
                cell("Last request", c.request) + cell("When", clock_text(c.at), "nowrap") + "</tr>";
    page += "</tbody></table>";
    page += "</main></body></html>\n";
    return page;
}

}  // namespace server
