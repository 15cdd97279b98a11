// upnpav-browse end to end on the sample folder: its answers read by a
// strict SOAP parse and GUPnP-AV's DIDL-Lite parser, its URLs read back by
// the tool itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interop/interop_harness.h"

namespace {

// What one run of the tool leaves behind. The status stays -1 until tool() has waited for the
// child, so it can't be mistaken for an exit code.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Reads the whole file in binary mode, so line ends and odd bytes come through unchanged. A file
// that can't be opened gives an empty string, not an error.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the tool as a child process and collects its exit status and output. Both streams go to
// temporary files, not pipes: the parent reads nothing until the child has ended, and a long
// answer would fill a pipe and block both sides. No shell is involved, so spaces, quotes and
// newlines in an argument arrive as they are.
ToolRun tool(const std::vector<std::string> &args) {
    // mkstemp writes the final name over the X letters, so these have to be writable arrays. The
    // same arrays later serve to read and unlink the files.
    char out_name[] = "/tmp/upnpav-browse-out-XXXXXX";
    char err_name[] = "/tmp/upnpav-browse-err-XXXXXX";
    int out_fd = ::mkstemp(out_name), err_fd = ::mkstemp(err_name);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(UPNPAV_BROWSE_TOOL));
    // The pointers borrow the buffers of the strings in args, which stay alive until the child has
    // been waited for. The casts are there because execv takes pointers to non-const char.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ToolRun run;
    pid_t pid = ::fork();
    // The child returns from execv only when that fails. It then leaves through _exit, so that it
    // neither flushes the stdio buffers copied from the test process nor runs its exit handlers;
    // the caller sees status 127.
    if (pid == 0) {
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // A child ended by a signal is reported as 128 plus the signal number, the way a shell does
    // it. An abort, signal 6, gives 134, which no test here takes for one of the tool's own codes
    // 0 to 3.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    ::close(out_fd);
    ::close(err_fd);
    // The files are opened again by name, so reading starts at the beginning whatever offset the
    // child left on the shared descriptors.
    run.out = slurp(out_name);
    run.err = slurp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    return run;
}

// The sample folder as an absolute path without links or dot segments, the form the expected URLs
// and file lines are built from. An unresolvable folder gives an empty string.
std::string media_root() {
    char real[PATH_MAX];
    return ::realpath(UPNPAV_BROWSE_MEDIA, real) ? real : "";
}

// One answer in SOAP form, read the way a control point reads it.
interop::Browse answer(std::vector<std::string> args) {
    // Asks for the full envelope, because the checks need the out arguments (NumberReturned,
    // TotalMatches, UpdateID) as well as the objects.
    args.insert(args.begin(), "--format=soap");
    ToolRun r = tool(args);
    interop::Browse b;
    // These checks don't stop the caller: after a failure it still gets b, perhaps without
    // objects, so tests assert the size before they index. Since standard error must be empty, a
    // run that is expected to warn or to be refused has to call tool() itself.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(interop::read_envelope(r.out, &b));
    return b;
}

// Builds the words for one Browse call. The filter defaults to "*", which asks for all properties;
// tests of the filter pass their own. Further options can be appended to the returned list.
std::vector<std::string> browse_args(const std::string &id, const std::string &flag, const std::string &filter = "*") {
    return {"--arg", "ObjectID=" + id, "--arg", "BrowseFlag=" + flag, "--arg", "Filter=" + filter};
}

// Keeps the order of the answer, so comparing the result with a list checks the sorting too, not
// just which objects came.
std::vector<std::string> ids(const interop::Browse &b) {
    std::vector<std::string> out;
    for (const auto &o : b.objects) out.push_back(o.id);
    return out;
}

// Finds an object by its id. The pointer leads into b.objects, so the answer has to stay in a
// variable while it is used. A missing object is recorded as a failure here and gives nullptr,
// which callers must test before going on.
const interop::PeerObject *object(const interop::Browse &b, const std::string &id) {
    for (const auto &o : b.objects)
        if (o.id == id) return &o;
    ADD_FAILURE() << "no object " << id;
    return nullptr;
}

// A property can occur several times under one key, so all values of the key are searched and one
// match is enough. Extra values don't make it fail.
bool has_prop(const interop::PeerObject &o, const std::string &key, const std::string &value) {
    auto range = o.props.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == value) return true;
    return false;
}

// ------------------------------------------------------------ browsing

TEST(BrowseTool, TheRootListsItsFoldersWithChildCounts) {
    interop::Browse b = answer({});  // the default action: the root's children
    EXPECT_EQ(b.out_args["NumberReturned"], "4");
    EXPECT_EQ(b.out_args["TotalMatches"], "4");
    EXPECT_EQ(b.out_args["UpdateID"], "0");
    // This has to stop the test on a mismatch, because the loop below pairs counts with objects by
    // position.
    ASSERT_EQ(ids(b), (std::vector<std::string>{"0/Empty", "0/Music", "0/Photos", "0/Videos"}));
    // Only direct children count: the 5 of Music include the folder Quiet Piano as one entry, but
    // not the two tracks inside it.
    const int counts[] = {0, 5, 8, 2};
    for (size_t i = 0; i < b.objects.size(); ++i) {
        const interop::PeerObject &o = b.objects[i];
        EXPECT_TRUE(o.container);
        EXPECT_EQ(o.parent_id, "0");
        // The title is the folder name, which is the id without its leading "0/": "0/Music" gives
        // "Music".
        EXPECT_EQ(o.title, o.id.substr(2));
        EXPECT_EQ(o.upnp_class, "object.container.storageFolder");
        EXPECT_EQ(o.child_count, counts[i]) << o.id;
    }
}

