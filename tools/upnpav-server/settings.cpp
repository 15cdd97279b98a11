/*
 * Turns the command line and an optional key = value file into one filled Settings. parse_settings
 * gathers both sources as lists of key, value and origin, puts the file's entries before the
 * flags, and hands them to apply one by one, so a later single value overwrites an earlier one.
 * Media folders and client pins add up instead, which is why the file's folders are dropped when a
 * flag names one. Defaults that depend on other settings are filled in last. The first failure
 * stops the work with a message in *error, and *s may then be half filled.
 */
#include "settings.h"

#include <cstdlib>
#include <fstream>
#include <utility>

namespace server {

// The defaults named here repeat the initial values in Settings (500 for the count, 8 MB for the
// answers), so change both together.
const char kUsage[] =
    "usage: upnpav-server [OPTION]...\n"
    "A DLNA media server (UPnP MediaServer:1) for the media folders given.\n"
    "\n"
    "  --media [A,|V,|P,]DIR  a media folder (repeatable); A, V or P shares only its\n"
    "                         audio, video or photos\n"
    "  --name TEXT            the friendly name (default \"upnpav media server\")\n"
    "  --interface NAME       serve the network of this interface (for example eth0)\n"
    "  --address IP           serve on this IPv4 address alone (127.0.0.1: loopback)\n"
    "  --port N               the HTTP port, 49152 to 65535 (default 49152, or the\n"
    "                         next free one)\n"
    "  --state-dir DIR        the UDN, the index and the scaled pictures\n"
    "                         (default $STATE_DIRECTORY as systemd sets it, else\n"
    "                         $XDG_STATE_HOME/upnpav-server, or\n"
    "                         ~/.local/state/upnpav-server)\n"
    "  --db PATH              the index database (default STATE-DIR/media.db)\n"
    "  --log FILE             messages go here rather than to standard error\n"
    "  --max-count N          the largest answer (default 500)\n"
    "  --answer-cache MB      memory for whole answers kept for the clients that\n"
    "                         ask again, 0 to 1024 (default 8; 0: none kept)\n"
    "  --tree full|folders    what the root lists: the views (music by artist,\n"
    "                         album and genre, photos by date) and the folders, or\n"
    "                         the folder tree alone (default full)\n"
    "  --clients FILE         client kinds of your own, in the form of the shipped\n"
    "                         table: a kind named again there is replaced, a new one\n"
    "                         is tried before the shipped ones\n"
    "  --client ADDRESS,KIND  answer the client at this IPv4 or MAC address as KIND,\n"
    "                         whatever it sends (repeatable; for example\n"
    "                         client=192.168.1.20,samsung-tizen or\n"
    "                         client=aa:bb:cc:dd:ee:ff,xbox360); an address wins over\n"
    "                         a MAC, and either over the client's own headers\n"
    "  --debug                also the per-request messages\n"
    "  --config FILE          key=value lines with the same names (media=..., name=...);\n"
    "                         the command line wins over the file\n"
    "  --help                 this text\n"
    "  --version              the version\n";

namespace {

// A setting and where it was given: "--key" on the command line, FILE:LINE
// in the configuration file, for the message that refuses it.
struct Setting {
    // The key is held without its dashes; apply takes a `where` that begins with "--" as the sign
    // of a flag.
    std::string key, value, where;
};
using Pairs = std::vector<Setting>;

// The carriage return is in the set so that a file with CRLF line ends reads the same; a text of
// blanks alone gives an empty string.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Only splits the lines; whether a key exists and its value fits is left to apply, which names the
// line through `where`.
bool read_config(const std::string &path, Pairs *out, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the configuration file " + path;
        return false;
    }
    std::string line;
    // Counts blank and comment lines too, so the number in a message is the one an editor shows.
    for (unsigned n = 1; std::getline(in, line); ++n) {
        line = trim(line);
        // A # opens a comment only at the start of a line: "name = Den #2" keeps "Den #2" as the
        // name.
        if (line.empty() || line[0] == '#') continue;
        std::string where = path + ":" + std::to_string(n);
        // The first = splits the line, so a value may hold more of them: "media = /a=b" gives the
        // path "/a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            *error = where + ": '" + line + "' is not a key = value line";
            return false;
        }
        out->push_back({trim(line.substr(0, eq)), trim(line.substr(eq + 1)), where});
    }
    return true;
}

// Takes plain digits alone, since strtoul by itself would also accept leading blanks and a sign.
// *out is written only on success.
bool parse_number(const std::string &text, unsigned long max, unsigned *out) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v > max) return false;
    *out = static_cast<unsigned>(v);
    return true;
}

// Only switches kinds off, so it needs a folder whose three kinds are still on: "A,/music" clears
// video and image and leaves the path "/music". Another letter before the comma is refused, not
// taken as part of a path.
bool media_folder(const std::string &value, MediaFolder *f) {
    std::string path = value;
    if (value.size() > 2 && value[1] == ',') {
        char k = value[0];
        if (k == 'A' || k == 'a') f->video = f->image = false;
        else if (k == 'V' || k == 'v') f->audio = f->image = false;
        else if (k == 'P' || k == 'p') f->audio = f->video = false;
        else return false;
        path = value.substr(2);
    }
    if (path.empty()) return false;
    f->path = path;
    return true;
}

