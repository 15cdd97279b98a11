// Every exported function that allocates, run with the k-th allocation and
// all later ones refused, for every k: no crash, no leak, and the result the
// function promises when memory runs out.
#include "libupnpav_xml/media_fixture.h"
#include "libupnpav_xml/url_escape.h"
#include "support/test_support.h"

#include <cstring>
#include <string>

using upnpav_test::ArgList;
using upnpav_test::BootEnv;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

// The value of slab_injected_failures() when the current run began. That count goes on from run to
// run, so refused() compares it with this start: 7 at the start and 9 now means two refusals in
// this run. Between sweeps refused() is false, since a sweep ends with a run that had none.
unsigned long g_refused_at_start = 0;

// True when the current run had an allocation refused so far.
bool refused() { return slab_injected_failures() != g_refused_at_start; }

void release(void *block) { slab_cbcontext_free(block, "test", __LINE__); }

// Runs `call` under the sweep and checks after each run that it released all
// it made (the URL escaper's buffer, kept for the library's life, is let go
// around each run); returns the number of runs with a refused allocation.
template <typename F>
int sweep(F call) {
    // Counts in step with k in sweep_allocation_failures(), so the trace "allocation 3 refused"
    // names the run with k = 3. The last run carries a number too, though nothing is refused in
    // it.
    int run = 0;
    return upnpav_test::sweep_allocation_failures([&] {
        SCOPED_TRACE(testing::Message() << "allocation " << run++ << " refused");
        // The buffer has to go before the count is taken. One left by an earlier call would be
        // part of `live` and missing after the release below, and the run would not have to
        // allocate it, so its allocation could not be refused.
        escape_urlpath_release();
        size_t live = slab_live_blocks(nullptr);
        g_refused_at_start = slab_injected_failures();
        call();
        escape_urlpath_release();
        EXPECT_EQ(slab_live_blocks(nullptr), live) << "blocks leaked";
    });
}

// A text the function may leave out when memory runs out, but never garble.
void expect_text_or_null(const char *field, const char *text) {
    if (field != nullptr) {
        EXPECT_STREQ(field, text);
    }
}

class SweepTest : public UpnpavTest {
protected:
    LogCapture log;
};

TEST_F(SweepTest, RequestReader) {
    libupnpav_init_upnpav_data();
    int runs = sweep([&] {
        // Built anew in each run, because the reader decodes the values in the list itself: a
        // second read of the same list would find "a&b" where the first one found "a&amp;b".
        ArgList args{{"ObjectID", "a&amp;b"},       {"ContainerID", "c&lt;"},     {"BrowseFlag", "BrowseMetadata"},
                     {"Filter", "dc:title,res"},    {"StartingIndex", "2"},       {"RequestedCount", "0"},
                     {"SortCriteria", "+dc:title"}, {"SearchCriteria", "x &quot;y&quot;"}};
        UPNPAV_REQ *req = nullptr;
        int rc = UPNPAV_REQ_read(args.head(), "Agent/1.0", 0, 50, &req, log.handle());
        if (req == nullptr) {
            EXPECT_TRUE(refused());
            EXPECT_EQ(rc, 1);
            return;
        }
        // A failed decode keeps the value as it came (the node shows which),
        // a failed copy leaves the field NULL: neither fails the read.
        EXPECT_EQ(rc, 0);
        EXPECT_NE(req->request_id, 0u);
        EXPECT_EQ(req->starting_index, 2u);
        // RequestedCount came in as 0 and the read gives 50, the fourth argument of the call. The
        // numbers must hold in refused runs too.
        EXPECT_EQ(req->requested_count, 50u);
        // List positions 4 and 5 are the two numbers and are left out. The nodes are read after
        // the call, so value(0) is "a&b" when its decode worked and still "a&amp;b" when it was
        // refused; the field must agree with it in both cases.
        expect_text_or_null(req->object_id, args.value(0));
        expect_text_or_null(req->container_id, args.value(1));
        expect_text_or_null(req->browse_flag, args.value(2));
        expect_text_or_null(req->filter, args.value(3));
        expect_text_or_null(req->sort_criteria, args.value(6));
        expect_text_or_null(req->search_criteria, args.value(7));
        expect_text_or_null(req->user_agent, "Agent/1.0");
        if (!refused()) {
            EXPECT_STREQ(req->object_id, "a&b");
            EXPECT_STREQ(req->container_id, "c<");
            EXPECT_STREQ(req->search_criteria, "x \"y\"");
            EXPECT_STREQ(req->user_agent, "Agent/1.0");
        }
        UPNPAV_REQ_free(req);
    });
    // The sweep returns the number of its first run without a refusal, which equals the
    // allocations made: 1 + 8 + 6 + 1 = 16. It is a lower bound, so further allocations do not
    // break the test.
    EXPECT_GE(runs, 16);  // the record, eight decodes, six copies and the user agent
}