TEST(BrowseTool, PagesComeInAStableOrder) {
    // The first row shows the order that paging relies on: the subfolder first, then the files by
    // name. With start 4 and count 10 only the fifth entry is left, and a start at or past the end
    // is an empty page, not an error. With --max-count=2, start 2 and count 9 give entries 2 and
    // 3; adding --no-limit lets entry 4 through as well.
    struct Case {
        const char *start, *count;
        std::vector<std::string> extra;
        std::vector<std::string> expect;
    } cases[] = {
        {"0", "0", {}, {"Quiet Piano", "Bells.m4a", "Café Crème & Brûlée.mp3", "Rain.flac", "Road Trip.m3u"}},
        {"1", "2", {}, {"Bells.m4a", "Café Crème & Brûlée.mp3"}},
        {"4", "10", {}, {"Road Trip.m3u"}},
        {"5", "10", {}, {}},
        {"99", "1", {}, {}},
        // RequestedCount 0, or above the limit, is the server's limit.
        {"0", "0", {"--max-count=2"}, {"Quiet Piano", "Bells.m4a"}},
        {"2", "9", {"--max-count=2"}, {"Café Crème & Brûlée.mp3", "Rain.flac"}},
        {"2", "9", {"--max-count=2", "--no-limit"}, {"Café Crème & Brûlée.mp3", "Rain.flac", "Road Trip.m3u"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = browse_args("0/Music", "BrowseDirectChildren");
        // These follow the Browse arguments, so each row sets its own page while the object, flag
        // and filter stay the same.
        args.insert(args.end(), {"--arg", std::string("StartingIndex=") + c.start, "--arg",
                                 std::string("RequestedCount=") + c.count});
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        interop::Browse b = answer(args);
        std::vector<std::string> want;
        for (const std::string &name : c.expect) want.push_back("0/Music/" + name);
        EXPECT_EQ(ids(b), want) << c.start << " " << c.count;
        EXPECT_EQ(b.out_args["NumberReturned"], std::to_string(want.size()));
        // The total is that of the folder, not of the page: it stays 5 even when NumberReturned is
        // 0, which lets a client know when to stop asking.
        EXPECT_EQ(b.out_args["TotalMatches"], "5");
    }
}

TEST(BrowseTool, MetadataAnswersTheObjectItself) {
    interop::Browse root = answer(browse_args("0", "BrowseMetadata"));
    ASSERT_EQ(root.objects.size(), 1u);
    EXPECT_EQ(root.objects[0].id, "0");
    // The root has no parent inside the tree, and "-1" is the parent id the ContentDirectory
    // service uses to say so.
    EXPECT_EQ(root.objects[0].parent_id, "-1");
    EXPECT_EQ(root.objects[0].title, "media");
    EXPECT_EQ(root.objects[0].child_count, 4);
    // BrowseMetadata counts the one object it describes, so the total is 1 although the root has 4
    // children.
    EXPECT_EQ(root.out_args["TotalMatches"], "1");

    // A client's "-1" is the root; an item answers for itself.
    EXPECT_EQ(ids(answer(browse_args("-1", "BrowseMetadata"))), std::vector<std::string>{"0"});
    interop::Browse track = answer(browse_args("0/Music/Rain.flac", "BrowseMetadata"));
    // Asserted, not just expected, because the next line reads the first object.
    ASSERT_EQ(ids(track), std::vector<std::string>{"0/Music/Rain.flac"});
    EXPECT_EQ(track.objects[0].parent_id, "0/Music");
    // Values come escaped once, as in the SOAP body; a lone ampersand is fine too.
    for (const char *id : {"0/Music/Café Crème &amp; Brûlée.mp3", "0/Music/Café Crème & Brûlée.mp3"})
        EXPECT_EQ(ids(answer(browse_args(id, "BrowseMetadata"))), std::vector<std::string>{"0/Music/Café Crème & Brûlée.mp3"});
    // An item has no children.
    EXPECT_TRUE(answer(browse_args("0/Music/Rain.flac", "BrowseDirectChildren")).objects.empty());
}

TEST(BrowseTool, MusicTracksCarryTheirTagsAndPictures) {
    interop::Browse b = answer(browse_args("0/Music/Quiet Piano", "BrowseDirectChildren"));
    const std::string dir = media_root() + "/Music/Quiet Piano/";
    const interop::PeerObject *m = object(b, "0/Music/Quiet Piano/01 Morning.mp3");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->title, "Morning");
    EXPECT_EQ(m->upnp_class, "object.item.audioItem.musicTrack");
    // A key with "@" joins a property with its role attribute. That way the two upnp:artist
    // entries are told apart: AlbumArtist is the ensemble, Performer the player.
    const std::pair<const char *, const char *> props[] = {
        {"upnp:genre", "Classical"}, {"upnp:album", "Quiet Piano"}, {"dc:date", "2021"},
        {"upnp:originalTrackNumber", "1"}, {"dc:publisher", "Hush Records"},
        {"dc:description", "Recorded at dawn"}, {"upnp:author@Composer", "Clara Notes"},
        {"upnp:actor", "Anna Keys"}, {"dc:creator", "Anna Keys"},
        {"upnp:artist@AlbumArtist", "The Keys Ensemble"}, {"upnp:artist@Performer", "Anna Keys"}};
    for (const auto &p : props) EXPECT_TRUE(has_prop(*m, p.first, p.second)) << p.first << "=" << p.second;
    ASSERT_EQ(m->res.size(), 1u);
    EXPECT_EQ(m->res[0].mime, "audio/mpeg");
    EXPECT_EQ(m->res[0].dlna_profile, std::optional<std::string>("MP3"));
    // The expected size is read from the sample file itself, so it follows the file if that is
    // replaced. The duration and the tags are fixed values and would have to be updated by hand.
    struct stat st;
    ASSERT_EQ(::stat((dir + "01 Morning.mp3").c_str(), &st), 0);
    EXPECT_EQ(m->res[0].size, std::optional<int64_t>(st.st_size));
    EXPECT_EQ(m->res[0].duration, std::optional<std::string>("0:00:03.000"));
    // The escaped absolute path follows the profile segment directly, and its own leading slash is
    // the separator.
    EXPECT_EQ(m->res[0].uri, "http://127.0.0.1:49152/AUDIO/DLNA-1-0" + interop::url_escaped(dir + "01 Morning.mp3"));
    EXPECT_EQ(m->album_art_profile, std::optional<std::string>("JPEG_TN"));
    // An album art URL names the track with the picture's extension in place of its own: "01
    // Morning.mp3" appears as "01 Morning.jpg", and the segment "mp3" keeps the real one. The
    // prefix already ends in a slash, so substr(1) drops the one that starts the path.
    EXPECT_EQ(m->album_art, "http://127.0.0.1:49152/EXTRACTALBUMART/mp3/DLNA-14-0/" +
                                interop::url_escaped((dir + "01 Morning.jpg").substr(1)));

    const interop::PeerObject *e = object(b, "0/Music/Quiet Piano/02 Evening.mp3");
    ASSERT_NE(e, nullptr);
    // The second track carries a PNG picture, so the profile has to come from the picture and not
    // from the type of the track.
    EXPECT_EQ(e->album_art_profile, std::optional<std::string>("PNG_TN"));
    EXPECT_TRUE(has_prop(*e, "upnp:originalTrackNumber", "2"));

    // No title tag: the file name; no picture: no album art.
    interop::Browse music = answer(browse_args("0/Music", "BrowseDirectChildren"));
    const interop::PeerObject *cafe = object(music, "0/Music/Café Crème & Brûlée.mp3");
    ASSERT_NE(cafe, nullptr);
    EXPECT_EQ(cafe->title, "Café Crème & Brûlée.mp3");
    EXPECT_TRUE(has_prop(*cafe, "upnp:artist@Performer", "Café Quartet"));
    EXPECT_EQ(cafe->album_art, std::nullopt);
    const interop::PeerObject *flac = object(music, "0/Music/Rain.flac");
    ASSERT_NE(flac, nullptr);
    EXPECT_EQ(flac->album_art_profile, std::optional<std::string>("JPEG_TN"));
    // at(0) throws when there is no res, which gtest reports as a failed test; indexing an empty
    // vector with [] would be undefined. The later tests use it the same way where they don't
    // assert the size first.
    EXPECT_EQ(flac->res.at(0).duration, std::optional<std::string>("0:00:02.000"));

    // A playlist is listed like any other item but offers no res, even though the filter asks for
    // everything.
    const interop::PeerObject *list = object(music, "0/Music/Road Trip.m3u");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->upnp_class, "object.item.playlistItem");
    EXPECT_EQ(list->title, "Road Trip.m3u");
    EXPECT_TRUE(list->res.empty());
}

