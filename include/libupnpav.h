/*
 * libupnpav.h - ContentDirectory support for a UPnP AV media server.
 *
 * The library reads Browse/Search arguments into a request record, checks
 * them, reads the Filter, writes the DIDL-Lite Result one element at a time,
 * classifies media files (MIME type, DLNA profile and flags, protocolInfo),
 * builds streaming URLs and reads them back.
 *
 * Conventions
 *  - Ownership.  Every text or record the library returns is new and
 *    belongs to the caller: release texts with slab_cbcontext_free() (any
 *    module text will do) and records with the release function named at
 *    their reader.  Records the server fills (upnp_container, upnp_item,
 *    upnp_*_item, UPNPAV_RESPONSE_ENTRY) and every text in them must come
 *    from the platform allocator (slab_dmalloc, slab_dcalloc, slab_dstrdup),
 *    because the library's release functions release them.  After a call
 *    returns the library keeps no pointer to anything it was handed.
 *  - Element texts are already escaped once, ready to be the text of the
 *    SOAP Result argument; the values inside them are escaped twice.
 *    Escaping repairs what XML cannot carry: every byte that is a control
 *    character (other than TAB, LF, CR) or not part of valid UTF-8 (stray
 *    continuation bytes, overlong forms, surrogates, U+FFFE/U+FFFF, code
 *    points above U+10FFFF) becomes one U+FFFD, one per byte.  UPnP class
 *    names (upnp_class) are written as given, without escaping: they must be
 *    UPnP class names such as "object.container.storageFolder".
 *  - Results: NULL for a text that could not be made, 0 for success and -1
 *    (or 1) for failure, UPnP error codes from the request functions,
 *    1 or 0 from predicates.  Failures are logged with libupnpav_log_msg()
 *    through the caller's logging handle (the last argument of most
 *    functions; NULL logs nothing); the exceptions are said below.
 *  - Packed records.  UPNPAV_REQ, upnpav_filter_values and the object
 *    records are packed (no padding; their layout is part of the ABI), so a
 *    field may be misaligned: never take a pointer to a field (&req->filter,
 *    &item->size, &item->path handed to a function that writes through it).
 *    Read and assign fields by name.  UPNPAV_RESPONSE_ENTRY is not packed.
 *
 * Module-wide state and threads
 *  The library starts no threads and takes no locks.  It keeps:
 *  - the request counter (32 bits) and the module's debug handle: set by
 *    libupnpav_init_upnpav_data(), counted by UPNPAV_REQ_read();
 *  - the URL escaper's buffer: one heap block from the platform allocator,
 *    module tag "libupnpav_xml", 3 * L + 1 bytes for the longest file path
 *    L escaped so far.  It is made by the first URL a writer escapes a file
 *    path into (a stored file's res, album art, a photo's scaled copies),
 *    grown when a longer path comes, and kept until the library is unloaded
 *    (exit or dlclose), when it is released.  It is the one block the library keeps:
 *    once the caller has released everything it got, slab_live_blocks(NULL)
 *    counts 1 (slab_live_blocks("libupnpav_xml") 1) after such an element,
 *    0 before the first one and after unloading;
 *  - the server's host text: the last ipaddr and port turned into URL text
 *    ("a.b.c.d:port", "[v6]:port"), in about 130 static bytes (no heap);
 *  - the scratch ring: 16 static buffers of 128 bytes (no heap), see
 *    libupnpav_tmp128().
 *  So UPNPAV_REQ_read(), libupnpav_init_upnpav_data(), every element writer
 *  (libupnpav_xml_create_*_tag) and the scratch-ring users
 *  (libupnpav_tmp128, convert_to_upnpav_duration_format,
 *  libupnpav_get_oem_path) must be called from one thread at a time (a
 *  scratch buffer is good for the next 15 calls of the ring's users).  The
 *  other functions keep no state and may run on several threads
 *  at once, on different records.  The platform library
 *  (upnpav_platform.h) is thread-safe; its allocator keeps up to 256
 *  released blocks of up to 16 KiB in a quarantine (not counted as live) and
 *  the module names it has seen, released when it is unloaded.
 *
 * The road of one Browse, in short (error paths left out):
 *
 *   UPNPAV_REQ *req = NULL;
 *   int rc = UPNPAV_REQ_read(args, user_agent, 0, 500, &req, log);
 *   if (rc == 0) rc = UPNPAV_REQ_check_action_args("Browse", req, log);
 *   if (rc != 0) { UPNPAV_REQ_free(req); answer the fault rc; }
 *   upnpav_filter_values *filter = upnpav_read_filter_values(req->filter);
 *   ... list the objects, write each element (see libupnpav_xml_add_didl_tag)
 *   upnpav_filter_values_free(filter);
 *   UPNPAV_REQ_free(req);             (no UPNPAV_REQ_link was taken)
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
#define LIBUPNPAV_VERSION_MINOR 1
#define LIBUPNPAV_VERSION_PATCH 0
#define LIBUPNPAV_VERSION_STRING "1.1.0"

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

/* One Browse or Search request, made by UPNPAV_REQ_read().  Texts are owned
 * by the record and are never empty: an absent or empty argument is NULL. */
