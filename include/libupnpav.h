/*
 * libupnpav.h - ContentDirectory support for a UPnP AV media server.
 *
 * The library reads Browse/Search arguments into a request record, checks
 * them, reads the Filter, writes the DIDL-Lite Result one element at a time,
 * classifies media files (MIME type, DLNA profile and flags, protocolInfo),
 * builds streaming URLs and reads them back.
 *
 * Conventions
 *  - Every text or record the library returns is new and belongs to the
 *    caller; release texts with slab_cbcontext_free() and records with their
 *    release function.  Records the server fills are released by the
 *    library's release functions, so they must come from the same allocator.
 *  - Element texts are already escaped once, ready to be the text of the
 *    SOAP Result argument; the values inside them are escaped twice.
 *  - Results: NULL for a text that could not be made, 0 for success and -1
 *    (or 1) for failure, UPnP error codes from the request functions,
 *    1 or 0 from predicates.  Failures are logged through the caller's
 *    logging handle (the last argument of most functions).
 *  - Not thread-safe: the request counter, the URL escaper's buffer and the
 *    scratch ring are module-wide, so call the library from one thread at a
 *    time.
 *  - Records are packed; their layout is part of the ABI.
 */
#ifndef LIBUPNPAV_H
#define LIBUPNPAV_H

#include <stddef.h>
#include <stdint.h>

#include "upnpav_platform.h"

/* The library's version.  These lines are the one place it is kept: the
 * build reads them for the SONAME (libupnpav.so.MAJOR), the pkg-config file
 * and the CMake package version. */
#define LIBUPNPAV_VERSION_MAJOR 1
#define LIBUPNPAV_VERSION_MINOR 0
#define LIBUPNPAV_VERSION_PATCH 0
#define LIBUPNPAV_VERSION_STRING "1.0.0"

#if defined(_WIN32)
#define UPNPAV_API
#else
#define UPNPAV_API __attribute__((visibility("default")))
#endif

#define UPNPAV_PACKED __attribute__((packed))