TEST(BrowseTool, PhotosCarryTheirSizeAndScaledCopies) {
    interop::Browse b = answer(browse_args("0/Photos", "BrowseDirectChildren"));
    // The sizes are in the order of the res elements. Large JPEG files get copies that keep the
    // shape, such as 1280x960 for 4000x3000, followed by the two squares 160x160 and 48x48. The
    // small Stamp, 160x120, gets the 48x48 copy alone, and the PNG and GIF files offer just the
    // stored file and no album art profile.
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> sizes;  // the stored file first
        const char *art_profile;
    } cases[] = {
        {"Lake (4000x3000).jpg", {{4000, 3000}, {1280, 960}, {1024, 768}, {800, 600}, {640, 480}, {160, 160}, {48, 48}},
         "JPEG_TN"},
        {"Tower (600x800).jpg", {{600, 800}, {589, 786}, {450, 600}, {360, 480}, {160, 160}, {48, 48}}, "JPEG_TN"},
        {"Sunset (1920x1080).jpg", {{1920, 1080}, {1280, 720}, {1024, 576}, {800, 449}, {640, 360}, {160, 160}, {48, 48}},
         "JPEG_TN"},
        {"Stamp (160x120).jpg", {{160, 120}, {48, 48}}, "JPEG_TN"},
        {"Chart (200x100).png", {{200, 100}}, nullptr},
        {"Spinner (64x64).gif", {{64, 64}}, nullptr},
    };
    for (const Case &c : cases) {
        const interop::PeerObject *p = object(b, std::string("0/Photos/") + c.name);
        // object() has already recorded the failure, so the loop can move on and still check the
        // other photos.
        if (p == nullptr) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p->upnp_class, "object.item.imageItem.photo");
        EXPECT_EQ(p->title, c.name);
        // Stops the test before the loop below would index past the end of a shorter res list.
        ASSERT_EQ(p->res.size(), c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(p->res[i].width, c.sizes[i].first) << i;
            EXPECT_EQ(p->res[i].height, c.sizes[i].second) << i;
            // The stored file comes first and is marked as unconverted; every copy after it is
            // marked as converted.
            EXPECT_EQ(p->res[i].conversion, i == 0 ? 0 : 1) << i;
        }
        EXPECT_TRUE(p->res[0].size.has_value());
        // A null art_profile in the table stands for "none" and has to become nullopt here, since
        // a std::string can't be built from a null pointer.
        EXPECT_EQ(p->album_art_profile, c.art_profile ? std::optional<std::string>(c.art_profile) : std::nullopt);
    }
}