// A text result: NULL where memory ran out, else exactly what the call gives
// with memory to spare (or `degraded`, where a failure has a defined
// fallback).  `make` returns a new text or NULL.
template <typename F>
void sweep_text(F make, bool element = false, const char *degraded = nullptr) {
    // Made before the sweep, with no allocation refused. A fatal failure here leaves this helper
    // and not the test that called it, which goes on with its next sweep.
    char *reference = make();
    ASSERT_NE(reference, nullptr);
    const std::string expected = reference;
    release(reference);
    if (element) {
        EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped(expected));
    }
    int runs = sweep([&] {
        char *text = make();
        // Three outcomes are told apart. Without a `degraded` text, or in a run with no refusal, a
        // text must equal the expected one. With `degraded`, a refused run may give the expected
        // text or the fallback. NULL is accepted in a refused run and nowhere else.
        if (text != nullptr && (degraded == nullptr || !refused() || expected == text)) {
            EXPECT_EQ(text, expected);
        } else if (text != nullptr) {
            EXPECT_STREQ(text, degraded);
        } else {
            EXPECT_TRUE(refused());
        }
        release(text);
    });
    EXPECT_GE(runs, 1) << "the call made no allocation to refuse";
}

TEST_F(SweepTest, FilterReader) {
    for (const char *filter : {"*", "dc:title,res@size upnp:albumArtURI@dlna:profileID res#"}) {
        upnpav_filter_values *full = upnpav_read_filter_values(filter);
        ASSERT_NE(full, nullptr);
        sweep([&] {
            upnpav_filter_values *v = upnpav_read_filter_values(filter);
            if (v == nullptr) {
                EXPECT_TRUE(refused());  // the record itself
            } else if (refused()) {
                // No working copy: a record that wants nothing.
                const upnpav_filter_values none{};
                EXPECT_EQ(std::memcmp(v, &none, sizeof none), 0);
            } else {
                // Compared byte by byte, so a field added to the record is covered without a
                // change here.
                EXPECT_EQ(std::memcmp(v, full, sizeof *v), 0);
            }
            upnpav_filter_values_free(v);
        });
        upnpav_filter_values_free(full);
    }
}

TEST_F(SweepTest, BrowseCheckRepairsTheObjectId) {
    libupnpav_init_upnpav_data();
    // The refusals walk through the steps in order. k = 0 refuses the record and the run ends
    // early. k = 1 refuses "-1" and, as all later ones fail too, the flag. k = 2 refuses the flag
    // but leaves "-1". From k = 3 on both texts exist and the refusals fall inside the check.
    sweep([&] {
        UPNPAV_REQ *req = static_cast<UPNPAV_REQ *>(slab_dcalloc(1, sizeof(UPNPAV_REQ), "test", __LINE__));
        if (req == nullptr) return;
        char *minus_one = slab_dstrdup("-1", "test", __LINE__);
        char *flag = slab_dstrdup("BrowseDirectChildren", "test", __LINE__);
        req->object_id = minus_one;
        req->browse_flag = flag;
        // The record is made under the sweep too: no user agent tolerates a
        // missing ObjectID, a missing flag is refused.
        int rc = UPNPAV_REQ_check_action_args("Browse", req, log.handle());
        EXPECT_EQ(rc, flag != nullptr ? 0 : 703);
        // Read from the record again, as the check puts another text in place of "-1". The old
        // pointer serves below just as a sign that the copy was made and is not followed, since
        // its block may be gone.
        const char *object_id = req->object_id;
        if (minus_one != nullptr && object_id != nullptr) {
            EXPECT_STREQ(object_id, "0");  // a failed copy leaves it NULL, never "-1"
        }
        if (!refused()) {
            EXPECT_STREQ(object_id, "0");
        }
        UPNPAV_REQ_free(req);
    });
}