#ifdef __cplusplus
extern "C" {
#endif

/* ========================================================================
 * Records
 * ====================================================================== */

/* One node of the SOAP layer's argument list; only the first three fields
 * are read.  The reader decodes `value` in place. */
typedef struct action_argument {
    struct action_argument *next;
    char *name;
    char *value;
} action_argument;

/* One Browse or Search request.  Texts are owned by the record and are never
 * empty: an absent or empty argument is NULL. */
typedef struct UPNPAV_PACKED UPNPAV_REQ {
    uint32_t ref_count;        /* 0 after UPNPAV_REQ_read; see UPNPAV_REQ_link */
    uint32_t request_id;       /* 1, 2, ... from the request counter; never 0 */
    char *object_id;           /* "ObjectID" */
    char *container_id;        /* "ContainerID" */
    char *browse_flag;         /* "BrowseFlag" */
    char *filter;              /* "Filter" */
    uint32_t starting_index;   /* "StartingIndex", 0 when absent */
    uint32_t requested_count;  /* "RequestedCount" after the server's limit */
    char *sort_criteria;       /* "SortCriteria" */
    char *search_criteria;     /* "SearchCriteria" */
    char *user_agent;          /* copy of the client's user agent */
} UPNPAV_REQ;

/* The client's Filter: one flag (0 or 1) per optional property. */
typedef struct UPNPAV_PACKED upnpav_filter_values {
    uint8_t attr_child_count;              /* @childCount */
    uint8_t attr_searchable;               /* @searchable */
    uint8_t attr_ref_id;                   /* @refID */
    uint8_t res;                           /* res, res@..., res# */
    uint8_t res_size;                      /* res@size */
    uint8_t res_duration;                  /* res@duration */
    uint8_t res_bitrate;                   /* res@bitrate */
    uint8_t res_sample_frequency;          /* res@sampleFrequency */
    uint8_t res_bits_per_sample;           /* res@bitsPerSample */
    uint8_t res_nr_audio_channels;         /* res@nrAudioChannels */
    uint8_t res_resolution;                /* res@resolution */
    uint8_t res_color_depth;               /* res@colorDepth */
    uint8_t res_protection;                /* res@protection */
    uint8_t upnp_artist;                   /* upnp:artist, upnp:artist@role */
    uint8_t upnp_author;                   /* upnp:author */
    uint8_t upnp_author_role;              /* upnp:author@role */
    uint8_t upnp_actor;                    /* upnp:actor */
    uint8_t upnp_producer;                 /* upnp:producer */
    uint8_t upnp_genre;                    /* upnp:genre */
    uint8_t upnp_album;                    /* upnp:album */
    uint8_t upnp_album_art_uri;            /* upnp:albumArtURI[@dlna:profileID] */
    uint8_t upnp_album_art_uri_profile_id; /* upnp:albumArtURI@dlna:profileID */
    uint8_t upnp_long_description;         /* upnp:longDescription */
    uint8_t upnp_original_track_number;    /* upnp:originalTrackNumber */
    uint8_t dc_publisher;                  /* dc:publisher */
    uint8_t dc_description;                /* dc:description */
    uint8_t dc_date;                       /* dc:date */
    uint8_t dc_creator;                    /* dc:creator */
} upnpav_filter_values;

/* A folder.  parent_id, id and upnp_class are required. */
typedef struct UPNPAV_PACKED upnp_container {
    char *parent_id;
    char *id;
    char *upnp_class;      /* written unescaped */
    char *title;           /* NULL: the writer stores a copy of id here */
    uint32_t child_count;
} upnp_container;

/* A plain item (known only by class, ids and title). */
typedef struct UPNPAV_PACKED upnp_item {
    char *upnp_class;      /* NULL writes "object.item"; written unescaped */
    char *parent_id;
    char *id;
    char *title;
} upnp_item;

/* A stored audio file or an internet radio station. */
typedef struct UPNPAV_PACKED upnp_audio_item {
    char *upnp_class;      /* not read */
    char *parent_id;
    char *id;
    char *ref_id;
    char *path;            /* backslashes are turned into slashes */
    uint64_t size;
    uint32_t reserved1;    /* the server's; never touched */
    char *title;           /* NULL or empty: the file name of path */
    char *album;
    char *genre;
    char *extra_text_1;    /* not read; released with the record */
    uint32_t track_number; /* 0: none */
    char *description;
    char *publisher;
    char *date;
    char *album_artist;
    char *artist;
    char *duration;
    char *composer;
    uint32_t album_art_kind; /* 1 embedded JPEG, 2 embedded PNG, else none */
    char *album_art_uri;
    uint8_t reserved2[16]; /* the server's; never touched */
    char *extra_text_2;    /* not read; released with the record */
} upnp_audio_item;

/* A stored video file (or a stream, for the streaming writer). */
typedef struct UPNPAV_PACKED upnp_video_item {
    char *upnp_class;      /* not read */
    char *parent_id;
    char *id;
    char *ref_id;
    char *path;
    uint64_t size;
    uint32_t reserved1;
    char *title;
    char *extra_text_1;
    char *extra_text_2;
    char *extra_text_3;
    uint32_t reserved2;
    char *extra_text_4;
    char *extra_text_5;
    char *extra_text_6;
    char *extra_text_7;
    char *extra_text_8;
    char *duration;
    char *extra_text_9;
    uint8_t reserved3[28];
    char *extra_text_10;
    uint8_t reserved4[20];
    char *extra_text_11;
} upnp_video_item;

/* A photo, local or in a cloud store. */
typedef struct UPNPAV_PACKED upnp_image_item {
    char *upnp_class;      /* not read */
    char *parent_id;
    char *id;
    char *ref_id;
    char *path;
    uint64_t size;
    uint32_t reserved1;
    char *title;
    char *long_description;
    char *description;
    char *publisher;
    char *extra_text;      /* not read; released with the record */
    char *date;
    uint32_t width;        /* 0: unknown */
    uint32_t height;       /* 0: unknown */
} upnp_image_item;

/* Object types of a response entry. */
enum {
    UPNPAV_OBJECT_CONTAINER = 1,
    UPNPAV_OBJECT_ITEM = 2,
    UPNPAV_OBJECT_IMAGE = 3,
    UPNPAV_OBJECT_VIDEO = 4,
    UPNPAV_OBJECT_AUDIO = 5
};

/* An object of an answer with its type; an ordinary (unpacked) record. */
typedef struct UPNPAV_RESPONSE_ENTRY {
    uintptr_t server_data; /* the media server's own; never touched */
    int object_type;       /* UPNPAV_OBJECT_* */
    void *object;          /* owned by the entry */
} UPNPAV_RESPONSE_ENTRY;

/* DLNA media format profiles.  The numbers travel inside URLs. */
typedef uint32_t dlna_format_profile_id;
enum {
    DLNA_PROFILE_NONE = 0,
    DLNA_PROFILE_MP3 = 1,
    DLNA_PROFILE_WMABASE = 2,
    DLNA_PROFILE_AAC_ISO = 3,
    DLNA_PROFILE_AC3 = 4,
    DLNA_PROFILE_AMR_3GPP = 5,
    DLNA_PROFILE_MPEG1 = 6,
    DLNA_PROFILE_WMVMED_BASE = 7,
    DLNA_PROFILE_AVI = 8,
    DLNA_PROFILE_MPEG_TS_SD_EU = 9,
    DLNA_PROFILE_MPEG_TS_SD_EU_ISO = 10,
    DLNA_PROFILE_MPEG4_P2_MP4_SP_AAC = 11,
    DLNA_PROFILE_JPEG_SM_ICO = 12,
    DLNA_PROFILE_JPEG_LRG_ICO = 13,
    DLNA_PROFILE_JPEG_TN = 14,
    DLNA_PROFILE_JPEG_SM = 15,
    DLNA_PROFILE_JPEG_MED = 16,
    DLNA_PROFILE_JPEG_LRG = 17,
    DLNA_PROFILE_PNG_SM_ICO = 18,
    DLNA_PROFILE_PNG_LRG_ICO = 19,
    DLNA_PROFILE_PNG_TN = 20,
    DLNA_PROFILE_PNG_LRG = 21,
    DLNA_PROFILE_GIF_LRG = 22
};

/* DLNA.ORG_FLAGS values. */
#define DLNA_FLAGS_AUDIO_VIDEO 0x01700000u
#define DLNA_FLAGS_IMAGE 0x00F00000u

/* ========================================================================
 * Request intake
 * ====================================================================== */

/* Resets the request counter and takes the module's debug handle.  Call once
 * at start-up; a second call restarts the numbering. */
UPNPAV_API void libupnpav_init_upnpav_data(void);

/*
 * Reads an argument list into a new record stored at *req_out.  Values are
 * entity-decoded in place; RequestedCount 0, or above max_count unless
 * no_limit, becomes max_count.
 * Returns 0; 1 when args is NULL (req_out untouched) or the record cannot be
 * allocated (*req_out NULL); 402 for an invalid StartingIndex or
 * RequestedCount (*req_out NULL).
 */
UPNPAV_API int UPNPAV_REQ_read(action_argument *args, const char *user_agent, uint8_t no_limit,
                               uint32_t max_count, UPNPAV_REQ **req_out, clog2file *log);

/* Releases every text and the record; ignores ref_count.  NULL is fine. */
UPNPAV_API void UPNPAV_REQ_free(UPNPAV_REQ *req);

/* Undoes &lt; &gt; &quot; &amp; &apos; in place, in one pass.
 * 0, or -1 for NULL or no memory (text unchanged). */
UPNPAV_API int libupnpav_xml_decode_entity_references(char *text);

/* 0 when the request may be carried out for `action`; -1 for a NULL action
 * or req; else 402, 701, 703, 708 or 710.  Turns ObjectID "-1" into "0";
 * tolerates a missing ObjectID from Xbox clients and clients without user
 * agent. */
UPNPAV_API int UPNPAV_REQ_check_action_args(const char *action, UPNPAV_REQ *req, clog2file *log);

/* Adds a holder (ref_count + 1, wrapping).  NULL does nothing. */
UPNPAV_API void UPNPAV_REQ_link(UPNPAV_REQ *req);
/* Drops a holder; the new count as a signed int, -1 for NULL.  At 0 the
 * record is released and *pp set to NULL. */
UPNPAV_API int UPNPAV_REQ_unlink(UPNPAV_REQ **pp);
/* 1 when both ask for the same listing (texts equal where both are set;
 * ids and paging ignored), 0 when not, -1 when either is NULL. */
UPNPAV_API int UPNPAV_REQ_compare(const UPNPAV_REQ *req_a, const UPNPAV_REQ *req_b);

/* A new filter record for the Filter text ("*" wants everything; NULL or ""
 * nothing).  NULL only when the record cannot be allocated. */
UPNPAV_API upnpav_filter_values *upnpav_read_filter_values(const char *filter);
UPNPAV_API void upnpav_filter_values_free(upnpav_filter_values *values);

/* ========================================================================
 * DIDL-Lite document and elements
 * ====================================================================== */

/* Stage 0: appends the DIDL-Lite start tag, stage becomes 1.  Stage 2:
 * appends the end tag, stage becomes 3.  Other stages: nothing. */
UPNPAV_API void libupnpav_xml_add_didl_tag(stringlist **list, int *stage);
/* The list's texts joined; NULL on failure.  The caller keeps the list. */
UPNPAV_API char *libupnpav_xml_create_browse_response(const stringlist *list);
/* "<Id>0</Id>", or NULL. */
UPNPAV_API char *libupnpav_xml_create_system_update_id_response(void);

/* The container element, or NULL (also when it exceeds 1023 characters).
 * A NULL title is replaced by a copy of id, stored in the record.
 * filter NULL: searchable="1" and no childCount. */
UPNPAV_API char *libupnpav_xml_create_container_tag(upnp_container *container,
                                                    const upnpav_filter_values *filter,
                                                    clog2file *log);
/* The item element of a plain item, or NULL. */
UPNPAV_API char *libupnpav_xml_create_item_tag(const upnp_item *item);

/* A music track: metadata lines, album art (given URL or the picture
 * embedded in the file) and one res.  numbered_url non-zero puts the size in
 * front of the URL path.  Turns backslashes of path into slashes. */
UPNPAV_API char *libupnpav_xml_create_audio_item_tag(upnp_audio_item *item, const char *ipaddr,
                                                     const char *port,
                                                     const upnpav_filter_values *filter,
                                                     const char *user_agent, int numbered_url,
                                                     clog2file *log);
/* An internet radio station; ipaddr NULL gives the station's own URL, else a
 * URL relayed through the server. */
UPNPAV_API char *libupnpav_xml_create_stations_item_tag(const upnp_audio_item *item,
                                                        const char *ipaddr, const char *port,
                                                        const char *user_agent, clog2file *log);
/* A stored video; client_info chooses the transport-stream profile and
 * whether DLNA.ORG_FLAGS is written. */
UPNPAV_API char *libupnpav_xml_create_video_item_tag(upnp_video_item *item, const char *ipaddr,
                                                     const char *port,
                                                     const upnpav_filter_values *filter,
                                                     const char *user_agent,
                                                     const char *client_info, int numbered_url,
                                                     clog2file *log);
/* An RTSP stream: protocolInfo "{protocol}:*::video/mp4", URL
 * rtsp://{host}/{path}.  unused1 and unused2 are not read. */
UPNPAV_API char *libupnpav_xml_create_streaming_video_item_tag(const upnp_video_item *item,
                                                               const char *ipaddr,
                                                               const char *port,
                                                               const char *protocol,
                                                               const char *user_agent,
                                                               const void *unused1,
                                                               const void *unused2,
                                                               clog2file *log);
/* A local photo; a JPEG of known size also gets album art, scaled copies, a
 * 160x160 thumbnail and a 48x48 icon. */
UPNPAV_API char *libupnpav_xml_create_image_item_tag_msrv4(upnp_image_item *item,
                                                           const char *ipaddr, const char *port,
                                                           const upnpav_filter_values *filter,
                                                           const char *user_agent,
                                                           clog2file *log);
/* Photos of the two cloud stores, with 160x160 and 480x480 store-query
 * pictures. */
UPNPAV_API char *libupnpav_xml_create_image_item_tag_tcloud(upnp_image_item *item,
                                                            const char *ipaddr, const char *port,
                                                            const upnpav_filter_values *filter,
                                                            const char *user_agent,
                                                            clog2file *log);
UPNPAV_API char *libupnpav_xml_create_image_item_tag_hidrive(upnp_image_item *item,
                                                             const char *ipaddr, const char *port,
                                                             const upnpav_filter_values *filter,
                                                             const char *user_agent,
                                                             clog2file *log);

/* Release functions: every non-NULL text, then the record.  NULL is fine.
 * The reserved blocks are never touched. */
UPNPAV_API void libupnpav_free_upnp_container(upnp_container *container);
UPNPAV_API void libupnpav_free_upnp_audio_item(upnp_audio_item *item);
UPNPAV_API void libupnpav_free_upnp_video_item(upnp_video_item *item);
UPNPAV_API void libupnpav_free_upnp_image_item(upnp_image_item *item);
/* Releases the object by its type (an unknown type leaves it alone), then
 * the entry. */
UPNPAV_API void UPNPAV_RESPONSE_ENTRY_free(UPNPAV_RESPONSE_ENTRY *entry);

/* ========================================================================
 * Content typing
 * ====================================================================== */

/* 0 with a new MIME type in *mimetype_out (set it to NULL before) and a new
 * UPnP class in *upnp_class_out; -1 when the file is not a known media kind.
 * fallback non-zero turns a failed lookup into audio/mpeg, musicTrack. */
UPNPAV_API int libupnpav_get_mimetype_by_filename(const char *filename, char **mimetype_out,
                                                  char **upnp_class_out, int fallback);
/* 1 for an audio, video, image or playlist file, else 0. */
UPNPAV_API int libupnpav_is_upnp_resource(const char *filename);

/* The DLNA name of a profile, "" for 0 and for unknown numbers; constant. */
UPNPAV_API const char *libupnpav_dlna_format_profile_id_to_string(uint32_t id);
/* DLNA_FLAGS_AUDIO_VIDEO. */
UPNPAV_API uint32_t libupnpav_get_dlna_resource_flags_for_audio_video(void);
/* The profile of a file by its name alone; 0 for NULL or unknown. */
UPNPAV_API dlna_format_profile_id libupnpav_get_dlna_formatid(const char *filename);
/* DLNA parameters of a resource: ci is 1 when convert is non-zero. */
UPNPAV_API void libupnpav_get_dlna_params_for_audio(const char *filename, const char *user_agent,
                                                    int convert, uint32_t *profile_id_out,
                                                    uint32_t *ci_out, uint32_t *flags_out);
UPNPAV_API void libupnpav_get_dlna_params_for_video(const char *filename, const char *user_agent,
                                                    const char *client_info, int convert,
                                                    uint32_t *profile_id_out, uint32_t *ci_out,
                                                    uint32_t *flags_out);
UPNPAV_API void libupnpav_get_dlna_params_for_image(const char *filename, const char *user_agent,
                                                    int convert, uint32_t width, uint32_t height,
                                                    uint32_t *profile_id_out, uint32_t *ci_out,
                                                    uint32_t *flags_out);
/* The fourth protocolInfo field as a new text in *out ("*" without profile;
 * no DLNA.ORG_FLAGS for incompatible Sony clients); NULL on no memory. */
UPNPAV_API void libupnpav_get_resource_string_for_dlna_params(const char *client_info,
                                                              uint32_t profile_id, uint32_t ci,
                                                              uint32_t flags, char **out);
/* 1 for a Sony client whose model version ("mv") is below 2.0. */
UPNPAV_API int libupnpav_is_incompatible_sony_client(const char *client_info);

/* ========================================================================
 * Resource URLs
 * ====================================================================== */

/* URL path prefixes, each a new text in *out (NULL on no memory):
 *   default      [/ST]/{kind}/DLNA-{pn}-{ci}      (at most 34 characters)
 *   default_ex   /{number}/{kind}/DLNA-{pn}-{ci}
 *   extractalbumart  /EXTRACTALBUMART/{kind}/DLNA-{pn}-{ci}
 *   scaleimage   /SCALEIMAGE/{w}/{h}/DLNA-{pn}-{ci} */
UPNPAV_API void libupnpav_create_url_prefix_default(const char *kind, uint32_t profile_id,
                                                    uint32_t ci, char **out, int station);
UPNPAV_API void libupnpav_create_url_prefix_default_ex(uint64_t number, const char *kind,
                                                       uint32_t profile_id, uint32_t ci,
                                                       char **out);
UPNPAV_API void libupnpav_create_url_prefix_extractalbumart(const char *kind, uint32_t profile_id,
                                                            uint32_t ci, char **out);
UPNPAV_API void libupnpav_create_url_prefix_scaleimage(uint32_t width, uint32_t height,
                                                       uint32_t profile_id, uint32_t ci,
                                                       char **out);

/* Readers of requested URL paths: 0 on success, 1 on failure.  The texts
 * behind rest_out and kind_out (set them to NULL before) are new.  A path
 * whose remainder holds a ".." segment (also percent-encoded) is refused. */
UPNPAV_API int libupnpav_get_params_from_url_regular(const char *urlpath, int *profile_id_out,
                                                     int *ci_out, char **rest_out);
UPNPAV_API int libupnpav_get_params_from_url_scaleimage(const char *urlpath, int *width_out,
                                                        int *height_out, int *profile_id_out,
                                                        int *ci_out, char **rest_out);
UPNPAV_API int libupnpav_get_params_from_url_extractalbumart(const char *urlpath, char **kind_out,
                                                             int *profile_id_out, int *ci_out,
                                                             char **rest_out);

/* ========================================================================
 * Logging and utilities
 * ====================================================================== */

/* Forwarders of the platform logger. */
UPNPAV_API clog2file *libupnpav_log_init(const char *path);
UPNPAV_API void libupnpav_log_buf(clog2file *log, const char *title, const void *data,
                                  size_t length);
UPNPAV_API void libupnpav_log_msg(clog2file *log, const char *format, ...) UPNPAV_PRINTF(2, 3);
UPNPAV_API void libupnpav_log_exit(clog2file *log);

/* A 128-byte scratch buffer from a ring of 16; valid for the next 15 calls
 * of any ring user.  Never released. */
UPNPAV_API char *libupnpav_tmp128(void);
/* "H:MM:SS.000" in a scratch buffer. */
UPNPAV_API char *convert_to_upnpav_duration_format(uint32_t seconds);
/* /etc/default/{$OEM}/{file_name} (or /etc/default/tavrin/{file_name}) in a
 * scratch buffer; NULL for NULL. */
UPNPAV_API char *libupnpav_get_oem_path(const char *file_name);
/* Every backslash becomes a slash, in place. */
UPNPAV_API void libupnpav_BackslashOrSlash(char *path);
/* Points just after the last slash of path (path itself without slash). */
UPNPAV_API char *libupnpav_get_file_name_from_path(const char *path);

/* The boot environment's "maca" without colons, in lower case, as a new
 * text; "010203040506" when unset; NULL on no memory. */
UPNPAV_API char *libupnpav_get_mac_address_lower_case(void);
/* 0 when every byte was copied, else -1 (also when src and dst are the same
 * file, which is left untouched). */
UPNPAV_API int libupnpav_copy_file(const char *src_path, const char *dst_path);
/* 0 when every byte reached the file; -1 for bad arguments or any failure. */
UPNPAV_API int libupnpav_write_to_file(const char *path, const void *data, int length, int append);
/* 1 when time_value is after 2010-07-18 00:00:00 UTC (1279411200). */
UPNPAV_API int libupnpav_is_valid_ar7_time(int32_t time_value);
/* Cancels the timer held in *timer_id (if above 0) and sets it to 0. */
UPNPAV_API void libupnpav_delete_timer(int *timer_id);

#ifdef __cplusplus
}
#endif

#endif /* LIBUPNPAV_H */