TEST(BrowseTool, VideosCarryTheirDuration) {
    interop::Browse b = answer(browse_args("0/Videos", "BrowseDirectChildren"));
    const interop::PeerObject *mp4 = object(b, "0/Videos/Test Card.mp4");
    ASSERT_NE(mp4, nullptr);
    // The title differs from the file name "Test Card.mp4", so it must not be compared with the id
    // as the photo test does.
    EXPECT_EQ(mp4->title, "Test Card");
    EXPECT_EQ(mp4->upnp_class, "object.item.videoItem");
    ASSERT_EQ(mp4->res.size(), 1u);
    EXPECT_EQ(mp4->res[0].mime, "video/mp4");
    EXPECT_EQ(mp4->res[0].dlna_profile, std::optional<std::string>("MPEG4_P2_MP4_SP_AAC"));
    EXPECT_EQ(mp4->res[0].duration, std::optional<std::string>("0:00:02.000"));
    const interop::PeerObject *ts = object(b, "0/Videos/Broadcast.ts");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->res.at(0).dlna_profile, std::optional<std::string>("MPEG_TS_SD_EU"));
    EXPECT_EQ(ts->res.at(0).duration, std::optional<std::string>("0:00:01.000"));

    // An old Sony client gets the other transport-stream profile.
    std::vector<std::string> args = browse_args("0/Videos", "BrowseDirectChildren");
    // The whole header value is a single argument, with its quotes and semicolons. Folder and
    // arguments are those of the first request, so the client is the one thing that can change the
    // profile.
    args.push_back("--client-info=av=5.0; cn=\"Sony Corporation\"; mn=\"BRAVIA KDL-40EX500\"; mv=\"1.7\";");
    interop::Browse sony = answer(args);
    const interop::PeerObject *sony_ts = object(sony, "0/Videos/Broadcast.ts");
    ASSERT_NE(sony_ts, nullptr);
    EXPECT_EQ(sony_ts->res.at(0).dlna_profile, std::optional<std::string>("MPEG_TS_SD_EU_ISO"));
}

// With --stream-info the profiles come from the streams and res carries
// their attributes, as a GUPnP control point reads them.
TEST(BrowseTool, StreamInfoAnnouncesWhatTheStreamsAre) {
    std::vector<std::string> args = browse_args("0/Videos", "BrowseDirectChildren");
    args.push_back("--stream-info");
    interop::Browse b = answer(args);
    const interop::PeerObject *mp4 = object(b, "0/Videos/Test Card.mp4");
    ASSERT_NE(mp4, nullptr);
    ASSERT_EQ(mp4->res.size(), 1u);
    // A reference into b, valid as long as b is neither changed nor destroyed.
    const interop::PeerResource &r = mp4->res[0];
    EXPECT_EQ(r.dlna_profile, std::optional<std::string>("MPEG4_P2_MP4_SP_AAC"));
    EXPECT_EQ(r.resolution, std::optional<std::string>("160x120"));
    EXPECT_EQ(r.width, 160);
    EXPECT_EQ(r.sample_frequency, 22050);
    EXPECT_EQ(r.audio_channels, 1);
    EXPECT_GT(r.bitrate, 0);
    EXPECT_EQ(r.bits_per_sample, -1);  // a lossy codec has none
    // The number in the path goes with the profile: this MP4 profile is DLNA-11 here and also in
    // the test without --stream-info below. The transport stream, whose profile is
    // MPEG_TS_SD_NA_ISO in this mode, has DLNA-56.
    EXPECT_NE(r.uri.find("/VIDEO/DLNA-11-0/"), std::string::npos) << r.uri;
    // The sample transport stream holds MPEG-2 video at 10 frames a second
    // (not the 50 Hz world) in 188-byte packets: the NA form of the ISO
    // profile, not the name rule's MPEG_TS_SD_EU.
    const interop::PeerObject *ts = object(b, "0/Videos/Broadcast.ts");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->res.at(0).dlna_profile, std::optional<std::string>("MPEG_TS_SD_NA_ISO"));
    EXPECT_NE(ts->res.at(0).uri.find("/VIDEO/DLNA-56-0/"), std::string::npos) << ts->res.at(0).uri;

    // The list is built anew for the other folder, so --stream-info has to be added again.
    args = browse_args("0/Music", "BrowseDirectChildren");
    args.push_back("--stream-info");
    interop::Browse music = answer(args);
    const interop::PeerObject *flac = object(music, "0/Music/Rain.flac");
    ASSERT_NE(flac, nullptr);
    EXPECT_EQ(flac->res.at(0).dlna_profile, std::nullopt) << "FLAC fits no DLNA profile";
    // Even without a profile name the res still announces its operation and the audio attributes.
    // FLAC is lossless, so its bits per sample are a real number, unlike the -1 of the MP4's res.
    EXPECT_EQ(flac->res.at(0).operation, 1);
    EXPECT_GT(flac->res.at(0).bits_per_sample, 0);
    EXPECT_GT(flac->res.at(0).sample_frequency, 0);
}