TEST_F(SweepTest, UrlReaders) {
    sweep([] {
        int pn = -1, ci = -1;
        char *rest = nullptr;
        // The slash behind the DLNA-1-0 segment belongs to the path, so the rest is
        // "/var/media/a.mp3". A result of 0 promises the whole path even in a refused run;
        // otherwise `rest` must stay NULL.
        int rc = libupnpav_get_params_from_url_regular("/AUDIO/DLNA-1-0/var/media/a.mp3", &pn, &ci, &rest);
        if (rc == 0) {
            EXPECT_STREQ(rest, "/var/media/a.mp3");
        } else {
            EXPECT_TRUE(refused());
            EXPECT_EQ(rest, nullptr);
        }
        release(rest);
    });
    sweep([] {
        int w = -1, h = -1, pn = -1, ci = -1;
        char *rest = nullptr;
        int rc = libupnpav_get_params_from_url_scaleimage("/SCALEIMAGE/160/120/DLNA-14-1/var/p.jpg", &w, &h, &pn,
                                                          &ci, &rest);
        // In a refused run the call may still return 0, as long as `rest` is NULL.
        if (rc == 0 && !refused()) {
            EXPECT_STREQ(rest, "/var/p.jpg");
            EXPECT_EQ(w * 1000 + h, 160120);
        } else {
            EXPECT_TRUE(refused());
            EXPECT_EQ(rest, nullptr);
        }
        release(rest);
    });
    sweep([] {
        int pn = -1, ci = -1;
        char *kind = nullptr, *rest = nullptr;
        int rc = libupnpav_get_params_from_url_extractalbumart("/EXTRACTALBUMART/mp3/DLNA-14-0/var/a.mp3", &kind,
                                                               &pn, &ci, &rest);
        if (rc == 0 && !refused()) {
            EXPECT_STREQ(kind, "mp3");
            EXPECT_STREQ(rest, "/var/a.mp3");
        } else {
            EXPECT_TRUE(refused());
            // Two texts are returned here, so one may have been made before the other was refused.
            // The run must then show the loss by its result or by a NULL, and both pointers are
            // released either way.
            EXPECT_TRUE(rc == 1 || kind == nullptr || rest == nullptr);
        }
        release(kind);
        release(rest);
    });
}

TEST_F(SweepTest, UrlPrefixes) {
    // The return values are dropped in these sweeps: sweep_text() judges by `out` alone, which
    // starts as NULL, so a call that leaves it untouched on failure counts as out of memory.
    sweep_text([] {
        char *out = nullptr;
        libupnpav_create_url_prefix_default("AUDIO", 1, 0, &out, 1);
        return out;
    });
    sweep_text([] {
        char *out = nullptr;
        libupnpav_create_url_prefix_default_ex(123456, "VIDEO", 2, 1, &out);
        return out;
    });
    sweep_text([] {
        char *out = nullptr;
        libupnpav_create_url_prefix_extractalbumart("mp3", 14, 0, &out);
        return out;
    });
    sweep_text([] {
        char *out = nullptr;
        libupnpav_create_url_prefix_scaleimage(160, 120, 14, 1, &out);
        return out;
    });
}

TEST_F(SweepTest, ContentTyping) {
    for (const char *name : {"/m/a.mp3", "/m/v.ts", "/m/p.jpg", "/m/l.m3u", "/m/none.xyz"}) {
        for (int fallback : {0, 1}) {
            char *mime = nullptr, *cls = nullptr;
            int full = libupnpav_get_mimetype_by_filename(name, &mime, &cls, fallback);
            const std::string mime_full = mime ? mime : "", cls_full = cls ? cls : "";
            release(mime);
            release(cls);
            sweep([&] {
                char *m = nullptr, *c = nullptr;
                int rc = libupnpav_get_mimetype_by_filename(name, &m, &c, fallback);
                if (!refused()) {
                    EXPECT_EQ(rc, full);
                }
                // A copy that cannot be made is NULL; one that is there is right.
                if (m != nullptr) {
                    EXPECT_EQ(m, mime_full);
                }
                if (c != nullptr) {
                    EXPECT_EQ(c, cls_full);
                }
                release(m);
                release(c);
            });
        }
    }
    const char *sony = "cn=\"Sony Corporation\"; mn=\"X\"; mv=\"1.5\";";
    sweep([&] {
        int r = libupnpav_is_incompatible_sony_client(sony);
        // A refusal turns the answer from 1 to 0, so a caller cannot tell a compatible client from
        // a failed test. The fallback text below rests on this.
        EXPECT_EQ(r, refused() ? 0 : 1);
    });
    // A client test that runs out of memory takes the client as compatible.
    std::string compatible;
    // The order counts: the empty client comes first and fills `compatible`, which the Sony pass
    // then hands over as its fallback. Turned round, the fallback would be empty and a refused
    // Sony run could fail.
    for (const char *client : {"", sony}) {
        sweep_text(
            [&] {
                char *out = nullptr;
                libupnpav_get_resource_string_for_dlna_params(client, 1, 1, DLNA_FLAGS_AUDIO_VIDEO, &out);
                // Filled first by the reference call of sweep_text(), outside the sweep. The Sony
                // pass leaves the string alone, so the pointer from c_str() stays valid through
                // its runs.
                if (*client == '\0' && out != nullptr && !refused()) compatible = out;
                return out;
            },
            false, *client == '\0' ? nullptr : compatible.c_str());
    }
    sweep_text([] {
        char *out = nullptr;
        libupnpav_get_resource_string_for_dlna_params(nullptr, 0, 0, 0, &out);
        return out;
    });
    sweep([&] {
        uint32_t pn = 0, ci = 0, flags = 0;
        libupnpav_get_dlna_params_for_video("/m/v.ts", "ua", sony, 0, &pn, &ci, &flags);
        libupnpav_get_dlna_params_for_audio("/m/a.mp3", "ua", 1, &pn, &ci, &flags);
        libupnpav_get_dlna_params_for_image("/m/p.jpg", "ua", 0, 640, 480, &pn, &ci, &flags);
    });
}

