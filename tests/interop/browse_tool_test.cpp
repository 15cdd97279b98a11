// upnpav-browse's answers for the sample folder, walked by a control point:
// every folder browsed, every object read by GUPnP-AV and checked against
// what the files on disk and their tags say, every URL read back.
#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "writer_fixture.h"

namespace {

using interop::ExpectedObject;
using interop::ExpectedRes;
using interop::UrlBack;

constexpr uint32_t kAvFlags = DLNA_FLAGS_AUDIO_VIDEO;
constexpr uint32_t kImageFlags = DLNA_FLAGS_IMAGE;

// The status stays -1 when the shell could not be started. Otherwise it is what pclose() returned,
// a wait status and not a bare exit code, so 0 is the one value the tests take as success.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Wraps an argument in single quotes, inside which the shell expands nothing. A single quote in
// the text closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
// The search test needs this for its criteria, which hold spaces and double quotes.
std::string quoted(const std::string &arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool once through the shell and collects its standard output. The fixture's address and
// port go in front of the caller's arguments, so the URLs in the answer can be compared with ones
// built from the same constants.
ToolRun run_tool(const std::vector<std::string> &args) {
    std::string command = quoted(UPNPAV_BROWSE_TOOL);
    for (const char *a : {"--ip", interop::kIp, "--port", interop::kPort}) command += " " + quoted(a);
    for (const std::string &a : args) command += " " + quoted(a);
    ToolRun r;
    // Standard error is dropped, so diagnostics can't get mixed into the XML that is parsed later.
    FILE *pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    // The pipe is read to its end first. Closing it earlier could stop a tool that is still
    // writing and spoil both the output and the status.
    r.status = pclose(pipe);
    return r;
}

// Asks for one Browse in SOAP form with all properties and parses the envelope. The checks are
// EXPECTs because a function with a return value can't use ASSERT. After a failure the caller
// still gets a Browse, perhaps an empty one, and its own comparison fails as well.
interop::Browse browse(const std::string &id, const char *flag, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--format", "soap", "--arg", "ObjectID=" + id, "--arg",
                                     std::string("BrowseFlag=") + flag, "--arg", "Filter=*"};
    args.insert(args.end(), extra.begin(), extra.end());
    ToolRun r = run_tool(args);
    EXPECT_EQ(r.status, 0) << r.out;
    interop::Browse b;
    EXPECT_TRUE(interop::read_envelope(r.out, &b)) << "Browse " << flag << " of " << id;
    return b;
}

// ------------------------------------------------------------ the files

// What the sample's tags hold (examples/make-media.sh made them).
struct Tags {
    const char *title, *artist, *album, *album_artist, *genre, *date;
    // 0 means no track tag; audio() then expects track number 1.
    int track;
    const char *composer, *publisher, *comment;
    int art_kind;  // 1 JPEG, 2 PNG
    int seconds;
};
// Keyed by the path below the media folder, the same text as Entry::rel. audio() looks files up
// with at(), which throws for a missing key, so a new audio file in the sample needs a row here.
// The string break before the last e of the accented name is needed: a hex escape takes every hex
// digit that follows, and e is one.
const std::map<std::string, Tags> kTags = {
    {"Music/Quiet Piano/01 Morning.mp3",
     {"Morning", "Anna Keys", "Quiet Piano", "The Keys Ensemble", "Classical", "2021", 1, "Clara Notes",
      "Hush Records", "Recorded at dawn", 1, 3}},
    {"Music/Quiet Piano/02 Evening.mp3",
     {"Evening", "Anna Keys", "Quiet Piano", nullptr, "Classical", "2021", 2, nullptr, nullptr, nullptr, 2, 4}},
    {"Music/Caf\xc3\xa9 Cr\xc3\xa8me & Br\xc3\xbbl\xc3\xa9""e.mp3",
     {nullptr, "Caf\xc3\xa9 Quartet", nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0, 2}},
    {"Music/Rain.flac",
     {"Rain", "Weather Sounds", "Outside", nullptr, "Ambient", "2019", 3, nullptr, nullptr, nullptr, 1, 2}},
    {"Music/Bells.m4a",
     {"Bells", "Tower Ringers", "Outside", nullptr, "Ambient", "2020", 4, nullptr, nullptr, nullptr, 0, 2}},
};
// Title and length in seconds, keyed like kTags and also read with at(). A null title leaves the
// file name as the expected title.
const std::map<std::string, std::pair<const char *, int>> kVideoTags = {
    {"Videos/Test Card.mp4", {"Test Card", 2}},
    {"Videos/Broadcast.ts", {nullptr, 1}},
};

enum class Kind { Folder, Audio, Video, Image, Playlist, None };

struct MediaType {
    const char *ext, *mime;
    Kind kind;
    // Zero or more is an index into kProfileNames, where 0 stands for no profile. A negative value
    // is no index: photo() passes it to image_profile(), which picks the index from the picture's
    // size.
    int profile;  // for images: -1 JPEG, -2 PNG, -3 GIF (by size)
};
const MediaType kTypes[] = {
    {"mp3", "audio/mpeg", Kind::Audio, 1},     {"m4a", "audio/mp4", Kind::Audio, 3},
    {"flac", "audio/flac", Kind::Audio, 0},    {"mp4", "video/mp4", Kind::Video, 11},
    {"ts", "video/mpeg", Kind::Video, 9},      {"jpg", "image/jpeg", Kind::Image, -1},
    {"png", "image/png", Kind::Image, -2},     {"gif", "image/gif", Kind::Image, -3},
    {"m3u", "audio/x-mpegurl", Kind::Playlist, 0},
};

// The position in this table is the number written into the URLs as DLNA-<number>, so entries
// can't be reordered or inserted in the middle. Index 9 and 10 are the plain and the ISO transport
// stream, 12 to 17 JPEG, 18 to 21 PNG and 22 GIF.
const char *const kProfileNames[] = {
    "", "MP3", "WMABASE", "AAC_ISO", "AC3", "AMR_3GPP", "MPEG1", "WMVMED_BASE", "AVI", "MPEG_TS_SD_EU",
    "MPEG_TS_SD_EU_ISO", "MPEG4_P2_MP4_SP_AAC", "JPEG_SM_ICO", "JPEG_LRG_ICO", "JPEG_TN", "JPEG_SM",
    "JPEG_MED", "JPEG_LRG", "PNG_SM_ICO", "PNG_LRG_ICO", "PNG_TN", "PNG_LRG", "GIF_LRG"};

// The DLNA size classes of a picture.
int image_profile(int kind, int w, int h) {
    if (kind == -3) return 22;
    if (w == 0 && h == 0) return 0;
    bool jpeg = kind == -1;
    // The exact icon sizes have to be tested before the thumbnail limit, which would otherwise
    // take them: a 48x48 JPEG is 12 here but would be 14 two steps later.
    if (w == 48 && h == 48) return jpeg ? 12 : 18;
    if (w == 120 && h == 120) return jpeg ? 13 : 19;
    if (w <= 160 && h <= 160) return jpeg ? 14 : 20;
    // The small and medium classes exist for JPEG alone. A 640x480 JPEG gives 15, while a PNG of
    // that size falls through to 21.
    if (jpeg && w <= 640 && h <= 480) return 15;
    if (jpeg && w <= 1024 && h <= 768) return 16;
    // Both sides must fit. A 4000x3000 JPEG gives 17; at 5000x3000 the result is 0, no profile.
    if (w <= 4096 && h <= 4096) return jpeg ? 17 : 21;
    return 0;
}

struct Entry {
    std::string name, rel, path;  // rel below the media folder, path absolute
    Kind kind = Kind::None;
    const MediaType *type = nullptr;
    uint64_t size = 0;
    // Number of direct children that listing() would show; it stays 0 for files.
    int children = 0;
};

// Looks at the text after the last dot, in any letter case, so "A.B.MP3" counts as mp3. Null means
// listing() leaves the file out.
const MediaType *type_of(const std::string &name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return nullptr;
    for (const MediaType &t : kTypes) {
        if (strcasecmp(name.c_str() + dot + 1, t.ext) == 0) return &t;
    }
    return nullptr;
}

// The listing a server of this folder offers: folders first, then files by
// name without regard to letter case; hidden and unknown files left out.
std::vector<Entry> listing(const std::string &root, const std::string &rel) {
    std::vector<Entry> out;
    std::string dir = rel.empty() ? root : root + "/" + rel;
    // A folder that can't be opened looks the same as an empty one. The minimum counts at the end
    // of the first test guard against a sample that isn't there.
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent *de = readdir(d)) {
        // Besides hidden files this drops "." and "..", which would make the recursion below
        // endless.
        if (de->d_name[0] == '.') continue;
        Entry e;
        e.name = de->d_name;
        e.rel = rel.empty() ? e.name : rel + "/" + e.name;
        e.path = root + "/" + e.rel;
        struct stat st;
        // lstat() reports on a link itself and not its target, so symbolic links are recognised
        // and left out.
        if (lstat(e.path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            e.kind = Kind::Folder;
        } else if ((e.type = type_of(e.name)) != nullptr) {
            e.kind = e.type->kind;
            e.size = static_cast<uint64_t>(st.st_size);
        } else {
            continue;
        }
        out.push_back(e);
    }
    closedir(d);
    // Counts are filled in after closedir(), so the recursion doesn't hold a directory stream open
    // per level. Each count comes from a listing() of the subfolder, with the same rules for what
    // is left out, so it agrees with what browsing that folder should return.
    for (Entry &e : out) {
        if (e.kind == Kind::Folder) e.children = static_cast<int>(listing(root, e.rel).size());
    }
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) {
        if ((a.kind == Kind::Folder) != (b.kind == Kind::Folder)) return a.kind == Kind::Folder;
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    return out;
}

// Hours are not padded, minutes and seconds are: 3725 seconds give 1:02:05.000.
std::string duration(int seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d.000", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buf;
}

// The resource for the file as it lies on disk. The URL starts with the kind and the profile, as
// in /AUDIO/DLNA-1-0 for an MP3; the last 0 says the content is not converted. Profile 0, as for
// FLAC, passes a null name, so no profile name is expected.
ExpectedRes stored_res(const Entry &e, const std::string &kind, int profile, uint32_t flags) {
    return interop::file_res("/" + kind + "/DLNA-" + std::to_string(profile) + "-0", e.path, e.type->mime,
                             profile != 0 ? kProfileNames[profile] : nullptr, profile, 0, flags);
}

// A copy scaled by the server. The size is part of the URL, and the closing 1 marks converted
// content, matching the 1 passed on to file_res(). The profile is chosen with the JPEG code, so
// the entry must be a JPEG; photo() returns before this for other pictures. No byte size is set,
// unlike for the stored file.
ExpectedRes scaled_res(const Entry &e, int w, int h) {
    int profile = image_profile(-1, w, h);
    ExpectedRes r = interop::file_res("/SCALEIMAGE/" + std::to_string(w) + "/" + std::to_string(h) + "/DLNA-" +
                                          std::to_string(profile) + "-1",
                                      e.path, e.type->mime, kProfileNames[profile], profile, 1, kImageFlags);
    r.back->form = UrlBack::ScaleImage;
    r.back->width = w;
    r.back->height = h;
    r.resolution = std::make_pair(w, h);
    return r;
}

// Turns the row in kTags into the properties, album art and single resource expected for a track.
// The title is replaced only if there is a tag for it, so expected() must have set the file name
// before.
void audio(const Entry &e, ExpectedObject *o) {
    const Tags &t = kTags.at(e.rel);
    if (t.title != nullptr) o->title = t.title;
    auto line = [o](const char *key, const char *value) {
        if (value != nullptr) o->props.emplace(key, value);
    };
    line("upnp:genre", t.genre);
    line("upnp:album", t.album);
    line("dc:date", t.date);
    line("dc:publisher", t.publisher);
    line("dc:description", t.comment);
    line("upnp:author", t.composer);
    line("upnp:author@Composer", t.composer);
    for (const char *key : {"upnp:actor", "dc:creator", "upnp:artist@Performer"}) line(key, t.artist);
    // Without an album artist the track artist stands in: "Evening" expects Anna Keys here,
    // "Morning" The Keys Ensemble.
    line("upnp:artist@AlbumArtist", t.album_artist != nullptr ? t.album_artist : t.artist);
    o->props.emplace("upnp:originalTrackNumber", std::to_string(t.track != 0 ? t.track : 1));
    if (t.art_kind != 0) {
        std::string ext = e.type->ext;
        // The art URL names the picture by the audio file's path with the picture's extension,
        // while the audio extension goes into the URL as the kind. "01 Morning.mp3" gives "01
        // Morning.jpg" together with mp3.
        std::string picture = e.path.substr(0, e.path.rfind('.') + 1) + (t.art_kind == 1 ? "jpg" : "png");
        int profile = t.art_kind == 1 ? 14 : 20;
        o->album_art = std::string(interop::kHost) + "/EXTRACTALBUMART/" + ext + "/DLNA-" + std::to_string(profile) +
                       "-0" + interop::url_escaped(picture);
        o->album_art_profile = kProfileNames[profile];
        UrlBack back;
        back.form = UrlBack::AlbumArt;
        back.kind = ext;
        back.profile = profile;
        back.path = picture;
        o->album_art_back = back;
    }
    ExpectedRes r = stored_res(e, "AUDIO", e.type->profile, kAvFlags);
    r.size = e.size;
    r.duration = duration(t.seconds);
    o->res = {r};
}

void video(const Entry &e, ExpectedObject *o) {
    const auto &t = kVideoTags.at(e.rel);
    if (t.first != nullptr) o->title = t.first;
    ExpectedRes r = stored_res(e, "VIDEO", e.type->profile, kAvFlags);
    r.size = e.size;
    r.duration = duration(t.second);
    o->res = {r};
}

// The sample photos carry their size in their names: "Lake (4000x3000).jpg".
void photo(const Entry &e, ExpectedObject *o) {
    // The ASSERTs below leave this function, not the test. The caller goes on with an object that
    // has no resource, and the comparison then reports that too.
    int w = 0, h = 0;
    // Searching from the end lets a title hold parentheses of its own before the size.
    size_t open = e.name.rfind('(');
    ASSERT_NE(open, std::string::npos) << e.name;
    ASSERT_EQ(std::sscanf(e.name.c_str() + open, "(%dx%d)", &w, &h), 2) << e.name;
    int profile = image_profile(e.type->profile, w, h);
    ExpectedRes r = stored_res(e, "IMAGE", profile, kImageFlags);
    r.size = e.size;
    r.resolution = std::make_pair(w, h);
    o->res = {r};
    if (e.type->profile != -1) return;  // only JPEGs get extras

    // One side of 160 or less is enough for the stored file to serve as its own album art.
    // Otherwise the art is the 160x160 copy, which is also among the resources added at the end.
    if (w <= 160 || h <= 160) {
        o->album_art = stored_res(e, "IMAGE", profile, kImageFlags).uri;
        o->album_art_profile = kProfileNames[profile];
        o->album_art_back = stored_res(e, "IMAGE", profile, kImageFlags).back;
    } else {
        ExpectedRes thumb = scaled_res(e, 160, 160);
        o->album_art = thumb.uri;
        o->album_art_profile = "JPEG_TN";
        o->album_art_back = thumb.back;
    }
    // The ladder of copies, in single precision as the URLs of existing
    // clients' caches have it.
    bool tall = w < h;
    const int widths[] = {1280, 1024, 800, 640}, heights[] = {1024, 786, 600, 480};
    for (int t : tall ? heights : widths) {
        // The longer side is set to the step and the shorter one follows. A square picture isn't
        // tall, so it takes the widths.
        int side = tall ? h : w, other = tall ? w : h;
        // Copies only shrink; a step as long as the picture or longer is skipped.
        if (t >= side) continue;
        // For 4000x3000 at 1280 the ratio is 3.125 and 3000 / 3.125 gives 960; the later steps
        // give 1024x768, 800x600 and 640x480. The cast cuts the fraction off, so working in double
        // could move a result near a whole number by one pixel and change the URL.
        float ratio = static_cast<float>(side) / static_cast<float>(t);
        int n = static_cast<int>(static_cast<float>(other) / ratio);
        // Very flat pictures can lose a side: 2000x1 at 1280 gives 0.64, cut to 0.
        if (n == 0 || n == other) continue;
        o->res.push_back(tall ? scaled_res(e, n, t) : scaled_res(e, t, n));
    }
    // A side that already has the target length rules the copy out. Smaller pictures do get it, so
    // a 48x48 photo has a 160x160 copy but no 48x48 one.
    if (w != 160 && h != 160) o->res.push_back(scaled_res(e, 160, 160));
    if (w != 48 && h != 48) o->res.push_back(scaled_res(e, 48, 48));
}

// Builds what the tool should say about one entry. The fields common to all kinds come first,
// since audio() and video() may replace the title with the one from the tags.
ExpectedObject expected(const Entry &e, const std::string &parent) {
    ExpectedObject o;
    o.id = "0/" + e.rel;
    o.parent_id = parent;
    o.title = e.name;
    switch (e.kind) {
        case Kind::Folder:
            o.container = true;
            o.upnp_class = "object.container.storageFolder";
            o.searchable = true;
            o.child_count = e.children;
            o.props = {{"upnp:storageUsed", "-1"}};
            break;
        case Kind::Audio:
            o.upnp_class = "object.item.audioItem.musicTrack";
            audio(e, &o);
            break;
        case Kind::Video:
            o.upnp_class = "object.item.videoItem";
            video(e, &o);
            break;
        case Kind::Image:
            o.upnp_class = "object.item.imageItem.photo";
            photo(e, &o);
            break;
        // Playlists end up here, as listing() drops files of unknown type. They keep the file name
        // as title and no resource is expected.
        default:
            o.upnp_class = "object.item.playlistItem";
            break;
    }
    return o;
}

// Resolved to an absolute path without links, because the resource URLs carry absolute paths. If
// that fails, the configured path is used as it is.
std::string media_root() {
    char real[PATH_MAX];
    return realpath(UPNPAV_BROWSE_MEDIA, real) != nullptr ? real : UPNPAV_BROWSE_MEDIA;
}

class BrowseToolInterop : public upnpav_test::UpnpavTest {};

TEST_F(BrowseToolInterop, EveryFolderOfTheSampleReadsAsItsFiles) {
    const std::string root = media_root();
    interop::Browse top = browse("0", "BrowseMetadata");
    ExpectedObject root_object;
    root_object.container = true;
    root_object.id = "0";
    root_object.parent_id = "-1";
    root_object.title = root.substr(root.rfind('/') + 1);
    root_object.upnp_class = "object.container.storageFolder";
    root_object.searchable = true;
    root_object.child_count = static_cast<int>(listing(root, "").size());
    root_object.props = {{"upnp:storageUsed", "-1"}};
    interop::expect_objects({root_object}, top);

    int folders = 0, items = 0;
    // Folders still to be browsed, as paths below the root; the empty one is the root itself. The
    // walk ends because listing() leaves out links, so no folder can lead back to one above it.
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        std::string id = rel.empty() ? "0" : "0/" + rel;
        SCOPED_TRACE("folder " + id);
        std::vector<ExpectedObject> want;
        for (const Entry &e : listing(root, rel)) {
            want.push_back(expected(e, id));
            if (e.kind == Kind::Folder) todo.push_back(e.rel);
            (e.kind == Kind::Folder ? folders : items)++;
        }
        interop::Browse children = browse(id, "BrowseDirectChildren");
        interop::expect_objects(want, children);
        EXPECT_EQ(children.out_args["NumberReturned"], std::to_string(want.size()));
        EXPECT_EQ(children.out_args["TotalMatches"], std::to_string(want.size()));
        // Each object's own metadata is what its folder listed.
        for (const ExpectedObject &o : want) {
            interop::expect_objects({o}, browse(o.id, "BrowseMetadata"));
        }
    }
    // The sample has nested folders, an empty one, and every kind of file.
    EXPECT_GE(folders, 5);
    EXPECT_GE(items, 15);
}