TEST(BrowseTool, TheServerAddressAndTheClientShapeTheAnswer) {
    std::vector<std::string> args = browse_args("0/Videos/Test Card.mp4", "BrowseMetadata");
    args.insert(args.end(), {"--ip=::1", "--port=8200"});
    interop::Browse b = answer(args);
    ASSERT_EQ(b.objects.size(), 1u);
    // An IPv6 address has to stand in brackets in a URL, or its colons would run into the port.
    // rfind with position 0 looks only at the start, so this compares the prefix and ignores the
    // path that follows.
    EXPECT_EQ(b.objects[0].res.at(0).uri.rfind("http://[::1]:8200/VIDEO/DLNA-11-0/", 0), 0u) << b.objects[0].res.at(0).uri;

    // Xbox clients browse without ObjectID and get the root; others are refused.
    interop::Browse xbox =
        answer({"--user-agent=Xbox/2.0.4548.0", "--no-arg", "ObjectID", "--arg", "BrowseFlag=BrowseMetadata"});
    EXPECT_EQ(ids(xbox), std::vector<std::string>{"0"});
    // Run through tool(), because answer() would report the refusal itself as a failure. The
    // arguments are those of the Xbox request; only the user agent differs.
    ToolRun other = tool({"--user-agent=SomePlayer/1.0", "--no-arg", "ObjectID", "--arg", "BrowseFlag=BrowseMetadata"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("UPnP error 701"), std::string::npos) << other.err;
}

TEST(BrowseTool, OneGivenArgumentKeepsTheOtherDefaults) {
    // The README's example: the default Filter stays, so the tracks carry res.
    interop::Browse b = answer({"--arg", "ObjectID=0/Music"});
    // Counting the tracks keeps the loop from passing on an answer without any. Of the 5 children
    // of Music, 3 are tracks: Quiet Piano is a folder and Road Trip.m3u a playlist.
    size_t tracks = 0;
    for (const auto &o : b.objects) {
        if (o.upnp_class != "object.item.audioItem.musicTrack") continue;
        ++tracks;
        EXPECT_FALSE(o.res.empty()) << o.id;
    }
    EXPECT_EQ(tracks, 3u);
    EXPECT_EQ(b.out_args["TotalMatches"], "5");
}

TEST(BrowseTool, TheFilterDecidesWhatIsWritten) {
    // The filter leaves out optional properties, not objects: both tracks are still listed, just
    // without res and album art.
    interop::Browse b = answer(browse_args("0/Music/Quiet Piano", "BrowseDirectChildren", "dc:title"));
    ASSERT_EQ(b.objects.size(), 2u);
    for (const auto &o : b.objects) {
        EXPECT_TRUE(o.res.empty()) << o.id;
        EXPECT_EQ(o.album_art, std::nullopt) << o.id;
    }
    interop::Browse root = answer(browse_args("0", "BrowseDirectChildren", "@childCount"));
    // Entry 1 is 0/Music, since 0/Empty sorts before it, and 5 is its number of direct children.
    // The searchable flag wasn't asked for, so it must read as unset.
    EXPECT_EQ(root.objects.at(1).child_count, 5);
    EXPECT_FALSE(root.objects.at(1).searchable);
}

// ------------------------------------------------------------ searching

TEST(BrowseTool, SearchFindsMatchesInTheWholeSubtree) {
    // The expected lists follow a walk through the tree: a folder comes before its contents, and
    // subfolders before files, so the Quiet Piano tracks precede Bells.m4a. The container searched
    // is not itself a match, as "*" on 0/Videos shows. Text matches ignore case ("EVEN" finds
    // Evening), and a container with no match gives an empty success, not an error.
    struct Case {
        const char *container, *criteria;
        std::vector<std::string> expect;
    } cases[] = {
        {"0", "upnp:class derivedfrom \"object.item.audioItem\" and dc:title contains \"ing\"",
         {"0/Music/Quiet Piano/01 Morning.mp3", "0/Music/Quiet Piano/02 Evening.mp3"}},
        {"0/Music/Quiet Piano", "dc:title contains \"EVEN\"", {"0/Music/Quiet Piano/02 Evening.mp3"}},
        {"0", "upnp:class derivedfrom \"object.container\"",
         {"0/Empty", "0/Music", "0/Music/Quiet Piano", "0/Photos", "0/Photos/Holiday", "0/Videos"}},
        {"0/Photos", "upnp:class = \"object.item.imageItem.photo\" and dc:title contains \"(1\"",
         {"0/Photos/Holiday/Beach (1024x768).jpg", "0/Photos/Stamp (160x120).jpg", "0/Photos/Sunset (1920x1080).jpg"}},
        {"0", "upnp:album = \"Outside\" or upnp:genre = \"Classical\"",
         {"0/Music/Quiet Piano/01 Morning.mp3", "0/Music/Quiet Piano/02 Evening.mp3", "0/Music/Bells.m4a",
          "0/Music/Rain.flac"}},
        {"0/Videos", "*", {"0/Videos/Broadcast.ts", "0/Videos/Test Card.mp4"}},
        {"0/Empty", "*", {}},
    };
    for (const Case &c : cases) {
        interop::Browse b = answer({"--action=Search", "--arg", std::string("ContainerID=") + c.container, "--arg",
                                    std::string("SearchCriteria=") + c.criteria, "--arg", "Filter=*"});
        EXPECT_EQ(ids(b), c.expect) << c.criteria;
        EXPECT_EQ(b.out_args["TotalMatches"], std::to_string(c.expect.size())) << c.criteria;
    }
    // Search pages like Browse.
    interop::Browse page = answer({"--action=Search", "--arg", "ContainerID=0", "--arg", "SearchCriteria=*",
                                   "--arg", "StartingIndex=2", "--arg", "RequestedCount=3"});
    // The page is cut from the walk over the whole tree. Entries 0 and 1 are 0/Empty and 0/Music,
    // so a start of 2 begins with the folder Quiet Piano and goes on with its two tracks.
    EXPECT_EQ(ids(page), (std::vector<std::string>{"0/Music/Quiet Piano", "0/Music/Quiet Piano/01 Morning.mp3",
                                                   "0/Music/Quiet Piano/02 Evening.mp3"}));
    // Adds up as 4 top folders, 5 entries in Music, 2 in Quiet Piano, 8 in Photos, 1 in Holiday
    // and 2 in Videos. A new sample file changes this number.
    EXPECT_EQ(page.out_args["TotalMatches"], "22");
}

// ------------------------------------------------------------ refusals

TEST(BrowseTool, RefusedActionsPrintTheUPnPErrorAndFail) {
    // A number has to be read completely, so "12abc" is refused and not taken as 12, and
    // BrowseMetadata doesn't accept a start of 3. Searching in a file gives 710 because it is no
    // container, whereas browsing the children of the same file succeeds with an empty list.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *description;
    } cases[] = {
        {{"--arg", "ObjectID=0", "--arg", "BrowseFlag=BrowseDirectChildren", "--arg", "RequestedCount=abc"},
         402, "Invalid Args"},
        {{"--arg", "ObjectID=0", "--arg", "BrowseFlag=BrowseDirectChildren", "--arg", "RequestedCount=12abc"},
         402, "Invalid Args"},
        {{"--arg", "ObjectID=0", "--arg", "BrowseFlag=BrowseDirectChildren", "--arg", "RequestedCount=-1"},
         402, "Invalid Args"},
        {{"--arg", "ObjectID=0", "--arg", "BrowseFlag=BrowseMetadata", "--arg", "StartingIndex=3"}, 402,
         "Invalid Args"},
        {{"--arg", "ObjectID=0/Music/None.mp3", "--arg", "BrowseFlag=BrowseMetadata"}, 701, "No such object"},
        {{"--arg", "ObjectID=0/../Music", "--arg", "BrowseFlag=BrowseMetadata"}, 701, "No such object"},
        {{"--arg", "ObjectID=0", "--arg", "BrowseFlag=BrowseChildren"}, 703, "Invalid BrowseFlag"},
        {{"--action=Search", "--arg", "ContainerID=0", "--arg", "SearchCriteria=dc:title resembles \"x\""}, 708,
         "Unsupported or invalid search criteria"},
        {{"--action=Search", "--arg", "ContainerID=0/Nowhere", "--arg", "SearchCriteria=*"}, 710,
         "No such container"},
        {{"--action=Search", "--arg", "ContainerID=0/Music/Rain.flac", "--arg", "SearchCriteria=*"}, 710,
         "No such container"},
        {{"--action=GetSortCapabilities"}, 401, "Invalid Action"},
    };
    for (const Case &c : cases) {
        // A copy, because the format is added for the first run and taken off again for the
        // second.
        std::vector<std::string> args = c.args;
        args.push_back("--format=soap");
        ToolRun r = tool(args);
        std::string joined;
        for (const std::string &a : c.args) joined += a + " ";
        EXPECT_EQ(r.status, 1) << joined;
        // Standard error carries the code together with its description for a person to read; the
        // SOAP fault on standard output carries the code for a control point. Both have to agree.
        EXPECT_NE(r.err.find("UPnP error " + std::to_string(c.code) + " (" + c.description + ")"), std::string::npos)
            << joined << r.err;
        EXPECT_NE(r.out.find("<errorCode>" + std::to_string(c.code) + "</errorCode>"), std::string::npos) << joined;
        // Without --format=soap nothing goes to standard output.
        args.pop_back();
        // With the format word removed, the same request runs again in the default format.
        EXPECT_EQ(tool(args).out, "") << joined;
    }
}