TEST_F(SweepTest, DocumentAndElements) {
    sweep_text([] { return libupnpav_xml_create_system_update_id_response(); });
    sweep([] {
        stringlist *list = nullptr;
        int stage = 0;
        libupnpav_xml_add_didl_tag(&list, &stage);
        EXPECT_EQ(stage, 1);  // the stage advances even when the append failed
        stringlist_append_string(&list, "&lt;item/&gt;");
        // Set by hand once the item is in: a call at stage 0 opens the document and goes to 1, a
        // call at 2 closes it and goes to 3.
        stage = 2;
        libupnpav_xml_add_didl_tag(&list, &stage);
        EXPECT_EQ(stage, 3);
        char *response = libupnpav_xml_create_browse_response(list);
        if (response == nullptr) {
            EXPECT_TRUE(refused());
        } else if (!refused()) {
            EXPECT_TRUE(upnpav_test::WellFormedOnceUnescaped(response));
        }
        release(response);
        stringlist_free(&list);
    });
    upnpav_filter_values *all = upnpav_read_filter_values("*");
    ASSERT_NE(all, nullptr);
    for (bool titled : {true, false}) {
        sweep_text(
            [&]() -> char * {
                auto *c = static_cast<upnp_container *>(slab_dcalloc(1, sizeof(upnp_container), "test", __LINE__));
                if (c == nullptr) return nullptr;
                c->id = slab_dstrdup("12 & <13>", "test", __LINE__);
                c->parent_id = slab_dstrdup("\"0\"", "test", __LINE__);
                c->upnp_class = slab_dstrdup("object.container.storageFolder", "test", __LINE__);
                // The title needs care from the writer: "&" and "<" must be escaped, and byte 1 is
                // a character XML 1.0 does not allow, so it may not reach the element or the
                // reference would fail the parse.
                c->title = titled ? slab_dstrdup("Caf\xc3\xa9 & \x01 <b>", "test", __LINE__) : nullptr;
                c->child_count = 7;
                // A NULL title is complete when the test asked for none, and a loss when its copy
                // was refused. The writer sees NULL in both cases, but after a refused copy its
                // own allocations fail too, so no element can come out.
                bool complete = c->id && c->parent_id && c->upnp_class && (c->title || !titled);
                char *element = libupnpav_xml_create_container_tag(c, all, log.handle());
                if (element != nullptr) {
                    EXPECT_TRUE(complete);
                }
                libupnpav_free_upnp_container(c);
                return element;
            },
            true);
    }
    upnpav_filter_values_free(all);
    sweep_text(
        [] {
            upnp_item item;
            item.upnp_class = nullptr;
            item.id = slab_dstrdup("5", "test", __LINE__);
            item.parent_id = slab_dstrdup("4", "test", __LINE__);
            item.title = slab_dstrdup("Tom & \"Jerry\"", "test", __LINE__);
            // A missing text skips the writer, and sweep_text() accepts the NULL because the run
            // had a refusal. The record itself is on the stack, so the three texts are released
            // one by one.
            char *element = item.id && item.parent_id && item.title ? libupnpav_xml_create_item_tag(&item) : nullptr;
            release(item.id);
            release(item.parent_id);
            release(item.title);
            return element;
        },
        true);
}