TEST_F(BrowseToolInterop, ClientVariantsAndTheOtherAnswerForms) {
    const std::string root = media_root();
    std::vector<Entry> videos = listing(root, "Videos");
    // The entries are picked by index below, so a wrong count has to end the test here. Sorting
    // puts Broadcast.ts first.
    ASSERT_EQ(videos.size(), 2u);  // Broadcast.ts, Test Card.mp4

    // An old Sony gets the ISO transport stream without DLNA.ORG_FLAGS;
    // numbered URLs carry the size first.
    interop::Browse sony = browse("0/Videos", "BrowseDirectChildren",
                                  {"--numbered-urls", "--client-info",
                                   "av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA\"; mv=\"1.7\";"});
    // Starts from the usual expectation and swaps the resource alone; titles, ids and classes stay
    // the same for this client.
    std::vector<ExpectedObject> want = {expected(videos[0], "0/Videos"), expected(videos[1], "0/Videos")};
    for (size_t i = 0; i < want.size(); ++i) {
        ExpectedRes &r = want[i].res[0];
        const Entry &e = videos[i];
        // Only the transport stream changes, from 9 to its ISO variant 10. The MP4 keeps 11.
        int profile = e.type->profile == 9 ? 10 : e.type->profile;
        ExpectedRes n = interop::file_res("/" + std::to_string(e.size) + "/VIDEO/DLNA-" + std::to_string(profile) + "-0",
                                          e.path, e.type->mime, kProfileNames[profile], profile, 0, kAvFlags);
        // The fourth protocolInfo field is replaced by the Sony form, and the flags are expected
        // to read as 0 since that form has none.
        n.fourth = interop::dlna_fourth_sony(kProfileNames[profile], 0);
        n.flags = 0;
        n.back->form = UrlBack::Numbered;
        n.back->number = e.size;
        // Size and duration are taken from the usual resource before the last assignment
        // overwrites it, as r refers to the element inside want.
        n.size = r.size;
        n.duration = r.duration;
        r = n;
    }
    interop::expect_objects(want, sony);

    // The Result form is the same answer as the SOAP form's Result.
    ToolRun result = run_tool({"--format", "result", "--arg", "ObjectID=0/Music", "--arg",
                           "BrowseFlag=BrowseDirectChildren", "--arg", "Filter=*"});
    ASSERT_EQ(result.status, 0);
    while (!result.out.empty() && (result.out.back() == '\n' || result.out.back() == '\r')) result.out.pop_back();
    interop::Browse from_result;
    ASSERT_TRUE(interop::read_result(result.out, &from_result));
    std::vector<ExpectedObject> music;
    // The objects are compared but not the counts, which a bare Result doesn't carry.
    for (const Entry &e : listing(root, "Music")) music.push_back(expected(e, "0/Music"));
    interop::expect_objects(music, from_result);
}

TEST_F(BrowseToolInterop, SearchAnswersReadAsTheObjectsFound) {
    const std::string root = media_root();
    ToolRun r = run_tool({"--format", "soap", "--action", "Search", "--arg", "ContainerID=0", "--arg",
                      "SearchCriteria=upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"ing\"",
                      "--arg", "Filter=*"});
    ASSERT_EQ(r.status, 0) << r.out;
    interop::Browse found;
    ASSERT_TRUE(interop::read_envelope(r.out, &found));
    // Morning and Evening: their titles hold "ing"; Bells has none.
    std::vector<ExpectedObject> want;
    // The whole folder is expected, which works while it holds just the two matching tracks;
    // another file in it would break this test. The parent is the folder the tracks lie in,
    // although the search starts at 0.
    for (const Entry &e : listing(root, "Music/Quiet Piano")) want.push_back(expected(e, "0/Music/Quiet Piano"));
    interop::expect_objects(want, found);
    EXPECT_EQ(found.out_args["TotalMatches"], "2");
}

}  // namespace