TEST(BrowseTool, BadCommandLinesAndRootsAreUsageErrors) {
    // Status 2 sets these apart from a refused action, which ends with 1, and a refused URL, which
    // ends with 3. The last row joins string literals at compile time, so UPNPAV_BROWSE_MEDIA has
    // to be defined as a quoted literal.
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--format=xml"}, "--format wants result, soap or didl"},
        {{"--arg", "ObjectID"}, "--arg wants NAME=VALUE"},
        {{"--port=70000"}, "--port wants a number"},
        {{"--max-count=0"}, "--max-count wants a number above 0"},
        {{"--root"}, "wants a value"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--root=/nonexistent/media"}, "media folder /nonexistent/media: No such file or directory"},
        {{"--root=" UPNPAV_BROWSE_MEDIA "/README.txt"}, "not a folder"},
    };
    for (const Case &c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Asking for help is a success, so the text is expected on standard output and not on standard
    // error, where the messages above go.
    ToolRun help = tool({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--root", "--action", "--arg", "--user-agent", "--client-info", "--ip", "--port",
                               "--max-count", "--format", "--resolve", "--help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// ------------------------------------------------------------ output formats

TEST(BrowseTool, TheThreeFormatsShowTheSameAnswer) {
    ToolRun soap = tool({"--format=soap"});
    ASSERT_EQ(soap.status, 0);
    // 8 is the length of "<Result>", so the cut begins just behind the tag.
    size_t start = soap.out.find("<Result>") + 8, end = soap.out.find("</Result>");
    ASSERT_LT(start, end);
    std::string escaped = soap.out.substr(start, end - start);
    ToolRun result = tool({});
    EXPECT_EQ(result.status, 0);
    // The default format is the content of the Result element, still escaped, with one newline at
    // the end.
    EXPECT_EQ(result.out, escaped + "\n");
    interop::Browse b;
    // The text goes in as escaped; read_result takes it in that form. The 4 objects are the root's
    // folders, as the default action lists them.
    EXPECT_TRUE(interop::read_result(escaped, &b));
    EXPECT_EQ(b.objects.size(), 4u);

    ToolRun didl = tool({"--format=didl"});
    EXPECT_EQ(didl.status, 0) << didl.err;
    // The document itself, unescaped and one element to a line.
    EXPECT_EQ(didl.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DIDL-Lite ", 0), 0u) << didl.out;
    // The line break and the spaces are part of the search: two spaces for an element inside
    // DIDL-Lite, four for one inside a container.
    EXPECT_NE(didl.out.find("\n  <container id=\"0/Music\" parentID=\"0\""), std::string::npos) << didl.out;
    EXPECT_NE(didl.out.find("\n    <dc:title>Music</dc:title>\n"), std::string::npos) << didl.out;
}

// ------------------------------------------------------------ resolving

// Every URL an answer holds, with the file the answer is about.
struct Url {
    std::string url, file;
    std::optional<std::string> profile;
    // A ci of -1 means there is no value to compare, which is what album art uses. Width and
    // height matter only for scaled copies.
    int ci = 0, width = -1, height = -1;
};

// The path below the media folder an object id names: its %XX undone.
std::string path_of_id(const std::string &id) {
    std::string out;
    // Starts behind the "0/" that begins an id below the root.
    for (size_t i = 2; i < id.size(); ++i) {
        // Decodes an escape only when two more characters follow. For "0/100%25.mp3" the digits
        // "25" are hex for 37, the percent sign, so the result is "100%.mp3". stoi throws if the
        // two characters don't start with a hex digit.
        if (id[i] == '%' && i + 2 < id.size()) {
            out += static_cast<char>(std::stoi(id.substr(i + 1, 2), nullptr, 16));
            // Passes over the two digits; the loop's own step passes over the percent sign.
            i += 2;
        } else {
            out += id[i];
        }
    }
    return out;
}

// Collects the URLs of all items and skips folders, for which it expects no URL. The URLs of one
// item stay next to each other, which the test of odd names relies on. An answer about another
// media folder needs that folder passed as root, or the expected file paths would be wrong.
std::vector<Url> urls_of(const interop::Browse &b, const std::string &root = media_root()) {
    std::vector<Url> out;
    for (const auto &o : b.objects) {
        if (o.container) continue;
        std::string file = root + "/" + path_of_id(o.id);
        for (const auto &r : o.res) out.push_back({r.uri, file, r.dlna_profile, r.conversion, r.width, r.height});
        // A photo's album art, when scaled, is the 160x160 thumbnail.
        if (o.album_art) out.push_back({*o.album_art, file, o.album_art_profile, -1, 160, 160});
    }
    return out;
}

// Gives the value of a "key: value" line in the tool's output, or an empty string when there is no
// such line. The key is looked for at the start of a line, so it isn't found inside another word
// or a path.
std::string line_of(const std::string &out, const std::string &key) {
    size_t at = out.find("\n" + key + ": ");
    // The very first line has no newline before it, so its newline is imagined at position -1. The
    // unsigned sum below wraps back to the right place: for the key "ci", -1 + 2 + 3 gives 4, just
    // behind "ci: ".
    if (at == std::string::npos && out.rfind(key + ": ", 0) == 0) at = static_cast<size_t>(-1);
    else if (at == std::string::npos) return "";
    // 3 stands for the newline, the colon and the space around the key. With "\nci: 1" found at
    // 20, the value starts at 25.
    size_t start = at + key.size() + 3;
    // Without a closing newline find returns npos, and the length is then so large that substr
    // takes the rest of the text.
    return out.substr(start, out.find('\n', start) - start);
}

TEST(BrowseTool, EveryUrlItWritesResolvesToItsFile) {
    // Both forms of URL, with and without --numbered-urls, have to lead back to the same files.
    for (bool numbered : {false, true}) {
        std::vector<std::string> args = {"--action=Search", "--arg", "ContainerID=0", "--arg", "SearchCriteria=*",
                                         "--arg", "Filter=*"};
        if (numbered) args.push_back("--numbered-urls");
        std::vector<Url> urls = urls_of(answer(args));
        // Keeps the loop below from passing just because few or no URLs were written.
        ASSERT_GT(urls.size(), 30u);
        for (const Url &u : urls) {
            SCOPED_TRACE(u.url);
            // The URL goes back exactly as it was announced, so writing and reading are tested
            // against each other and not against a fixed text.
            ToolRun r = tool({"--resolve", u.url});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(line_of(r.out, "file"), u.file) << r.out;
            if (u.profile) {
                EXPECT_NE(line_of(r.out, "profile").find("(" + *u.profile + ")"), std::string::npos) << r.out;
            }
            if (u.ci >= 0) {
                EXPECT_EQ(line_of(r.out, "ci"), std::to_string(u.ci)) << r.out;
            }
            // What kind of resource it is can be told from the path, and this decides which
            // further lines the output must have.
            bool scaled = u.url.find("/SCALEIMAGE/") != std::string::npos;
            bool art = u.url.find("/EXTRACTALBUMART/") != std::string::npos;
            if (scaled) {
                // The size the tool works out from the URL has to be the one announced in the
                // answer, or the fixed 160x160 for a photo's scaled album art.
                EXPECT_EQ(line_of(r.out, "scaled"), std::to_string(u.width) + "x" + std::to_string(u.height));
            }
            if (art) {
                // The extension without its dot, taken from the media file: an MP3 track gives a
                // line that starts with "mp3 (embedded image/". The image type after that is left
                // open, since the samples hold both JPEG and PNG pictures.
                std::string ext = u.file.substr(u.file.rfind('.') + 1);
                EXPECT_EQ(line_of(r.out, "album-art source").rfind(ext + " (embedded image/", 0), 0u) << r.out;
            }
            struct stat st;
            // True for audio and video files served as stored. Only for these is the number
            // compared, and in numbered URLs it equals the file size in bytes.
            bool stored_av = !scaled && !art && u.url.find("/IMAGE/") == std::string::npos;
            if (numbered && stored_av && ::stat(u.file.c_str(), &st) == 0) {
                EXPECT_EQ(line_of(r.out, "number"), std::to_string(st.st_size)) << r.out;
            }
        }
    }
}

TEST(BrowseTool, ResolveRefusesPathsThatLeaveTheMediaFolder) {
    std::string root = interop::url_escaped(media_root());
    // The readers' own refusal and the tool's check of the decoded path.
    for (const std::string &path : {"/AUDIO/DLNA-1-0" + root + "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                                    std::string("/EXTRACTALBUMART/mp3/DLNA-14-0/etc/passwd.jpg")}) {
        // "%2e%2e" is an escaped "..", so the first path starts inside the media folder and climbs
        // out once decoded. The second one lies outside from the beginning. Both must end with the
        // same message and print nothing to standard output.
        ToolRun r = tool({"--resolve", path});
        EXPECT_EQ(r.status, 3) << path;
        EXPECT_NE(r.err.find("leaves the media folder"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // This path fails earlier, by its form: the segment after AUDIO isn't one the server writes.
    // The status is again 3, so the message is what tells the two cases apart.
    ToolRun r = tool({"--resolve", "/AUDIO/JPEG-1-0/x.mp3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("is not a resource URL this server writes"), std::string::npos) << r.err;
}

// Whatever bytes a name holds, the URLs written for it name it: the tool
// reads each back to the file.
TEST(BrowseTool, EveryNameResolvesToItsFileWhateverItsBytes) {
    char tmpl[] = "/tmp/upnpav-browse-names-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // mkdtemp has filled in the real name in tmpl by now, so the copy has to come after the call.
    std::string dir = tmpl;
    const std::string samples = UPNPAV_BROWSE_MEDIA;
    // Question mark, hash and percent have a meaning in URLs, the backslash and the newline are
    // easily altered on the way, and the last name isn't valid UTF-8, because the byte 0xff never
    // occurs there.
    const char *const names[] = {"what?", "hash#tag", "back\\slash", "100%", "new\nline", "bad\xff\xc3"};
    std::vector<std::string> files;
    for (const char *name : names) {
        for (const char *sample : {"/Music/Quiet Piano/01 Morning.mp3", "/Photos/Stamp (160x120).jpg"}) {
            // strrchr returns the sample's last dot and what follows, so every name exists once as
            // .mp3 and once as .jpg: 6 names make 12 files.
            std::string file = dir + "/" + name + std::strrchr(sample, '.');
            // The stream is a temporary that closes at the end of the statement, so the copy is
            // complete on disk before the tool reads it.
            std::ofstream(file, std::ios::binary) << slurp(samples + sample);
            files.push_back(file);
        }
    }
    std::vector<Url> urls = urls_of(
        answer({"--root=" + dir, "--action=Search", "--arg", "ContainerID=0", "--arg", "SearchCriteria=*"}), dir);
    std::vector<std::string> named;
    size_t art = 0, scaled = 0;
    for (const Url &u : urls) {
        // The comparison counts as 0 or 1, so the sums give the number of album art and scaled
        // image URLs.
        art += u.url.find("/EXTRACTALBUMART/") != std::string::npos;
        scaled += u.url.find("/SCALEIMAGE/") != std::string::npos;
        SCOPED_TRACE(u.url);
        ToolRun r = tool({"--root=" + dir, "--resolve", u.url});
        EXPECT_EQ(r.status, 0) << r.err;
        // Searches for the whole line instead of using line_of, which would cut the name with a
        // newline in it at its first half.
        EXPECT_NE(r.out.find("\nfile: " + u.file + "\n"), std::string::npos) << r.out;
        // Several URLs of one file come one after the other, so comparing with the last entry is
        // enough to note each file once.
        if (named.empty() || named.back() != u.file) named.push_back(u.file);
    }
    // Every file was listed; each track with its album art, each photo
    // with scaled copies.
    std::sort(named.begin(), named.end());
    // The tool lists files in its own order, not in the order they were created, so both lists are
    // sorted before they are compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(named, files);
    // The copied track has one embedded picture, so there is exactly one album art URL for each of
    // the 6 names. A photo may add more than one scaled URL, hence the lower bound in the next
    // check.
    EXPECT_EQ(art, std::size(names));
    EXPECT_GE(scaled, std::size(names));
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(BrowseTool, BadFilesAreSkippedAndTheAnswerStillComes) {
    char tmpl[] = "/tmp/upnpav-browse-bad-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // Writing an empty string still creates the file, which then has a length of zero. The .jpg
    // holds plain text, so its extension promises a picture the content doesn't have.
    std::ofstream(dir + "/broken.mp3") << "";
    std::ofstream(dir + "/broken.jpg") << "JFIF, honest";
    std::ofstream(dir + "/fine.m3u") << "#EXTM3U\n";
    // Uses tool() because warnings are expected here, and answer() would fail on any text on
    // standard error.
    ToolRun r = tool({"--root=" + dir, "--format=soap"});
    // Skipped files are reported but don't make the run fail; the status stays 0 as for a complete
    // answer.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("upnpav-browse: warning: skipping broken.mp3: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("upnpav-browse: warning: skipping broken.jpg: "), std::string::npos) << r.err;
    interop::Browse b;
    EXPECT_TRUE(interop::read_envelope(r.out, &b));
    // Neither skipped file may appear as an object. The playlist stays, although it contains
    // nothing but its header line.
    EXPECT_EQ(ids(b), std::vector<std::string>{"0/fine.m3u"});
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