TEST_F(SweepTest, MediaWriters) {
    media_test::Filter all("*");
    const char *lg = "LGE_DLNA_SDK/1.6";
    const char *sony = "cn=\"Sony Corporation\"; mv=\"1.5\";";
    media_test::AudioFields track;
    // An "&" has to come out escaped twice, because the element is itself escaped text:
    // "&amp;amp;" becomes "&amp;" in the check's unescaping and the parser reads that as one "&".
    // Escaped once, it would reach the parser bare and fail.
    track.title = "Caf\xc3\xa9 & <Bar>";
    track.album_art_kind = 1;
    media_test::AudioRecord audio(track);
    for (int numbered : {0, 1}) {
        sweep_text(
            [&] {
                return libupnpav_xml_create_audio_item_tag(audio.get(), media_test::kIp, media_test::kPort, all, lg,
                                                           numbered, log.handle());
            },
            true);
    }
    track.album_art_uri = "http://covers.example/a.jpg?x=1&y=2";
    track.duration = nullptr;  // estimated for this client
    media_test::AudioRecord audio_uri(track);
    sweep_text(
        [&] {
            return libupnpav_xml_create_audio_item_tag(audio_uri.get(), "fe80::1", media_test::kPort, all, lg, 0,
                                                       log.handle());
        },
        true);

    media_test::AudioFields station;
    station.path = "http://radio.example/live?x=1&y=2";
    media_test::AudioRecord radio(station);
    for (const char *ip : {media_test::kIp, static_cast<const char *>(nullptr)}) {
        sweep_text(
            [&] {
                return libupnpav_xml_create_stations_item_tag(radio.get(), ip, media_test::kPort, lg, log.handle());
            },
            true);
    }

    media_test::VideoFields film;
    film.path = "/video/Film & \"Sea\".ts";
    media_test::VideoRecord video(film);
    // No fallback text is given for the Sony client. When its client test is refused, all later
    // allocations are refused too, so the writer has to end with NULL and not with an element made
    // for a compatible client.
    for (const char *client : {static_cast<const char *>(nullptr), sony}) {
        sweep_text(
            [&] {
                return libupnpav_xml_create_video_item_tag(video.get(), media_test::kIp, media_test::kPort, all, lg,
                                                           client, 1, log.handle());
            },
            true);
    }
    film.path = "live/cam & 1";
    media_test::VideoRecord stream(film);
    sweep_text(
        [&] {
            return libupnpav_xml_create_streaming_video_item_tag(stream.get(), media_test::kIp, media_test::kPort,
                                                                 "rtsp-rtp-udp", lg, nullptr, nullptr, log.handle());
        },
        true);
}

