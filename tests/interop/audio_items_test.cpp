// Music tracks and radio stations, as a control point reads them.
#include "writer_fixture.h"

namespace {

using interop::ExpectedObject;
using interop::ExpectedRes;
using interop::Filter;
using interop::kHost;
using interop::kIp;
using interop::kPort;
using interop::new_record;
using interop::UrlBack;
using upnpav_test::dup;

constexpr uint32_t kAvFlags = DLNA_FLAGS_AUDIO_VIDEO;
constexpr const char *kTrack = "object.item.audioItem.musicTrack";

// The texts are heap copies because write() and station() release the record with its texts. Until
// then the record belongs to the test.
upnp_audio_item *track(const char *id, const char *path, uint64_t size) {
    auto *a = new_record<upnp_audio_item>();
    a->id = dup(id);
    a->parent_id = dup("m");
    a->path = dup(path);
    a->size = size;
    return a;
}

// track() sets no upnp_class, so the music track class expected here has to come from the writer.
ExpectedObject item(const std::string &id, const std::string &parent, const std::string &title) {
    return interop::expected_item(id, parent, title, kTrack);
}

// The lines a music track writes for an artist, in every role.
void artist_lines(ExpectedObject *o, const std::string &artist, const std::string &album_artist) {
    // These lines are added to what props already holds, so call this after assigning props; the
    // assignment would discard them.
    o->props.emplace("upnp:actor", artist);
    o->props.emplace("dc:creator", artist);
    // A track without an album artist shows its artist here, so such tests pass the same name
    // twice.
    o->props.emplace("upnp:artist@AlbumArtist", album_artist);
    o->props.emplace("upnp:artist@Performer", artist);
}

// What the album art URL must yield when it is read back. The kind is fixed because the tracks
// that use this are MP3 files; the path is the picture's, unescaped and with its own extension.
UrlBack art_back(int profile, const std::string &picture) {
    UrlBack b;
    b.form = UrlBack::AlbumArt;
    b.kind = "mp3";
    b.profile = profile;
    b.path = picture;
    return b;
}

// Both helpers use up the record: they create the text, release the record and return the text. A
// test must finish setting fields before the call and must not touch the record afterwards.
class AudioItemsInterop : public interop::WriterInterop {
protected:
    char *write(upnp_audio_item *a, const upnpav_filter_values *filter, const char *agent = nullptr,
                int numbered = 0, const char *ip = kIp) {
        char *e = libupnpav_xml_create_audio_item_tag(a, ip, kPort, filter, agent, numbered, log_.handle());
        libupnpav_free_upnp_audio_item(a);
        return e;
    }
    // Stations take no filter, user agent or numbered form. The address decides the kind of URL:
    // NULL leaves the station's own, a server address gives a relayed one.
    char *station(upnp_audio_item *a, const char *ip) {
        char *e = libupnpav_xml_create_stations_item_tag(a, ip, kPort, nullptr, log_.handle());
        libupnpav_free_upnp_audio_item(a);
        return e;
    }
};

// Three tracks cover an embedded JPEG picture, a given picture URL, and an embedded PNG picture
// with the numbered resource URL.
TEST_F(AudioItemsInterop, MusicTracksWithBothAlbumArtForms) {
    Filter all("*");
    const std::string path1 = "/music/Queen/Bohemian Rhapsody.mp3";
    upnp_audio_item *full = track("a1", path1.c_str(), 5000000);
    full->ref_id = dup("r1");
    full->title = dup("Bohemian Rhapsody");
    full->album = dup("A Night at the Opera");
    full->genre = dup("Rock");
    full->track_number = 11;
    full->description = dup("Single");
    full->publisher = dup("EMI");
    full->date = dup("1975-10-31");
    full->artist = dup("Queen");
    full->duration = dup("0:05:55.000");
    full->composer = dup("Freddie Mercury");
    // Kind 1 is expected as a .jpg URL with profile 14 and JPEG_TN, kind 2 as a .png URL with
    // profile 20 and PNG_TN.
    full->album_art_kind = 1;

    upnp_audio_item *given = track("a2", "/music/c.mp3", 10);
    given->title = dup("Cover");
    given->album_art_kind = 1;  // a given URL wins over the embedded picture
    given->album_art_uri = dup("http://covers.example/c?id=7&size=160");

    upnp_audio_item *png = track("a3", "/music/b.mp3", 777);
    png->album_art_kind = 2;
    png->artist = dup("Bob");
    png->album_artist = dup("Ann");

    // Only the last track asks for the numbered URL form.
    interop::Browse b = answer({write(full, all), write(given, all), write(png, all, nullptr, 1)});

    ExpectedObject e1 = item("a1", "m", "Bohemian Rhapsody");
    e1.ref_id = "r1";
    e1.props = {{"upnp:genre", "Rock"},           {"upnp:album", "A Night at the Opera"},
                {"upnp:originalTrackNumber", "11"}, {"dc:date", "1975-10-31"},
                {"dc:publisher", "EMI"},           {"dc:description", "Single"},
                {"upnp:author", "Freddie Mercury"}, {"upnp:author@Composer", "Freddie Mercury"}};
    // No album artist was set, so "Queen" stands in for it. The composer goes to upnp:author and
    // does not replace the creator.
    artist_lines(&e1, "Queen", "Queen");
    // The space in the file name is escaped as %20 in the URL, while the path read back below has
    // the plain space again.
    e1.album_art = std::string(kHost) + "/EXTRACTALBUMART/mp3/DLNA-14-0/music/Queen/Bohemian%20Rhapsody.jpg";
    e1.album_art_profile = "JPEG_TN";
    e1.album_art_back = art_back(14, "/music/Queen/Bohemian Rhapsody.jpg");
    ExpectedRes r1 = interop::file_res("/AUDIO/DLNA-1-0", path1, "audio/mpeg", "MP3", 1, 0, kAvFlags);
    r1.size = 5000000;
    r1.duration = "0:05:55.000";
    e1.res = {r1};

    ExpectedObject e2 = item("a2", "m", "Cover");
    e2.props = {{"upnp:originalTrackNumber", "1"}};
    // The ampersand must come back single and unchanged once the XML has been read.
    e2.album_art = "http://covers.example/c?id=7&size=160";
    ExpectedRes r2 = interop::file_res("/AUDIO/DLNA-1-0", "/music/c.mp3", "audio/mpeg", "MP3", 1, 0, kAvFlags);
    r2.size = 10;
    // With every property asked for, a track without a duration still gets one, written as zero.
    r2.duration = "0:00:00.000";
    e2.res = {r2};

    // No title: the file name; no track number: 1; the numbered URL form.
    ExpectedObject e3 = item("a3", "m", "b.mp3");
    e3.props = {{"upnp:originalTrackNumber", "1"}};
    // Artist and album artist differ here, which shows that only the AlbumArtist role takes the
    // second name.
    artist_lines(&e3, "Bob", "Ann");
    e3.album_art = std::string(kHost) + "/EXTRACTALBUMART/mp3/DLNA-20-0/music/b.png";
    e3.album_art_profile = "PNG_TN";
    e3.album_art_back = art_back(20, "/music/b.png");
    // The leading 777 is the size given to track(), so the numbered form carries the file size in
    // its path.
    ExpectedRes r3 = interop::file_res("/777/AUDIO/DLNA-1-0", "/music/b.mp3", "audio/mpeg", "MP3", 1, 0, kAvFlags);
    // file_res has already filled in the way back for the plain form; only the form and the number
    // change.
    r3.back->form = UrlBack::Numbered;
    r3.back->number = 777;
    r3.size = 777;
    r3.duration = "0:00:00.000";
    e3.res = {r3};

    interop::expect_objects({e1, e2, e3}, b);
}

// Each track pairs a file format, client or address with a narrow filter, so a property nobody
// asked for shows up as a difference.
TEST_F(AudioItemsInterop, MusicTracksForFilterSubsetsAndFormats) {
    Filter sized("res,res@size");
    Filter timed("res,res@duration");
    upnp_audio_item *aac = track("a4", "/music/c.m4a", 4096);
    aac->title = dup("AAC");
    aac->genre = dup("Pop");  // not asked for
    upnp_audio_item *flac = track("a5", "/music/d.flac", 2048);
    flac->title = dup("FLAC");
    // LG clients get a duration estimated from the size of an MP3.
    upnp_audio_item *lg = track("a6", "/music/e.mp3", 1080u * 24 * 1024);
    lg->title = dup("LG");
    // A backslash path without a title: the name must be cut after the last backslash, giving
    // f.mp3.
    upnp_audio_item *bare = track("a7", "C:\\music\\f.mp3", 1);
    bare->artist = dup("X");
    upnp_audio_item *v6 = track("a8", "/music/v6.mp3", 1);
    v6->title = dup("IPv6");

    // The NULL filter for the fourth track is no record at all, which the writer treats
    // differently from a record with its flags at 0.
    interop::Browse b = answer({write(aac, sized), write(flac, sized), write(lg, timed, "LGE_DLNA_SDK/1.5"),
                                write(bare, nullptr), write(v6, sized, nullptr, 0, "fd00::20")});

    ExpectedObject e4 = item("a4", "m", "AAC");
    // The filter names size but not duration, so no duration is expected, unlike the tracks
    // written for "*".
    ExpectedRes r4 = interop::file_res("/AUDIO/DLNA-3-0", "/music/c.m4a", "audio/mp4", "AAC_ISO", 3, 0, kAvFlags);
    r4.size = 4096;
    e4.res = {r4};

    ExpectedObject e5 = item("a5", "m", "FLAC");
    // FLAC has no profile name here, so the profile number and the flags are expected as 0 too.
    ExpectedRes r5 = interop::file_res("/AUDIO/DLNA-0-0", "/music/d.flac", "audio/flac", nullptr, 0, 0, 0);
    r5.size = 2048;
    e5.res = {r5};

    ExpectedObject e6 = item("a6", "m", "LG");
    ExpectedRes r6 = interop::file_res("/AUDIO/DLNA-1-0", "/music/e.mp3", "audio/mpeg", "MP3", 1, 0, kAvFlags);
    r6.duration = "0:18:00.000";
    e6.res = {r6};

    // No filter: every line with a value, no res.
    ExpectedObject e7 = item("a7", "m", "f.mp3");
    e7.props = {{"upnp:originalTrackNumber", "1"}};
    artist_lines(&e7, "X", "X");

    // A server on IPv6: the host in brackets.
    ExpectedObject e8 = item("a8", "m", "IPv6");
    ExpectedRes r8 = interop::file_res("/AUDIO/DLNA-1-0", "/music/v6.mp3", "audio/mpeg", "MP3", 1, 0, kAvFlags);
    // Replaces the URI that file_res built for the usual host; the rest of the resource stays the
    // same.
    r8.uri = "http://[fd00::20]:8200/AUDIO/DLNA-1-0/music/v6.mp3";
    r8.size = 1;
    e8.res = {r8};

    interop::expect_objects({e4, e5, e6, e7, e8}, b);
}

// One station is given by its own URL and one through this server, both with a query string that
// has to survive.
TEST_F(AudioItemsInterop, StationsStreamedDirectlyAndRelayed) {
    upnp_audio_item *direct = track("s1", "http://radio.example/stream?x=1&y=2", 0);
    direct->artist = dup("Ann");
    upnp_audio_item *relayed = track("s2", "http://radio.example/live/stream.mp3?x=1&y=2", 0);
    relayed->title = dup("Jazz FM");
    // The expected object has no ref_id, so this text must not reach the answer.
    relayed->ref_id = dup("never");
    relayed->duration = dup("0:00:01.000");  // a stream has no length to tell

    interop::Browse b = answer({station(direct, nullptr), station(relayed, kIp)});

    // An untitled station is called "unknown"; a music track would take its file name.
    ExpectedObject e1 = item("s1", "m", "unknown");
    // Stations get two artist lines, not the four of a music track, so artist_lines() does not fit
    // here.
    e1.props = {{"upnp:actor", "Ann"}, {"upnp:artist@AlbumArtist", "Ann"}};
    // The URL does not lead to this server, so there is no way back to check.
    e1.res = {interop::dlna_res("http://radio.example/stream?x=1&y=2", "audio/mpeg", "MP3", 0, kAvFlags)};

    ExpectedObject e2 = item("s2", "m", "Jazz FM");
    ExpectedRes r2 = interop::dlna_res(std::string(kHost) + "/ST/AUDIO/DLNA-1-0/radio.example/live/stream.mp3?x=1&y=2",
                                       "audio/mpeg", "MP3", 0, kAvFlags);
    UrlBack relay;
    relay.form = UrlBack::Station;
    relay.profile = 1;
    relay.path = "/radio.example/live/stream.mp3?x=1&y=2";
    r2.back = relay;
    e2.res = {r2};

    interop::expect_objects({e1, e2}, b);
}

// GUPnP-AV refuses a whole DIDL-Lite over one dc:date that is no date, so a
// free-text date tag gets no date line; the rest of the answer stays readable.
TEST_F(AudioItemsInterop, FreeTextDatesLeaveTheAnswerReadable) {
    // Only the date is asked for, so neither a resource nor a track number is expected.
    Filter dates("dc:date");
    upnp_audio_item *remaster = track("d1", "/music/d1.mp3", 1);
    remaster->date = dup("2021 Remaster");
    upnp_audio_item *german = track("d2", "/music/d2.mp3", 1);
    german->date = dup("31.10.1975");
    upnp_audio_item *year = track("d3", "/music/d3.mp3", 1);
    year->date = dup("2021");

    interop::Browse b = answer({write(remaster, dates), write(german, dates), write(year, dates)});

    ExpectedObject e3 = item("d3", "m", "d3.mp3");
    e3.props = {{"dc:date", "2021"}};
    // The first two tracks stay in the answer without a date line. Their titles appear although
    // the filter does not name them.
    interop::expect_objects({item("d1", "m", "d1.mp3"), item("d2", "m", "d2.mp3"), e3}, b);
}

TEST_F(AudioItemsInterop, HostileValuesSurviveInMusicTracks) {
    Filter all("*");
    for (const interop::Hostile &h : interop::hostile_values()) {
        // Names the current value in a failure message, since the same checks run for each one.
        SCOPED_TRACE(h.name);
        // Values not meant for an attribute or a path get a plain id or file name there, but still
        // go into the text fields.
        std::string id = h.in_attribute ? "a" + h.value : "a1";
        std::string path = h.in_path ? "/music/" + h.value + ".mp3" : "/music/plain.mp3";
        upnp_audio_item *a = track(id.c_str(), path.c_str(), 3);
        // h.value is what goes in and h.read is what a control point must get back; the two can
        // differ, so the expectations use h.read.
        a->title = dup(h.value.c_str());
        a->album = dup(h.value.c_str());
        a->genre = dup(h.value.c_str());
        a->description = dup(h.value.c_str());
        a->publisher = dup(h.value.c_str());
        a->date = dup(h.value.c_str());
        a->artist = dup(h.value.c_str());
        a->composer = dup(h.value.c_str());
        a->album_art_kind = 1;

        interop::Browse b = answer({write(a, all)});

        ExpectedObject e = item(h.in_attribute ? "a" + h.read : "a1", "m", h.read);
        // No date line: none of these is a date.
        e.props = {{"upnp:genre", h.read},       {"upnp:album", h.read},
                   {"upnp:originalTrackNumber", "1"}, {"dc:publisher", h.read},
                   {"dc:description", h.read},   {"upnp:author", h.read},
                   {"upnp:author@Composer", h.read}};
        artist_lines(&e, h.read, h.read);
        // Cuts the three letters "mp3" and keeps the dot: /music/plain.mp3 becomes
        // /music/plain.jpg.
        std::string picture = path.substr(0, path.size() - 3) + "jpg";
        e.album_art = kHost + std::string("/EXTRACTALBUMART/mp3/DLNA-14-0") + interop::url_escaped(picture);
        e.album_art_profile = "JPEG_TN";
        // The URL above holds the escaped path and this the unescaped one, so escaping and reading
        // back are both checked.
        e.album_art_back = art_back(14, picture);
        ExpectedRes r = interop::file_res("/AUDIO/DLNA-1-0", path, "audio/mpeg", "MP3", 1, 0, kAvFlags);
        r.size = 3;
        r.duration = "0:00:00.000";
        e.res = {r};
        // Compared inside the loop, so each value is tested in an answer of its own and cannot
        // spoil the others.
        interop::expect_objects({e}, b);
    }
}

}  // namespace