bool apply(const Setting &setting, Settings *s, std::string *error) {
    const std::string &key = setting.key, &value = setting.value;
    bool flag = setting.where.compare(0, 2, "--") == 0;
    // Returns false so that a branch can report and leave in one statement. A flag reads "--port
    // '80': ...", a line of the file "FILE:3: port = '80': ...".
    auto bad = [&](const char *what) {
        if (flag) *error = "--" + key + " '" + value + "': " + what;
        else *error = setting.where + ": " + key + " = '" + value + "': " + what;
        return false;
    };
    if (key == "media") {
        MediaFolder f;
        if (!media_folder(value, &f)) return bad("not DIR, A,DIR, V,DIR or P,DIR");
        s->folders.push_back(f);
    } else if (key == "name") {
        if (value.empty()) return bad("the name is empty");
        s->name = value;
    } else if (key == "interface") {
        s->interface = value;
    } else if (key == "address") {
        s->address = value;
    } else if (key == "port") {
        // 70000 fails here, while 80 parses and is refused by the range check below. 0 passes both
        // and keeps its meaning of a port chosen by the server.
        if (!parse_number(value, 65535, &s->port)) return bad("not a port number");
        // The UPnP range of dynamic ports, as the server has always taken.
        if (s->port != 0 && s->port < 49152) return bad("the UPnP stack listens only on ports 49152 to 65535");
    } else if (key == "state-dir") {
        s->state_dir = value;
    } else if (key == "db") {
        s->db = value;
    } else if (key == "log") {
        s->log = value;
    } else if (key == "max-count") {
        if (!parse_number(value, 100000, &s->max_count) || s->max_count == 0) return bad("not a count from 1 to 100000");
    } else if (key == "answer-cache") {
        unsigned mb = 0;
        if (!parse_number(value, 1024, &mb)) return bad("not a number of megabytes from 0 to 1024");
        // Megabytes to bytes: 8 becomes 8388608, and the largest, 1024, becomes 1073741824, which
        // still fits a 32-bit size_t.
        s->answer_cache_bytes = static_cast<size_t>(mb) << 20;
    } else if (key == "tree") {
        if (value == "full") s->full_tree = true;
        else if (value == "folders") s->full_tree = false;
        else return bad("not full or folders");
    } else if (key == "clients") {
        if (value.empty()) return bad("no file named");
        s->clients_table = value;
    } else if (key == "client") {
        // Kept as typed, with its origin for later messages; repeated pins add up, the file's
        // before the command line's.
        s->client_pins.push_back({value, setting.where});
    } else if (key == "debug") {
        // A bare --debug arrives with an empty value, so empty means yes. --debug=no can switch
        // off what the file switched on.
        if (value.empty() || value == "1" || value == "yes" || value == "true") s->debug = true;
        else if (value == "0" || value == "no" || value == "false") s->debug = false;
        else return bad("not yes or no");
    } else {
        *error = (flag ? "" : setting.where + ": ") + "unknown setting '" + key + "'";
        return false;
    }
    return true;
}

// These flags must not swallow the argument after them. An unknown key counts as taking a value
// and is refused later, by apply.
bool takes_value(const std::string &key) { return key != "help" && key != "version" && key != "debug"; }

}  // namespace

// The first two variables count only when they hold an absolute path. With HOME unset or empty the
// result is relative to the working directory.
std::string default_state_dir() {
    // A service's StateDirectory= (the first, when it names several).
    const char *unit = std::getenv("STATE_DIRECTORY");
    if (unit != nullptr && unit[0] == '/') {
        std::string dir = unit;
        // "/var/lib/a:/var/lib/b" gives "/var/lib/a"; without a colon the whole text is kept.
        return dir.substr(0, dir.find(':'));
    }
    const char *xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/upnpav-server";
    const char *home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/state/upnpav-server";
}

bool parse_settings(int argc, char **argv, Settings *s, std::string *error) {
    Pairs flags;
    std::string config;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.compare(0, 2, "--") != 0) {
            *error = "unexpected argument '" + arg + "'";
            return false;
        }
        std::string key = arg.substr(2), value;
        size_t eq = key.find('=');
        // Accepts both --name=Den and --name Den. The first form can also pass an empty value.
        if (eq != std::string::npos) {
            value = key.substr(eq + 1);
            key.resize(eq);
        } else if (takes_value(key)) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (key == "help") s->help = true;
        else if (key == "version") s->version = true;
        else if (key == "config") config = value;
        else flags.push_back({key, value, "--" + key});
    }
    // Leaves before the file is read and the folders are checked, so --help works without either.
    if (s->help || s->version) return true;

    Pairs all;
    if (!config.empty() && !read_config(config, &all, error)) return false;
    // Media folders given on the command line replace the file's.
    bool flag_media = false;
    for (const auto &f : flags) flag_media |= f.key == "media";
    // apply appends folders, so order alone could not override them: with media=/a in the file and
    // --media /b, only /b must remain.
    if (flag_media) {
        Pairs kept;
        for (const auto &p : all)
            if (p.key != "media") kept.push_back(p);
        all.swap(kept);
    }
    // The flags go last to have the final word: name=Den in the file and --name Hall leave "Hall".
    all.insert(all.end(), flags.begin(), flags.end());
    for (const auto &p : all)
        if (!apply(p, s, error)) return false;

    if (s->folders.empty()) {
        *error = "no media folder: give --media DIR";
        return false;
    }
    // Checked on the merged result, so an interface from the file clashes with an address flag
    // too; an empty --interface= clears the file's.
    if (!s->interface.empty() && !s->address.empty()) {
        *error = "give --interface or --address, not both";
        return false;
    }
    // The state folder must be settled before the database path, which is built from it: /srv/u
    // gives /srv/u/media.db.
    if (s->state_dir.empty()) s->state_dir = default_state_dir();
    if (s->db.empty()) s->db = s->state_dir + "/media.db";
    return true;
}

}  // namespace server