TEST_F(SweepTest, StreamProfiles) {
    const char *sony = "cn=\"Sony Corporation\"; mv=\"1.5\";";
    // A client test that runs out of memory takes the client as compatible,
    // as for the 1.0 field.
    for (const char *client : {static_cast<const char *>(nullptr), sony}) {
        for (uint32_t profile : {0u, 9u, 43u, 95u}) {
            char *full = nullptr;
            libupnpav_get_resource_string_for_media_params(client, profile, 0, DLNA_FLAGS_AUDIO_VIDEO, &full);
            ASSERT_NE(full, nullptr);
            char *plain = nullptr;
            libupnpav_get_resource_string_for_media_params(nullptr, profile, 0, DLNA_FLAGS_AUDIO_VIDEO, &plain);
            const std::string full_text = full, plain_text = plain;
            release(full);
            release(plain);
            sweep([&] {
                char *out = nullptr;
                libupnpav_get_resource_string_for_media_params(client, profile, 0, DLNA_FLAGS_AUDIO_VIDEO, &out);
                if (out == nullptr) {
                    EXPECT_TRUE(refused());
                } else if (!refused()) {
                    EXPECT_EQ(out, full_text);
                } else {
                    // A refusal in the client test leads to the text for no client, held in
                    // plain_text. With a NULL client both texts are the same.
                    EXPECT_TRUE(out == full_text || out == plain_text) << out;
                }
                release(out);
            });
        }
    }
    upnpav_media_info ts{};
    ts.container = UPNPAV_CONTAINER_MPEG_TS;
    ts.video_codec = UPNPAV_VIDEO_H264;
    ts.audio_codec = UPNPAV_AUDIO_AC3;
    ts.video_profile = UPNPAV_H264_HIGH;
    ts.width = 1920;
    ts.height = 1080;
    ts.ts_packet_size = 192;
    ts.ts_timestamps = 1;
    sweep([&] {
        // No allocation of its own but the client test's; the _T form when
        // that test ran out of memory.
        dlna_format_profile_id pn = libupnpav_choose_dlna_profile(&ts, sony);
        // The two forms follow the base value directly: + 1 is the _T form and + 2 the one this
        // Sony client gets. A refused run may end with either.
        if (!refused()) {
            EXPECT_EQ(pn, DLNA_PROFILE_AVC_TS_HP_HD_AC3 + 2);
        } else {
            EXPECT_TRUE(pn == DLNA_PROFILE_AVC_TS_HP_HD_AC3 + 1 || pn == DLNA_PROFILE_AVC_TS_HP_HD_AC3 + 2);
        }
    });

    media_test::Filter all("*");
    media_test::VideoFields film;
    film.path = "/video/Film & \"Sea\".ts";
    media_test::VideoRecord video(film);
    for (const char *client : {static_cast<const char *>(nullptr), sony}) {
        sweep_text(
            [&] {
                return libupnpav_xml_create_video_item_tag_with_info(video.get(), &ts, media_test::kIp,
                                                                     media_test::kPort, all, nullptr, client, 1,
                                                                     log.handle());
            },
            true);
    }
    upnpav_media_info song{};
    song.container = UPNPAV_CONTAINER_MP3;
    song.audio_codec = UPNPAV_AUDIO_MP3;
    song.sample_rate = 44100;
    song.channels = 2;
    song.bitrate = 320000;
    media_test::AudioFields track;
    track.album_art_kind = 1;
    media_test::AudioRecord audio(track);
    sweep_text(
        [&] {
            return libupnpav_xml_create_audio_item_tag_with_info(audio.get(), &song, media_test::kIp,
                                                                 media_test::kPort, all, nullptr, 0, log.handle());
        },
        true);
}

TEST_F(SweepTest, PhotoWriters) {
    using Writer = char *(*)(upnp_image_item *, const char *, const char *, const upnpav_filter_values *,
                             const char *, clog2file *);
    media_test::Filter all("*");
    // Record and texts come from the slab, as the release at the end takes them all. They are made
    // once, outside the sweeps, so just the writers' own allocations are refused.
    upnp_image_item *photo = media_test::new_record<upnp_image_item>();
    ASSERT_NE(photo, nullptr);
    photo->id = upnpav_test::dup("abc123");
    photo->parent_id = upnpav_test::dup("abc12");
    photo->ref_id = upnpav_test::dup("9");
    photo->path = upnpav_test::dup("/photos/Beach & \"Sun\".jpg");
    photo->size = 2000000;
    photo->title = upnpav_test::dup("Caf\xc3\xa9 <b>");
    photo->long_description = upnpav_test::dup("A long & sunny day");
    photo->description = upnpav_test::dup("sea");
    photo->publisher = upnpav_test::dup("me");
    photo->date = upnpav_test::dup("2010-07-18T10:00:00");
    // Large enough for every scaled copy, the thumbnail and the icon.
    photo->width = 4000;
    photo->height = 3000;
    // The three writers share one signature and one record. The record is used again in each run,
    // so a writer that changed it could show up as a text that differs from the reference.
    for (Writer write : {libupnpav_xml_create_image_item_tag_msrv4, libupnpav_xml_create_image_item_tag_tcloud,
                         libupnpav_xml_create_image_item_tag_hidrive}) {
        sweep_text([&] { return write(photo, media_test::kIp, media_test::kPort, all, "ua", log.handle()); }, true);
    }
    libupnpav_free_upnp_image_item(photo);
}

TEST_F(SweepTest, MacAddress) {
    // In place before the sweep starts. The value has capitals and colons, 17 characters in all,
    // and the result is its 12 digits in lower case.
    BootEnv env("maca 00:1A:2B:3C:4D:5E\n");
    int runs = sweep([] {
        char *mac = libupnpav_get_mac_address_lower_case();
        if (refused()) {
            EXPECT_EQ(mac, nullptr);
        } else {
            EXPECT_STREQ(mac, "001a2b3c4d5e");
        }
        release(mac);
    });
    // The runs k = 0, 1 and 2 each refuse one step and those after it, so k = 3 is the first that
    // can succeed.
    EXPECT_GE(runs, 3);  // the split, the join and the copy
}

}  // namespace