typedef struct UPNPAV_PACKED UPNPAV_REQ {
    uint32_t ref_count;        /* 0 after UPNPAV_REQ_read: no holder yet */
    uint32_t request_id;       /* 1, 2, ... from the request counter; never 0 */
    char *object_id;           /* "ObjectID" */
    char *container_id;        /* "ContainerID" */
    char *browse_flag;         /* "BrowseFlag" */
    char *filter;              /* "Filter" */
    uint32_t starting_index;   /* "StartingIndex", 0 when absent */
    uint32_t requested_count;  /* "RequestedCount" after max_count; 0 when absent */
    char *sort_criteria;       /* "SortCriteria" */
    char *search_criteria;     /* "SearchCriteria" */
    char *user_agent;          /* copy of the client's user agent */
} UPNPAV_REQ;

/* The client's Filter: one flag (0 or 1) per optional property.  Made by
 * upnpav_read_filter_values(), released with upnpav_filter_values_free(). */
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
    char *upnp_class;      /* a UPnP class name, written as given */
    char *title;           /* NULL: the writer stores a copy of id here */
    uint32_t child_count;
} upnp_container;

/* A plain item (known only by class, ids and title). */
typedef struct UPNPAV_PACKED upnp_item {
    char *upnp_class;      /* NULL writes "object.item"; else written as given */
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
    char *path;            /* backslashes become slashes, unless it begins with one */
    uint64_t size;
    uint32_t reserved1;    /* the server's; never touched */
    char *title;           /* NULL or empty: the file name of path */
    char *album;
    char *genre;
    char *extra_text_1;    /* not read; released with the record */
    uint32_t track_number; /* 0 is written as 1; 1234 as 123 */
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

/* An object of an answer with its type; an ordinary (unpacked) record,
 * released with UPNPAV_RESPONSE_ENTRY_free(). */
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
 * at start-up, with libupnpav_log_init(); a second call restarts the
 * numbering.  Logs nothing. */
UPNPAV_API void libupnpav_init_upnpav_data(void);

/*
 * Reads an argument list into a new record stored at *req_out; release it
 * with UPNPAV_REQ_free() (or through UPNPAV_REQ_unlink() once linked).
 *
 * The list is changed: every value that is read has its entity references
 * decoded in place (libupnpav_xml_decode_entity_references), those of
 * unknown names too.  Names are compared without regard to case; a node
 * with a NULL name or a NULL or empty value is skipped; a repeated argument
 * keeps its last value.  The record gets the next request_id and
 * ref_count 0; user_agent is copied (NULL stays NULL).
 *
 * Numbers (StartingIndex, RequestedCount) are read like strtoll(): leading
 * blanks, a sign, then digits up to the first other character, and text
 * without digits reads as 0.  So "abc" is 0, "12abc" 12, " 7" 7, "+5" 5.
 * Only a negative number or one above 4294967295 is refused with 402; a
 * server that wants 402 for "abc" too must check the values itself first.
 *
 * RequestedCount, when the list has it with a non-empty value: a count of 0
 * (also "abc" or "0") becomes max_count, and so does a count above
 * max_count unless no_limit is non-zero; each change logs
 * "UPNPAV_REQ_read: set RequestedCount to max:%d".  Without a
 * RequestedCount (or with an empty one) requested_count stays 0 and
 * max_count is not applied: the server applies its own limit to a 0 count.
 * A max_count of 0 turns every count into 0.
 *
 * Returns 0; 1 when args or req_out is NULL (*req_out untouched, nothing
 * logged) or the record cannot be allocated (*req_out NULL, logged); 402
 * for an invalid StartingIndex or RequestedCount (*req_out NULL, logged
 * "UPNPAV_REQ_read invalid value for StartingIndex: %s" with the value).
 * A failed decode is logged and keeps the value as it was; a failed copy
 * leaves its field NULL without a message.  Not thread-safe (request
 * counter).
 */
UPNPAV_API int UPNPAV_REQ_read(action_argument *args, const char *user_agent, uint8_t no_limit,
                               uint32_t max_count, UPNPAV_REQ **req_out, clog2file *log);

/* Releases every text and the record; ignores ref_count, so it is the
 * release for a record that no one has linked.  NULL is fine. */
UPNPAV_API void UPNPAV_REQ_free(UPNPAV_REQ *req);

/* Undoes &lt; &gt; &quot; &amp; &apos; in place, in one pass ("&amp;lt;"
 * gives "&lt;"); other references (&#38;) stay.  The bytes after the new
 * end are zeroed.  0, or -1 for NULL or no memory (text unchanged); logs
 * nothing. */
UPNPAV_API int libupnpav_xml_decode_entity_references(char *text);

/*
 * Judges the arguments of a Browse or a Search (action compared without
 * regard to case) and returns 0 when the request may be carried out, else
 * the UPnP error code: Browse 701 (no ObjectID), 703 (no or bad
 * BrowseFlag), 402 (BrowseMetadata with StartingIndex not 0); Search 710
 * (no ContainerID), 708 (no SearchCriteria).  -1 for a NULL action or req.
 * Each refusal is logged once ("UPNPAV_REQ_check_action_args failed,
 * reason: ...").
 *
 * Every other action name returns 0 without a look at the record: the
 * check does not know the service's actions, so the server refuses an
 * action it does not offer itself (401 Invalid Action).
 *
 * Repairs, each logged: ObjectID "-1" becomes "0" (for every client), and a
 * Browse without ObjectID passes for a user agent that contains "Xbox" or
 * "xbox" or for no user agent, with object_id left NULL: the server must
 * cope with that (its root, for instance).  Changes the record; not for a record another thread
 * uses.
 */
UPNPAV_API int UPNPAV_REQ_check_action_args(const char *action, UPNPAV_REQ *req, clog2file *log);

/*
 * Reference counting for a record several owners hold.  A record from
 * UPNPAV_REQ_read has ref_count 0 (no holder).  Every holder calls
 * UPNPAV_REQ_link once and UPNPAV_REQ_unlink when done; the unlink that
 * brings the count to 0 releases the record and sets *pp to NULL.  A record
 * that no one linked is released with UPNPAV_REQ_free: unlinking it at 0
 * returns -1, wraps the count to 4294967295 and keeps (leaks) the record.
 * The counts are plain, not atomic: one thread at a time per record.
 */
/* Adds a holder (ref_count + 1, wrapping).  NULL does nothing. */
UPNPAV_API void UPNPAV_REQ_link(UPNPAV_REQ *req);
/* Drops a holder; the new count as a signed int, -1 for NULL (or *pp
 * NULL).  At 0 the record is released and *pp set to NULL. */
UPNPAV_API int UPNPAV_REQ_unlink(UPNPAV_REQ **pp);
/* 1 when both ask for the same listing (texts equal byte for byte where
 * both are set, the user agent among them; request_id, starting_index and
 * requested_count ignored), 0 when not, -1 when either is NULL. */
UPNPAV_API int UPNPAV_REQ_compare(const UPNPAV_REQ *req_a, const UPNPAV_REQ *req_b);

/* A new filter record for the Filter text: exactly "*" wants everything;
 * else names separated by commas or blanks, compared without regard to
 * case, unknown ones ignored; NULL or "" wants nothing (a record of zeros,
 * which the writers read as "no res, no optional line" - unlike passing no
 * record at all).  NULL only when the record cannot be allocated.  Release
 * with upnpav_filter_values_free() (NULL is fine). */
UPNPAV_API upnpav_filter_values *upnpav_read_filter_values(const char *filter);
UPNPAV_API void upnpav_filter_values_free(upnpav_filter_values *values);

/* ========================================================================
 * DIDL-Lite document and elements
 * ====================================================================== */

/*
 * The DIDL-Lite start and end tags around the elements, by stage: stage 0
 * appends the start tag and sets 1; stage 2 appends the end tag and sets 3;
 * other stages (and a NULL list address or stage) do nothing.  The caller
 * moves the stage from 1 to 2 itself.  A failed append is not reported (the
 * stage moves on): the join below then lacks the tag.  The whole answer:
 *
 *   stringlist *list = NULL;
 *   int stage = 0;
 *   libupnpav_xml_add_didl_tag(&list, &stage);        start tag, stage 1
 *   for each object:
 *       char *element = libupnpav_xml_create_audio_item_tag(item, ...);
 *       if (element != NULL) stringlist_append_string(&list, element);
 *       slab_cbcontext_free(element, "server", __LINE__);   the list copies
 *   stage = 2;
 *   libupnpav_xml_add_didl_tag(&list, &stage);        end tag, stage 3
 *   char *result = libupnpav_xml_create_browse_response(list);
 *   stringlist_free(&list);
 *   ... result is the text of the Result argument; release it likewise.
 */
UPNPAV_API void libupnpav_xml_add_didl_tag(stringlist **list, int *stage);
/* The list's texts joined, a new text ("" for an empty list); NULL on
 * failure.  The caller keeps the list and releases it with stringlist_free. */
UPNPAV_API char *libupnpav_xml_create_browse_response(const stringlist *list);
/* "<Id>0</Id>" as a new text (the update id is always 0), or NULL. */
UPNPAV_API char *libupnpav_xml_create_system_update_id_response(void);

/*
 * Element writers.  Each returns the element as a new text, escaped once for
 * the Result argument, or NULL; release it with slab_cbcontext_free().  The
 * record stays the caller's (release it with its release function below).
 * ipaddr is the server's IPv4 or IPv6 literal and port its number, as texts;
 * user_agent picks client quirks and may be NULL.
 *
 * The filter decides the optional parts.  With filter NULL (no record):
 * every metadata line that has a value is written, but no refID, no album
 * art, and the audio and video writers write no res at all, so the item
 * cannot be played: pass the record of the request's Filter.  A record
 * without "res" leaves the audio and video res out too.  The photo writers
 * write their res whatever the filter says (NULL only leaves out the size
 * and resolution attributes); the station and streaming writers take no
 * filter and write their res whatever the client asked for.
 *
 * The audio, video and photo writers classify the file by the platform's
 * MIME lookup of path: an unknown kind gives NULL, logged "...item-properties
 * not found".  They turn the backslashes of item->path into slashes in
 * place, unless the path begins with a slash: in a POSIX path a backslash
 * is a byte of a name, and the URLs escape it (%5c).  The media writers log
 * their failures, except a NULL item, id or parent_id (NULL, silently).  Not
 * thread-safe (the URL escaper's buffer and the host text).
 */

/* The container element, or NULL (also when it exceeds 1023 characters;
 * logged).  id, parent_id and upnp_class are required.  A NULL title is
 * replaced by a copy of id, stored in the record (released with it).
 * filter NULL: searchable="1" and no childCount; else each when the filter
 * asks for it.  A storage folder also gets upnp:storageUsed -1. */
UPNPAV_API char *libupnpav_xml_create_container_tag(upnp_container *container,
                                                    const upnpav_filter_values *filter,
                                                    clog2file *log);
/* The item element of a plain item (ids, title, class; no metadata, no
 * res), or NULL when item, id or parent_id is NULL.  A NULL title is
 * written empty.  Logs nothing. */
UPNPAV_API char *libupnpav_xml_create_item_tag(const upnp_item *item);

/* A music track (class always object.item.audioItem.musicTrack; a NULL or
 * empty title gives the file name): metadata lines, album art (the given
 * album_art_uri, else the picture embedded in the file by album_art_kind,
 * under an EXTRACTALBUMART URL) and one res (see the filter rule above).
 * numbered_url non-zero puts the size in front of the URL path. */
UPNPAV_API char *libupnpav_xml_create_audio_item_tag(upnp_audio_item *item, const char *ipaddr,
                                                     const char *port,
                                                     const upnpav_filter_values *filter,
                                                     const char *user_agent, int numbered_url,
                                                     clog2file *log);
/* An internet radio station (path holds the station's URL); ipaddr NULL
 * gives the station's own URL, else a URL relayed through the server
 * (/ST/AUDIO/...).  No filter: the artist lines (when artist is set) and
 * the res are written whatever the client asked for; a NULL title is
 * written "unknown". */
UPNPAV_API char *libupnpav_xml_create_stations_item_tag(const upnp_audio_item *item,
                                                        const char *ipaddr, const char *port,
                                                        const char *user_agent, clog2file *log);
/* A stored video (class always object.item.videoItem): title and one res
 * (see the filter rule above), no metadata lines.  client_info chooses the
 * transport-stream profile and whether DLNA.ORG_FLAGS is written. */
UPNPAV_API char *libupnpav_xml_create_video_item_tag(upnp_video_item *item, const char *ipaddr,
                                                     const char *port,
                                                     const upnpav_filter_values *filter,
                                                     const char *user_agent,
                                                     const char *client_info, int numbered_url,
                                                     clog2file *log);
/* An RTSP stream: protocolInfo "{protocol}:*::video/mp4", URL
 * rtsp://{host}/{path}, written whatever the client asked for; NULL for a
 * NULL protocol or path, or when that res cannot be made.  A NULL title is
 * written "unknown".  unused1 and unused2 are not read. */
UPNPAV_API char *libupnpav_xml_create_streaming_video_item_tag(const upnp_video_item *item,
                                                               const char *ipaddr,
                                                               const char *port,
                                                               const char *protocol,
                                                               const char *user_agent,
                                                               const void *unused1,
                                                               const void *unused2,
                                                               clog2file *log);
/* A local photo: its res, and for a JPEG of known size also album art (when
 * the filter asks for it), scaled copies, a 160x160 thumbnail and a 48x48
 * icon, all under URLs that carry the photo's path. */
UPNPAV_API char *libupnpav_xml_create_image_item_tag_msrv4(upnp_image_item *item,
                                                           const char *ipaddr, const char *port,
                                                           const upnpav_filter_values *filter,
                                                           const char *user_agent,
                                                           clog2file *log);
/* Photos of the two cloud stores, with 160x160 and 480x480 store-query
 * pictures.  The hidrive writer drops the first three characters of id and
 * parent_id (NULL when either is shorter). */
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

/* Release functions of the records the server fills: every non-NULL text
 * field (each a platform allocator block), then the record.  NULL is fine.
 * The reserved blocks are never touched. */
UPNPAV_API void libupnpav_free_upnp_container(upnp_container *container);
UPNPAV_API void libupnpav_free_upnp_audio_item(upnp_audio_item *item);
UPNPAV_API void libupnpav_free_upnp_video_item(upnp_video_item *item);
UPNPAV_API void libupnpav_free_upnp_image_item(upnp_image_item *item);
/* Releases the object by its type (UPNPAV_OBJECT_ITEM: an upnp_item; an
 * unknown type leaves the object to the caller), then the entry.  NULL is
 * fine. */
UPNPAV_API void UPNPAV_RESPONSE_ENTRY_free(UPNPAV_RESPONSE_ENTRY *entry);

/* ========================================================================
 * Content typing
 * ====================================================================== */

/* 0 with a new MIME type in *mimetype_out (set it to NULL before: a failed
 * lookup releases what it holds) and a new UPnP class in *upnp_class_out
 * (musicTrack, videoItem.movie, imageItem.photo or playlistItem; NULL when
 * memory ran out); release both with slab_cbcontext_free().  -1 when the
 * file is not a known media kind.  fallback non-zero turns a name the
 * platform does not know into audio/mpeg, musicTrack (not a known non-media
 * kind such as a subtitle file).  Logs nothing. */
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

/* URL path prefixes, each a new text in *out (NULL on no memory; release
 * with slab_cbcontext_free); a NULL kind reads as "":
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

/*
 * Readers of requested URL paths, the forms the writers make:
 *   regular          /{KIND}/DLNA-{pn}-{ci}{rest}   (exactly one segment in
 *                    front: take the /{number} of the numbered form and the
 *                    /ST of a station off first)
 *   scaleimage       /SCALEIMAGE/{w}/{h}/DLNA-{pn}-{ci}{rest}
 *   extractalbumart  /EXTRACTALBUMART/{kind}/DLNA-{pn}-{ci}{rest}
 * urlpath is the path alone: no scheme, host or query ("?..." would become
 * part of the remainder).  Numbers read like atoi (no digits: 0), clamped
 * to int; an out-parameter whose piece is missing is left as it was, so set
 * them before the call.  The texts behind rest_out and kind_out (set them
 * to NULL before; either may be NULL) are new: release them with
 * slab_cbcontext_free().  Nothing is logged.
 *
 * Results: 1 for a path of another form, a "DLNA" piece that is not there,
 * a scaled size with a sign ("/SCALEIMAGE/-5/-5/..."; a zero one reads as
 * 0, for the caller to refuse) (texts NULL; numbers read before it may have
 * been stored), or no memory.
 * 0 for success - which does not always name a file: the scaleimage and
 * extractalbumart readers also return 0 when the path runs out before the
 * {ci} piece (/SCALEIMAGE/160), with *rest_out left NULL (and *kind_out
 * NULL when the kind is missing too).  Only a non-NULL remainder names one.
 *
 * The remainder is the rest of the path as requested, percent-escapes not
 * undone ("/Music/Caf%c3%a9.mp3"); for the writers' URLs it begins with the
 * slash in front of the file path.  For extractalbumart it names the
 * picture (the audio file's path with the extension jpg or png) and *kind_out
 * is the audio file's own extension: the audio file is the remainder with
 * its extension replaced by the kind, and the picture is inside it.
 *
 * The one safety check: a remainder with a ".." segment is refused (1),
 * with "/" and "\" as separators, as it is and once percent-decoded
 * ("/../", "..\", "%2e%2e%2f", "..%5C" in any case).  The readers decide
 * nothing else: a remainder is a path the client wrote.  The caller
 *  1. checks the result and that the remainder is not NULL;
 *  2. percent-decodes it once, refusing a bad escape and "%00";
 *  3. for album art, replaces the picture's extension by the kind;
 *  4. resolves the path (realpath(), so symbolic links count) and refuses
 *     it unless it lies inside one of its media folders (the folder's path
 *     followed by "/");
 *  5. serves it only when it is a file it shares, in the form asked for.
 * For example:
 *
 *   char *rest = NULL, *kind = NULL, file[PATH_MAX], real[PATH_MAX];
 *   int pn = 0, ci = 0;
 *   if (libupnpav_get_params_from_url_extractalbumart(path, &kind, &pn, &ci,
 *                                                     &rest) == 0 &&
 *       rest != NULL && kind != NULL &&
 *       percent_decode_once(rest, file, sizeof file) == 0 &&   step 2
 *       replace_extension(file, kind) == 0 &&                  step 3
 *       realpath(file, real) != NULL &&
 *       strncmp(real, "/media/", 7) == 0 && shared(real))      steps 4, 5
 *       send the picture embedded in real;
 *   else
 *       answer 404;
 *   slab_cbcontext_free(rest, "server", __LINE__);
 *   slab_cbcontext_free(kind, "server", __LINE__);
 */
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

/* Forwarders of the platform logger (clog2file_*): init opens (appends to)
 * the file and returns the handle, NULL on failure; a NULL handle logs
 * nothing; exit closes it.  The handle is the caller's to close. */
UPNPAV_API clog2file *libupnpav_log_init(const char *path);
UPNPAV_API void libupnpav_log_buf(clog2file *log, const char *title, const void *data,
                                  size_t length);
UPNPAV_API void libupnpav_log_msg(clog2file *log, const char *format, ...) UPNPAV_PRINTF(2, 3);
UPNPAV_API void libupnpav_log_exit(clog2file *log);

/* A 128-byte scratch buffer from a ring of 16 static buffers; valid for the
 * next 15 calls of any ring user (the next two functions too), from one
 * thread at a time.  Never released. */
UPNPAV_API char *libupnpav_tmp128(void);
/* "H:MM:SS.000" in a scratch buffer. */
UPNPAV_API char *convert_to_upnpav_duration_format(uint32_t seconds);
/* /etc/default/{$OEM}/{file_name} (or /etc/default/tavrin/{file_name}) in a
 * scratch buffer; NULL for NULL. */
UPNPAV_API char *libupnpav_get_oem_path(const char *file_name);
/* Every backslash becomes a slash, in place (NULL is fine).  The URL
 * readers refuse ".." segments with either separator, so a remainder may be
 * turned so after reading. */
UPNPAV_API void libupnpav_BackslashOrSlash(char *path);
/* Points into path just after its last slash (path itself without slash);
 * NULL for NULL. */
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

/* ========================================================================
 * Stream properties and profiles from the content (since 1.1, symbol
 * version LIBUPNPAV_1.1)
 *
 * The functions above choose a DLNA profile by the file's name.  A server
 * that has probed the file (its container and streams) fills an
 * upnpav_media_info and gets the profile the content really has, and res
 * elements with bitrate, sampleFrequency, nrAudioChannels, bitsPerSample
 * and a video's resolution.  Nothing above changes: the 1.0 functions keep
 * their output byte for byte.
 * ====================================================================== */

/* Containers (upnpav_media_info.container). */
enum {
    UPNPAV_CONTAINER_UNKNOWN = 0, /* not probed: the name decides, as in 1.0 */
    UPNPAV_CONTAINER_MP4 = 1,     /* ISO base media file: mp4, m4a, m4v, mov, 3gp */
    UPNPAV_CONTAINER_MPEG_TS = 2,
    UPNPAV_CONTAINER_MPEG_PS = 3,
    UPNPAV_CONTAINER_MATROSKA = 4, /* Matroska and WebM */
    UPNPAV_CONTAINER_AVI = 5,
    UPNPAV_CONTAINER_ASF = 6,
    UPNPAV_CONTAINER_MP3 = 7,  /* an MPEG audio stream (with or without ID3) */
    UPNPAV_CONTAINER_ADTS = 8, /* an AAC stream in ADTS frames */
    UPNPAV_CONTAINER_WAV = 9,
    UPNPAV_CONTAINER_FLAC = 10,
    UPNPAV_CONTAINER_OGG = 11,
    UPNPAV_CONTAINER_AC3 = 12, /* an AC-3 stream */
    UPNPAV_CONTAINER_JPEG = 13,
    UPNPAV_CONTAINER_PNG = 14,
    UPNPAV_CONTAINER_GIF = 15,
    UPNPAV_CONTAINER_OTHER = 255
};

/* Video codecs (upnpav_media_info.video_codec); NONE for audio alone. */
enum {
    UPNPAV_VIDEO_NONE = 0,
    UPNPAV_VIDEO_MPEG1 = 1,
    UPNPAV_VIDEO_MPEG2 = 2,
    UPNPAV_VIDEO_MPEG4_PART2 = 3,
    UPNPAV_VIDEO_H264 = 4,
    UPNPAV_VIDEO_HEVC = 5,
    UPNPAV_VIDEO_VP8 = 6,
    UPNPAV_VIDEO_VP9 = 7,
    UPNPAV_VIDEO_AV1 = 8,
    UPNPAV_VIDEO_VC1 = 9, /* VC-1 and WMV 9 */
    UPNPAV_VIDEO_MJPEG = 10,
    UPNPAV_VIDEO_OTHER = 255
};

/* Audio codecs (upnpav_media_info.audio_codec); NONE for a silent video. */
enum {
    UPNPAV_AUDIO_NONE = 0,
    UPNPAV_AUDIO_MP2 = 1, /* MPEG-1/2 Layer II */
    UPNPAV_AUDIO_MP3 = 2, /* MPEG-1/2 Layer III */
    UPNPAV_AUDIO_AAC = 3,
    UPNPAV_AUDIO_AC3 = 4,
    UPNPAV_AUDIO_EAC3 = 5,
    UPNPAV_AUDIO_LPCM = 6, /* uncompressed PCM, any sample format */
    UPNPAV_AUDIO_WMA = 7,  /* WMA 1 and 2 */
    UPNPAV_AUDIO_WMAPRO = 8,
    UPNPAV_AUDIO_FLAC = 9,
    UPNPAV_AUDIO_VORBIS = 10,
    UPNPAV_AUDIO_OPUS = 11,
    UPNPAV_AUDIO_AMR = 12,
    UPNPAV_AUDIO_DTS = 13,
    UPNPAV_AUDIO_OTHER = 255
};

/* Profile numbers of the video stream (upnpav_media_info.video_profile):
 * H.264 by its profile_idc (the constrained baseline is BASELINE), MPEG-4
 * Part 2 by the two values below; 0 is unknown. */
enum {
    UPNPAV_H264_BASELINE = 66,
    UPNPAV_H264_MAIN = 77,
    UPNPAV_H264_EXTENDED = 88,
    UPNPAV_H264_HIGH = 100,
    UPNPAV_MPEG4_SIMPLE = 1,
    UPNPAV_MPEG4_ADVANCED_SIMPLE = 2
};
/* AAC by its MPEG-4 audio object type (upnpav_media_info.audio_profile);
 * 0 is unknown and read as LC. */
enum {
    UPNPAV_AAC_LC = 2,
    UPNPAV_AAC_HE = 5,   /* with SBR */
    UPNPAV_AAC_HE_V2 = 29 /* with SBR and PS */
};

/*
 * What a probe found in one media file.  Packed and free of pointers: the
 * same 52 bytes on every target.  Fill it with zeros, then set what is
 * known; 0 is "unknown" in every field, and an unknown value never rules a
 * profile out by itself (an unknown bitrate passes the bitrate limits).
 */
typedef struct UPNPAV_PACKED upnpav_media_info {
    uint8_t container;        /* UPNPAV_CONTAINER_* */
    uint8_t video_codec;      /* UPNPAV_VIDEO_* */
    uint8_t audio_codec;      /* UPNPAV_AUDIO_* */
    uint8_t interlaced;       /* 1: the video is interlaced (field coded) */
    uint16_t video_profile;   /* see above */
    uint16_t video_level;     /* H.264 level_idc: 30 is level 3.0, 31 level 3.1 */
    uint16_t audio_profile;   /* AAC object type, see above */
    uint16_t ts_packet_size;  /* transport streams: 188, 192 (time-stamped) or 204 */
    uint8_t ts_timestamps;    /* 192-byte packets: 1 when their time stamps are set */
    uint8_t channels;         /* audio channels */
    uint8_t bits_per_sample;  /* of uncompressed or lossless audio; 0 for lossy codecs */
    uint8_t reserved;         /* 0 */
    uint32_t width;           /* video, or picture, in pixels */
    uint32_t height;
    uint32_t frame_rate_num;  /* frames per second as a fraction (30000/1001) */
    uint32_t frame_rate_den;
    uint32_t bitrate;         /* the whole file, bits per second */
    uint32_t audio_bitrate;   /* the audio stream, bits per second */
    uint32_t sample_rate;     /* audio, in Hz */
    uint32_t duration_ms;     /* not read by the library; for the server's own use */
    uint32_t reserved2;       /* 0 */
} upnpav_media_info;

/* Profile numbers beyond the 1.0 table (dlna_format_profile_id continues
 * here; the numbers travel inside URLs like the others).  A transport
 * stream profile comes in three forms, always in this order: 192-byte
 * packets with zero time stamps (no suffix), with time stamps (_T), and
 * 188-byte packets (_ISO). */
enum {
    DLNA_PROFILE_AAC_ISO_320 = 23,
    DLNA_PROFILE_AAC_MULT5_ISO = 24,
    DLNA_PROFILE_HEAAC_L2_ISO = 25,
    DLNA_PROFILE_HEAAC_L2_ISO_320 = 26,
    DLNA_PROFILE_AAC_ADTS = 27,
    DLNA_PROFILE_AAC_ADTS_320 = 28,
    DLNA_PROFILE_HEAAC_L2_ADTS = 29,
    DLNA_PROFILE_LPCM = 30,
    DLNA_PROFILE_WMAFULL = 31,
    DLNA_PROFILE_WMAPRO = 32,
    DLNA_PROFILE_MP3X = 33,
    DLNA_PROFILE_AVC_MP4_BL_CIF15_AAC_520 = 34,
    DLNA_PROFILE_AVC_MP4_BL_CIF30_AAC_940 = 35,
    DLNA_PROFILE_AVC_MP4_BL_L3L_SD_AAC = 36,
    DLNA_PROFILE_AVC_MP4_BL_L31_HD_AAC = 37,
    DLNA_PROFILE_AVC_MP4_MP_SD_AAC_MULT5 = 38,
    DLNA_PROFILE_AVC_MP4_MP_SD_MPEG1_L3 = 39,
    DLNA_PROFILE_AVC_MP4_MP_SD_AC3 = 40,
    DLNA_PROFILE_AVC_MP4_MP_HD_720p_AAC = 41,
    DLNA_PROFILE_AVC_MP4_MP_HD_1080i_AAC = 42,
    DLNA_PROFILE_AVC_MP4_HP_HD_AAC = 43,
    DLNA_PROFILE_MPEG4_P2_MP4_SP_VGA_AAC = 44,
    DLNA_PROFILE_MPEG4_P2_MP4_SP_L6_AAC = 45,
    DLNA_PROFILE_MPEG4_P2_MP4_ASP_AAC = 46,
    DLNA_PROFILE_MPEG_PS_PAL = 47,
    DLNA_PROFILE_MPEG_PS_NTSC = 48,
    DLNA_PROFILE_WMVMED_FULL = 49,
    DLNA_PROFILE_WMVMED_PRO = 50,
    DLNA_PROFILE_WMVHIGH_FULL = 51,
    DLNA_PROFILE_WMVHIGH_PRO = 52,
    DLNA_PROFILE_MPEG_TS_SD_EU_T = 53, /* MPEG_TS_SD_EU is 9, its _ISO 10 */
    DLNA_PROFILE_MPEG_TS_SD_NA = 54,   /* 54 to 56 */
    DLNA_PROFILE_MPEG_TS_HD_EU = 57,   /* 57 to 59 */
    DLNA_PROFILE_MPEG_TS_HD_NA = 60,   /* 60 to 62 */
    DLNA_PROFILE_AVC_TS_MP_SD_AAC_MULT5 = 63,
    DLNA_PROFILE_AVC_TS_MP_SD_MPEG1_L3 = 66,
    DLNA_PROFILE_AVC_TS_MP_SD_AC3 = 69,
    DLNA_PROFILE_AVC_TS_MP_HD_AAC_MULT5 = 72,
    DLNA_PROFILE_AVC_TS_MP_HD_MPEG1_L3 = 75,
    DLNA_PROFILE_AVC_TS_MP_HD_AC3 = 78,
    DLNA_PROFILE_AVC_TS_HP_HD_AAC_MULT5 = 81,
    DLNA_PROFILE_AVC_TS_HP_HD_MPEG1_L3 = 84,
    DLNA_PROFILE_AVC_TS_HP_HD_AC3 = 87,
    DLNA_PROFILE_AVC_TS_HD_50_AC3 = 90,
    DLNA_PROFILE_AVC_TS_HD_60_AC3 = 93,
    DLNA_PROFILE_LAST = 95             /* AVC_TS_HD_60_AC3_ISO */
};

/* The DLNA name of any profile number up to DLNA_PROFILE_LAST ("AVC_TS_MP_
 * HD_AC3_ISO" for 80), "" for 0 and larger numbers; constant.  (The 1.0
 * libupnpav_dlna_format_profile_id_to_string stops at 22.)  Thread-safe. */
UPNPAV_API const char *libupnpav_dlna_profile_name(uint32_t id);

/*
 * The DLNA profile of the content in *info, from the DLNA media format
 * tables, or DLNA_PROFILE_NONE when it fits none: Matroska, HEVC, VP8/9,
 * AV1, FLAC, Vorbis, Opus, AVI, a codec pairing or size beyond every
 * profile.  A DLNA client must not be sent a profile that the content does
 * not meet, so none is better than a near one.
 *
 *  - audio alone: MP3 (32-48 kHz; MP3X below), AAC in MP4 as AAC_ISO_320,
 *    AAC_ISO, AAC_MULT5_ISO, HEAAC_L2_ISO(_320), in ADTS the _ADTS forms;
 *    AC3; no LPCM for PCM in WAV (DLNA's LPCM is bare big-endian samples,
 *    audio/L16, which a WAV file is not);
 *    WMABASE, WMAFULL, WMAPRO (ASF);
 *  - MP4: AVC_MP4_BL_*, AVC_MP4_MP_SD_* (AAC_MULT5, MPEG1_L3, AC3),
 *    AVC_MP4_MP_HD_720p_AAC, _1080i_AAC, AVC_MP4_HP_HD_AAC;
 *    MPEG4_P2_MP4_SP_AAC, _SP_VGA_AAC, _SP_L6_AAC, _ASP_AAC;
 *  - transport streams: MPEG-2 video as MPEG_TS_{SD,HD}_{EU,NA}, H.264 as
 *    AVC_TS_{MP,HP}_{SD,HD}_{AAC_MULT5,MPEG1_L3,AC3} and AVC_TS_HD_50_AC3,
 *    _60_AC3; each in the form of its packets (no suffix, _T, _ISO; an
 *    unknown packet size counts as 188).  EU is 25 or 50 frames a second
 *    (or, the rate unknown, 576 or 288 lines), NA the rest;
 *  - program streams: MPEG-2 video as MPEG_PS_PAL or MPEG_PS_NTSC, MPEG-1
 *    video as MPEG1;
 *  - WMV in ASF: WMVMED_BASE, _FULL, _PRO, WMVHIGH_FULL, _PRO;
 *  - pictures (JPEG, PNG, GIF containers): by width and height, as
 *    libupnpav_get_dlna_params_for_image.
 * client_info (may be NULL): an incompatible Sony client (see
 * libupnpav_is_incompatible_sony_client) gets the _ISO form of every
 * transport stream profile, as the 1.0 name rule gives it MPEG_TS_SD_EU_ISO.
 * A NULL info or an UNKNOWN container gives NONE.  No state; thread-safe.
 */
UPNPAV_API dlna_format_profile_id libupnpav_choose_dlna_profile(const upnpav_media_info *info,
                                                                const char *client_info);

/* The fourth protocolInfo field for any profile number, as a new text in
 * *out (module libupnpav_contenttype; release with slab_cbcontext_free),
 * NULL on no memory.  Like libupnpav_get_resource_string_for_dlna_params,
 * with two differences: the names go up to DLNA_PROFILE_LAST, and a
 * profile of 0 with non-zero flags leaves out only DLNA.ORG_PN
 * ("DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=..."), as DLNA wants for
 * content of no profile.  Profile 0 with flags 0 is "*".  flags 0 picks
 * DLNA_FLAGS_IMAGE for the picture profiles (12 to 22) and
 * DLNA_FLAGS_AUDIO_VIDEO for every other number up to DLNA_PROFILE_LAST.
 * Incompatible Sony clients get no DLNA.ORG_FLAGS.  Thread-safe. */
UPNPAV_API void libupnpav_get_resource_string_for_media_params(const char *client_info,
                                                               uint32_t profile_id, uint32_t ci,
                                                               uint32_t flags, char **out);

/*
 * libupnpav_xml_create_audio_item_tag and libupnpav_xml_create_video_item_tag
 * with what a probe found.  info NULL gives exactly the 1.0 writer's
 * element.  Otherwise, where info's container is known:
 *  - the profile is libupnpav_choose_dlna_profile(info, client_info) (the
 *    audio writer passes no client_info), also in the URL; content of no
 *    profile is announced without DLNA.ORG_PN, with OP, CI and FLAGS kept;
 *    an UNKNOWN container keeps the profile by name;
 *  - the video writer announces a transport stream of 192-byte packets (a
 *    profile without suffix, or _T) as video/vnd.dlna.mpeg-tts, the MIME
 *    type DLNA gives those profiles; every other file keeps its MIME type;
 *  - the res element gets, after size and duration and each only where the
 *    filter asks for it (res@bitrate, res@sampleFrequency,
 *    res@nrAudioChannels, res@bitsPerSample, res@resolution, or "*") and
 *    the value is known: bitrate (info->bitrate / 8: UPnP counts bytes per
 *    second), sampleFrequency, nrAudioChannels, bitsPerSample and, for
 *    the video writer, resolution ("{width}x{height}").
 * Everything else (metadata, album art, ids, messages, NULL results) is the
 * 1.0 writer's.  The record is read, never kept.  Not thread-safe (as the
 * 1.0 writers).
 */
UPNPAV_API char *libupnpav_xml_create_audio_item_tag_with_info(upnp_audio_item *item,
                                                               const upnpav_media_info *info,
                                                               const char *ipaddr,
                                                               const char *port,
                                                               const upnpav_filter_values *filter,
                                                               const char *user_agent,
                                                               int numbered_url, clog2file *log);
UPNPAV_API char *libupnpav_xml_create_video_item_tag_with_info(upnp_video_item *item,
                                                               const upnpav_media_info *info,
                                                               const char *ipaddr,
                                                               const char *port,
                                                               const upnpav_filter_values *filter,
                                                               const char *user_agent,
                                                               const char *client_info,
                                                               int numbered_url, clog2file *log);

#ifdef __cplusplus
}
#endif

#endif /* LIBUPNPAV_H */
