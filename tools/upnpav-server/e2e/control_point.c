/*
 * A control point on GUPnP 1.6 and GUPnP-AV in front of upnpav-server: it
 * finds the server by its UDN, browses the whole tree and checks every object
 * against the served folder, pages a large folder, fetches every res URL
 * with libsoup, and asks the other ContentDirectory and ConnectionManager
 * questions a real client asks.  Run by run-e2e.sh in the clients' namespace.
 *
 *   control_point            the check (E2E_UDN, E2E_MEDIA, E2E_BASE, ...)
 *   control_point --prepare  adds the large folder to E2E_MEDIA (E2E_PREPARE)
 *
 * Every mismatch is printed; exit 0 with a one-line summary when there is
 * none, 1 otherwise, 77 when a client it needs is missing.
 */
#include <libgupnp/gupnp.h>
#include <libgupnp-av/gupnp-av.h>
#include <libsoup/soup.h>
#include <libxml/tree.h>

#include <math.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define CDS_TYPE          "urn:schemas-upnp-org:service:ContentDirectory"
#define CM_TYPE           "urn:schemas-upnp-org:service:ConnectionManager"
#define MANY_FOLDER       "Many"
/* With 7 to a page, 250 objects make 35 full pages and a last one of 5, so a partly filled last
   page is tested too. */
#define MANY_COPIES       250
#define MANY_SOURCE       "Music/Bells.m4a"
#define PAGE_SIZE         7
/* Bounds both the scan of the disk and the walk of the server's tree. The scan ignores what lies
   deeper, while the walk reports it. */
#define MAX_DEPTH         16
#define MAX_PAGES         1000
#define DISCOVERY_SECONDS 15
#define CALL_SECONDS      10
/* An alarm over the whole run, on top of the time limits for discovery and for single calls. */
#define WHOLE_RUN_SECONDS 150

typedef enum { KIND_FOLDER, KIND_AUDIO, KIND_VIDEO, KIND_PHOTO, KIND_PLAYLIST } Kind;

/* Indexed by Kind, so a new kind needs its entry here before check_object compares classes. */
static const char *const kind_class[] = {
        [KIND_FOLDER] = "object.container.storageFolder", [KIND_AUDIO] = "object.item.audioItem.musicTrack",
        [KIND_VIDEO] = "object.item.videoItem",           [KIND_PHOTO] = "object.item.imageItem.photo",
        [KIND_PLAYLIST] = "object.item.playlistItem",
};

/* What the server should list for one file or folder under E2E_MEDIA. */
typedef struct {
    /* Also the key in Check.expected, which borrows this string rather than copying it. It must
       not be freed or changed while the table holds the entry. */
    char *id; /* "0/" and the path below the folder */
    char *path;
    Kind kind;
    char *title;
    goffset size;
    /* -1 where ffprobe gave no duration or was not asked. */
    double duration; /* ffprobe's, audio and video only */
    /* ffprobe's too: the file's bitrate, the first audio stream's rate and
     * channels, a video's size (0: none) */
    glong bitrate, sample_rate, channels, width, height;
    guint children;  /* folders: listable entries inside */
    /* Raised by check_object. Above 1 means the object was listed twice, and 0 at the end means it
       was never listed. */
    guint seen;
} Expected;

/* The state of one run, passed to nearly every function. main fills in the expected tree and the
   connections, check_capabilities adds the values that later checks compare with, and the counters
   feed the summary and the exit code. */
typedef struct {
    GUPnPServiceProxy *cds;
    GHashTable *expected; /* id -> Expected */
    SoupSession *http;
    /* Given without a trailing slash: check_resource wants the slash to be the next character of a
       res URL, so that a base ending in port 80 does not match port 8080. */
    const char *base;
    /* The largest page expected from the server. browse_all reports pages that hold fewer objects
       than this while more remain. */
    guint max_count;
    /* Stays NULL when GetProtocolInfo gave no usable answer; the res check against the list is
       then left out. */
    GString *source_protocols; /* ConnectionManager's Source, with commas around */
    guint system_update_id;
    guint objects, fetched, ranges, pages;
    guint failures;
} Check;

/* The attribute belongs on a declaration, and it makes the compiler check each call's arguments
   against its format. */
static void fail(Check *c, const char *format, ...) G_GNUC_PRINTF(2, 3);
/* Reports and counts but does not stop anything, so one run shows many mismatches. Callers decide
   themselves whether they can go on; a nonzero count makes main return 1. */
static void fail(Check *c, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("MISMATCH: ", stdout);
    vprintf(format, args);
    fputc('\n', stdout);
    va_end(args);
    c->failures++;
}

/* Runs as a signal handler, where stdio and exit are not allowed. Hence a message fixed at compile
   time, a bare write without the terminating null, and _exit. */
static void give_up(int signal_number) {
    static const char message[] = "control point: no end after " G_STRINGIFY(WHOLE_RUN_SECONDS) " s, giving up\n";
    (void)signal_number;
    if (write(STDERR_FILENO, message, sizeof message - 1) < 0) _exit(1);
    _exit(1);
}

/* For settings the run cannot do without: an empty value counts as unset and ends the program. The
   string belongs to the environment and must not be freed. */
static const char *env(const char *name) {
    const char *value = g_getenv(name);
    if (value == NULL || *value == '\0') {
        fprintf(stderr, "control point: %s is not set (run it through run-e2e.sh)\n", name);
        exit(1);
    }
    return value;
}

/* ------------------------------------------------------------ the folder */

static gboolean kind_of_file(const char *name, Kind *kind) {
    static const struct {
        const char *extension;
        Kind kind;
    } table[] = {
            {".mp3", KIND_AUDIO}, {".m4a", KIND_AUDIO}, {".flac", KIND_AUDIO},
            {".mp4", KIND_VIDEO}, {".ts", KIND_VIDEO},  {".jpg", KIND_PHOTO},
            {".png", KIND_PHOTO}, {".gif", KIND_PHOTO}, {".m3u", KIND_PLAYLIST},
    };
    /* Only the last extension counts and case does not matter, so "a.b.MP3" is audio. On FALSE
       *kind is left as it was. */
    const char *dot = strrchr(name, '.');
    if (dot == NULL) return FALSE;
    for (size_t i = 0; i < G_N_ELEMENTS(table); i++) {
        if (g_ascii_strcasecmp(dot, table[i].extension) == 0) {
            *kind = table[i].kind;
            return TRUE;
        }
    }
    return FALSE;
}

/* Title and duration as ffprobe reads them; copies of one file are probed
 * once (keyed by their content). */
static void probe(GHashTable *cache, const char *path, char **title, double *duration, Expected *e) {
    char *contents = NULL;
    gsize length = 0;
    *title = NULL;
    *duration = -1;
    /* A file that cannot be read keeps no title and a duration of -1; scan_folder then falls back
       to the file name. */
    if (!g_file_get_contents(path, &contents, &length, NULL)) return;
    /* The 250 copies that prepare_many makes have the same bytes and so the same key, and ffprobe
       runs once for all of them. */
    char *key = g_compute_checksum_for_data(G_CHECKSUM_SHA256, (const guchar *)contents, length);
    g_free(contents);
    char *out = g_hash_table_lookup(cache, key);
    if (out == NULL) {
        /* The output format gives bare key=value lines without section headers, which is what the
           prefix tests below rely on. The timeout command ends an ffprobe that hangs for 10
           seconds. */
        const char *argv[] = {"timeout",
                              "10",
                              "ffprobe",
                              "-v",
                              "error",
                              "-show_entries",
                              "format=duration,bit_rate:format_tags=title:stream=sample_rate,channels,width,height",
                              "-of",
                              "default=nw=1",
                              path,
                              NULL};
        if (!g_spawn_sync(NULL, (char **)argv, NULL, G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, &out,
                          NULL, NULL, NULL))
            out = g_strdup("");
        /* The table takes over the output and keeps it valid for the parsing below. An empty text
           is stored after a failed start as well, so the same content is not tried again. */
        g_hash_table_insert(cache, g_strdup(key), out);
    }
    g_free(key);
    char **lines = g_strsplit(out, "\n", -1);
    for (char **line = lines; *line != NULL; line++) {
        if (g_str_has_prefix(*line, "duration=")) *duration = g_ascii_strtod(*line + 9, NULL);
        /* The tag's prefix is 10 characters long. An empty tag leaves the title NULL, as if there
           were none. */
        if (g_str_has_prefix(*line, "TAG:title=") && (*line)[10] != '\0') *title = g_strdup(*line + 10);
        const struct {
            const char *key;
            glong *value;
        } numbers[] = {{"bit_rate=", &e->bitrate}, {"sample_rate=", &e->sample_rate}, {"channels=", &e->channels},
                       {"width=", &e->width},      {"height=", &e->height}};
        /* The first nonzero value wins: after "channels=2" a later "channels=6" from another
           stream is ignored. Text that is not a number reads as 0 and leaves room for a later
           line. */
        for (size_t i = 0; i < G_N_ELEMENTS(numbers); i++)
            if (g_str_has_prefix(*line, numbers[i].key) && *numbers[i].value == 0)
                *numbers[i].value = atol(*line + strlen(numbers[i].key));
    }
    g_strfreev(lines);
}

/* Every listable entry below DIR: folders, and files of a media kind; hidden
 * names and symbolic links are not served.  Returns the count of DIR's own. */
static guint scan_folder(Check *c, GHashTable *probes, const char *dir, const char *id, int depth) {
    /* Counts only the entries directly in this folder. Those further down go into c->expected
       through the recursion, and their counts into their own folder's entry. */
    guint count = 0;
    GDir *handle = g_dir_open(dir, 0, NULL);
    /* A folder that cannot be opened, or lies too deep, is taken as empty. */
    if (handle == NULL || depth > MAX_DEPTH) {
        if (handle != NULL) g_dir_close(handle);
        return 0;
    }
    const char *name;
    while ((name = g_dir_read_name(handle)) != NULL) {
        struct stat st;
        char *path = g_build_filename(dir, name, NULL);
        Kind kind = KIND_FOLDER;
        /* lstat looks at the link itself, where stat would follow it. kind_of_file runs only for
           regular files and sets kind as it tests, so a directory keeps KIND_FOLDER. */
        if (name[0] == '.' || lstat(path, &st) != 0 || S_ISLNK(st.st_mode) ||
            (!S_ISDIR(st.st_mode) && !(S_ISREG(st.st_mode) && kind_of_file(name, &kind)))) {
            g_free(path);
            continue;
        }
        Expected *e = g_new0(Expected, 1);
        /* The raw file name is appended: "0" and "Music" give "0/Music". Ids from the server are
           compared in this form after XML parsing, so nothing is escaped here. */
        e->id = g_strconcat(id, "/", name, NULL);
        /* The entry owns path from here on; only the skipped names above free it themselves. */
        e->path = path;
        e->kind = kind;
        e->size = st.st_size;
        e->duration = -1;
        if (kind == KIND_FOLDER) {
            e->children = scan_folder(c, probes, path, e->id, depth + 1);
        } else if (kind == KIND_AUDIO || kind == KIND_VIDEO) {
            probe(probes, path, &e->title, &e->duration, e);
        }
        /* Without a title tag, and for other kinds, the file name is the title. */
        if (e->title == NULL) e->title = g_strdup(name);
        /* The key is the entry's own id, which is why the table has no function to free keys. */
        g_hash_table_insert(c->expected, e->id, e);
        count++;
    }
    g_dir_close(handle);
    return count;
}

/* Runs when the table drops an entry. It frees the id, which is the table's key too, so the table
   must not be given a key destructor as well. */
static void free_expected(gpointer data) {
    Expected *e = data;
    g_free(e->id);
    g_free(e->path);
    g_free(e->title);
    g_free(e);
}

/* Fills the Many folder for check_paging with copies of one file. Returns 0, or 1 as soon as the
   source, the folder or a copy fails; main passes that on as the exit code. */
static int prepare_many(void) {
    const char *media = env("E2E_MEDIA");
    char *source = g_build_filename(media, MANY_SOURCE, NULL);
    char *folder = g_build_filename(media, MANY_FOLDER, NULL);
    char *contents = NULL;
    gsize length = 0;
    int rc = 0;
    if (!g_file_get_contents(source, &contents, &length, NULL) || g_mkdir_with_parents(folder, 0755) != 0) {
        fprintf(stderr, "control point: cannot copy %s into %s\n", source, folder);
        rc = 1;
    }
    /* Padded to three digits, the names run from "Bells 001.m4a" to "Bells 250.m4a", so they sort
       by name as they do by number. The test of rc ends the loop after a failed copy. */
    for (int i = 1; rc == 0 && i <= MANY_COPIES; i++) {
        char *name = g_strdup_printf("%s/Bells %03d.m4a", folder, i);
        if (!g_file_set_contents(name, contents, (gssize)length, NULL)) rc = 1;
        g_free(name);
    }
    g_free(contents);
    g_free(source);
    g_free(folder);
    return rc;
}

/* ------------------------------------------------------------ SOAP calls */

/* Sends ACTION and returns it for its results, or NULL (reported, and the
 * action freed) when the call failed. */
static GUPnPServiceProxyAction *call(Check *c, GUPnPServiceProxy *proxy, const char *what,
                                     GUPnPServiceProxyAction *action) {
    GError *error = NULL;
    /* Blocks until the call is over, so the checks run in plain sequence and need no main loop
       after discovery. On success the same action comes back, and the caller must unref it after
       reading its results. */
    if (gupnp_service_proxy_call_action(proxy, action, NULL, &error) == NULL) {
        fail(c, "%s: %s", what, error ? error->message : "no answer");
        g_clear_error(&error);
        gupnp_service_proxy_action_unref(action);
        return NULL;
    }
    return action;
}

/* Filled by browse. The array is there even after a failure and the caller has to release it; the
   numbers may be used only when browse returned TRUE. */
typedef struct {
    GPtrArray *objects; /* GUPnPDIDLLiteObject */
    guint returned, total, update_id;
} Page;

static void on_object(GUPnPDIDLLiteParser *parser, GUPnPDIDLLiteObject *object, gpointer data) {
    (void)parser;
    /* The parser keeps its own reference only for a while, so the array takes another one. Its
       free function, set in browse, gives that back. */
    g_ptr_array_add(data, g_object_ref(object));
}

/* One Browse with its answer parsed. TRUE means the call worked, the DIDL-Lite was readable and
   NumberReturned matched the objects found; whatever else happened has been reported already. */
static gboolean browse(Check *c, const char *id, const char *flag, guint start, guint count, Page *page) {
    char *what = g_strdup_printf("Browse %s %s from %u count %u", id, flag, start, count);
    GUPnPServiceProxyAction *action =
            call(c, c->cds, what,
                 gupnp_service_proxy_action_new("Browse", "ObjectID", G_TYPE_STRING, id, "BrowseFlag", G_TYPE_STRING,
                                                flag, "Filter", G_TYPE_STRING, "*", "StartingIndex", G_TYPE_UINT, start,
                                                "RequestedCount", G_TYPE_UINT, count, "SortCriteria", G_TYPE_STRING, "",
                                                NULL));
    gboolean ok = FALSE;
    char *result = NULL;
    GError *error = NULL;
    /* Made before anything can fail, so callers may release it whatever the result. */
    page->objects = g_ptr_array_new_with_free_func(g_object_unref);
    if (action != NULL) {
        if (!gupnp_service_proxy_action_get_result(action, &error, "Result", G_TYPE_STRING, &result, "NumberReturned",
                                                   G_TYPE_UINT, &page->returned, "TotalMatches", G_TYPE_UINT,
                                                   &page->total, "UpdateID", G_TYPE_UINT, &page->update_id, NULL)) {
            fail(c, "%s: the answer: %s", what, error->message);
        } else {
            GUPnPDIDLLiteParser *parser = gupnp_didl_lite_parser_new();
            /* The handler runs during the parse call below, so the array is complete when that
               returns. */
            g_signal_connect(parser, "object-available", G_CALLBACK(on_object), page->objects);
            /* GUPnP-AV calls an empty DIDL-Lite an error; for no objects it is the answer. */
            if (!gupnp_didl_lite_parser_parse_didl(parser, result, &error) &&
                !(page->returned == 0 && g_error_matches(error, G_MARKUP_ERROR, G_MARKUP_ERROR_EMPTY))) {
                fail(c, "%s: the DIDL-Lite parser refuses the Result (%s %d: %s): %s", what,
                     g_quark_to_string(error->domain), error->code, error->message, result);
            } else if (page->returned != page->objects->len) {
                fail(c, "%s: NumberReturned %u, but the Result holds %u objects", what, page->returned,
                     page->objects->len);
            } else {
                ok = TRUE;
            }
            g_object_unref(parser);
        }
        /* Also drops the error of an empty DIDL-Lite, which was accepted above. */
        g_clear_error(&error);
        g_free(result);
        gupnp_service_proxy_action_unref(action);
    }
    g_free(what);
    return ok;
}

/* All children of ID, COUNT at a time (0: as many as the server gives).
 * Every page must be full up to the server's cap, with the same TotalMatches
 * and UpdateID.  Returns NULL (reported) when a page failed. */
static GPtrArray *browse_all(Check *c, const char *id, guint count) {
    GPtrArray *all = g_ptr_array_new_with_free_func(g_object_unref);
    /* What a full page holds. With a server cap of 500, asking for 7 gives 7, while asking for
       1000 or for 0 gives 500. */
    guint cap = count != 0 && count < c->max_count ? count : c->max_count;
    guint start = 0, total = 0, update_id = 0;
    for (guint n = 0; n < MAX_PAGES; n++) {
        Page page;
        if (!browse(c, id, "BrowseDirectChildren", start, count, &page)) {
            g_ptr_array_unref(page.objects);
            g_ptr_array_unref(all);
            return NULL;
        }
        c->pages++;
        /* The first page sets the total and the UpdateID that all later pages must repeat. */
        if (n == 0) {
            total = page.total;
            update_id = page.update_id;
        }
        if (n == 0 && update_id > c->system_update_id)
            fail(c, "Browse %s: UpdateID %u, above the SystemUpdateID %u", id, update_id, c->system_update_id);
        /* The last page may be shorter: with 250 in total and 245 already read, 5 are expected.
           The comparison keeps the unsigned subtraction from wrapping when start is past the
           total. */
        guint wanted = MIN(cap, total > start ? total - start : 0);
        if (page.total != total || page.update_id != update_id || page.returned != wanted)
            fail(c, "Browse %s from %u count %u: NumberReturned %u TotalMatches %u UpdateID %u, expected %u, %u, %u",
                 id, start, count, page.returned, page.total, page.update_id, wanted, total, update_id);
        /* Takes a reference for the combined list, since the page's array is released next. */
        for (guint i = 0; i < page.objects->len; i++) g_ptr_array_add(all, g_object_ref(page.objects->pdata[i]));
        g_ptr_array_unref(page.objects);
        /* Goes on by what really came, not by what was expected, so a short page is reported once
           and skips no objects. */
        start += page.returned;
        /* An empty page ends the loop too; otherwise the same request would be repeated up to
           MAX_PAGES times. */
        if (start >= total || page.returned == 0) return all;
    }
    fail(c, "Browse %s: no end after %d pages", id, MAX_PAGES);
    return all;
}

/* ------------------------------------------------------------ HTTP */

static GBytes *read_file_part(const char *path, goffset offset, gsize length) {
    GBytes *bytes = NULL;
    FILE *file = fopen(path, "rb");
    if (file == NULL) return NULL;
    /* At least one byte, because g_malloc gives NULL for a length of 0. A read that comes up short
       returns NULL rather than a part. */
    char *buffer = g_malloc(length ? length : 1);
    if (fseeko(file, offset, SEEK_SET) == 0 && fread(buffer, 1, length, file) == length)
        bytes = g_bytes_new_take(buffer, length);
    else
        g_free(buffer);
    fclose(file);
    return bytes;
}

/* A file that could not be read counts as different. Extra bytes after the wanted ones are
   accepted, so callers compare the length separately. */
static gboolean same_start(GBytes *got, GBytes *want) {
    return want != NULL && g_bytes_get_size(got) >= g_bytes_get_size(want) &&
           memcmp(g_bytes_get_data(got, NULL), g_bytes_get_data(want, NULL), g_bytes_get_size(want)) == 0;
}

/* GET URI (a byte range when FIRST >= 0) and check the answer's headers
 * against the res element's protocolInfo.  Returns the body, or NULL. */
static GBytes *fetch(Check *c, const char *uri, goffset first, goffset last, GUPnPProtocolInfo *info,
                     const char *features, SoupMessageHeaders **headers) {
    SoupMessage *message = soup_message_new("GET", uri);
    if (message == NULL) {
        fail(c, "%s: not a URL libsoup takes", uri);
        return NULL;
    }
    SoupMessageHeaders *request = soup_message_get_request_headers(message);
    /* Asks a DLNA server to send contentFeatures.dlna.org with the answer, which is compared
       further down. */
    soup_message_headers_append(request, "getcontentFeatures.dlna.org", "1");
    /* Both ends are inclusive, as in the HTTP Range header. */
    if (first >= 0) soup_message_headers_set_range(request, first, last);
    GError *error = NULL;
    GBytes *body = soup_session_send_and_read(c->http, message, NULL, &error);
    guint status = soup_message_get_status(message);
    /* A range must be answered with 206. A server that ignores the range and sends the whole file
       with 200 is a mismatch. */
    guint wanted = first >= 0 ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK;
    if (body == NULL || status != wanted) {
        fail(c, "GET %s%s: %s %u, expected %u", uri, first >= 0 ? " (a range)" : "", error ? error->message : "status",
             status, wanted);
        g_clear_error(&error);
        if (body != NULL) g_bytes_unref(body);
        g_object_unref(message);
        return NULL;
    }
    /* Only whole downloads are counted here; check_resource counts the ranges. */
    if (first < 0) c->fetched++;
    SoupMessageHeaders *h = soup_message_get_response_headers(message);
    const char *type = soup_message_headers_get_content_type(h, NULL);
    if (g_strcmp0(type, gupnp_protocol_info_get_mime_type(info)) != 0)
        fail(c, "GET %s: Content-Type %s, the protocolInfo says %s", uri, type ? type : "(none)",
             gupnp_protocol_info_get_mime_type(info));
    /* The length has to be declared, so a chunked answer fails even when its body is right. */
    if (soup_message_headers_get_encoding(h) != SOUP_ENCODING_CONTENT_LENGTH ||
        soup_message_headers_get_content_length(h) != (goffset)g_bytes_get_size(body))
        fail(c, "GET %s: Content-Length %s, the body has %zu bytes", uri,
             soup_message_headers_get_one(h, "Content-Length") ? soup_message_headers_get_one(h, "Content-Length")
                                                               : "(none)",
             g_bytes_get_size(body));
    const char *got_features = soup_message_headers_get_one(h, "contentFeatures.dlna.org");
    if (g_strcmp0(got_features, features) != 0)
        fail(c, "GET %s: contentFeatures.dlna.org %s, the protocolInfo's 4th field %s", uri,
             got_features ? got_features : "(none)", features);
    *headers = soup_message_headers_ref(h);
    /* The headers outlive the message through the reference just taken, which the caller must
       drop. When NULL is returned *headers has not been touched. */
    g_object_unref(message);
    return body;
}

/* One res: the whole answer, and for the file itself (it has a size) its
 * bytes and a range out of its middle. */
static void check_resource(Check *c, const Expected *e, GUPnPDIDLLiteResource *res) {
    const char *uri = gupnp_didl_lite_resource_get_uri(res);
    GUPnPProtocolInfo *info = gupnp_didl_lite_resource_get_protocol_info(res);
    /* Read as raw text because the fourth field must equal the HTTP header character for
       character. */
    char *raw = (char *)xmlGetProp(gupnp_didl_lite_resource_get_xml_node(res), (const xmlChar *)"protocolInfo");
    /* At most four parts, so a colon in the last field stays there. "http-get:*:audio/mpeg:*"
       gives "http-get", "*", "audio/mpeg" and "*". */
    char **fields = raw ? g_strsplit(raw, ":", 4) : NULL;
    goffset size = gupnp_didl_lite_resource_get_size64(res);
    if (uri == NULL || info == NULL || fields == NULL || g_strv_length(fields) != 4) {
        fail(c, "%s: a res without URL or with the protocolInfo %s", e->id, raw ? raw : "(none)");
        goto out;
    }
    /* A client on the link can only use URLs on the server's address there. */
    if (!g_str_has_prefix(uri, c->base) || uri[strlen(c->base)] != '/')
        fail(c, "%s: res %s is not on %s", e->id, uri, c->base);
    /* The leading comma ties the search to the start of a list entry: ",http-get:*:image/jpeg:"
       cannot match in the middle of another one. The fourth field is left out of the comparison. */
    char *listed = g_strdup_printf(",%s:%s:%s:", fields[0], fields[1], fields[2]);
    if (c->source_protocols != NULL && strstr(c->source_protocols->str, listed) == NULL)
        fail(c, "%s: GetProtocolInfo's Source has nothing for %s*", e->id, listed + 1);
    g_free(listed);

    SoupMessageHeaders *headers = NULL;
    GBytes *body = fetch(c, uri, -1, -1, info, fields[3], &headers);
    if (body == NULL) goto out;
    gsize length = g_bytes_get_size(body);
    /* A negative size means that the res element gives none. */
    if (size < 0) {
        /* A scaled copy: no size to compare, but it must be a JPEG or PNG. */
        const guchar *b = g_bytes_get_data(body, NULL);
        /* The length is tested first so that the signature bytes can be read. A JPEG starts with
           FF D8, a PNG with 89 and the letters PNG. */
        if (length < 4 || !((b[0] == 0xff && b[1] == 0xd8) || memcmp(b, "\x89PNG", 4) == 0))
            fail(c, "GET %s: %zu bytes, not a picture", uri, length);
    } else {
        /* Only the first 64 KiB are compared byte by byte; for the rest the total length has to
           do. */
        GBytes *head = read_file_part(e->path, 0, MIN((gsize)e->size, 65536));
        if (size != e->size)
            fail(c, "%s: res size %" G_GOFFSET_FORMAT ", the file has %" G_GOFFSET_FORMAT, e->id, size, e->size);
        if ((goffset)length != e->size || !same_start(body, head))
            fail(c, "GET %s: %zu bytes, not the file's %" G_GOFFSET_FORMAT, uri, length, e->size);
        if (head != NULL) g_bytes_unref(head);
        /* An empty file has no byte that a range could ask for. */
        if (e->size > 0) {
            /* Up to 100 bytes from a third of the way in. A file of 1000 bytes gives 333 to 432;
               one of 10 bytes gives 3 to 9, cut off at its end. */
            goffset first = e->size / 3, last = MIN(first + 99, e->size - 1);
            SoupMessageHeaders *h = NULL;
            GBytes *part = fetch(c, uri, first, last, info, fields[3], &h);
            GBytes *want = read_file_part(e->path, first, (gsize)(last - first + 1));
            if (part != NULL) {
                goffset got_first = -1, got_last = -1, got_total = -1;
                c->ranges++;
                /* For that file of 1000 bytes the header must read "bytes 333-432/1000", with the
                   size of the whole file and not of the part. */
                if (!soup_message_headers_get_content_range(h, &got_first, &got_last, &got_total) ||
                    got_first != first || got_last != last || got_total != e->size)
                    fail(c, "GET %s bytes=%" G_GOFFSET_FORMAT "-%" G_GOFFSET_FORMAT ": Content-Range %s", uri, first,
                         last, soup_message_headers_get_one(h, "Content-Range") ?: "(none)");
                /* With the lengths equal, comparing the start compares the whole part. */
                if (g_bytes_get_size(part) != (gsize)(last - first + 1) || !same_start(part, want))
                    fail(c, "GET %s bytes=%" G_GOFFSET_FORMAT "-%" G_GOFFSET_FORMAT ": not the file's bytes", uri,
                         first, last);
                g_bytes_unref(part);
                soup_message_headers_unref(h);
            }
            if (want != NULL) g_bytes_unref(want);
        }
    }
    g_bytes_unref(body);
    soup_message_headers_unref(headers);
out:
    /* Both calls accept NULL, which the early exit needs when the protocolInfo is missing. */
    g_strfreev(fields);
    xmlFree(raw);
}

/* ------------------------------------------------------------ the tree */

/* The double-escaping trap: once the Result is parsed, no text or attribute
 * may still hold an entity. */
static void check_text(Check *c, const char *id, const xmlChar *where, const xmlChar *text) {
    /* A title "Tom & Jerry" escaped twice still reads "Tom &amp; Jerry" after parsing, while a
       bare ampersand is fine. The served names and tags must therefore not contain such sequences
       themselves. */
    static const char *const entities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#"};
    for (size_t k = 0; text != NULL && k < G_N_ELEMENTS(entities); k++)
        if (strstr((const char *)text, entities[k]) != NULL)
            fail(c, "%s: %s carries \"%s\" once parsed: %s", id, (const char *)where, entities[k], (const char *)text);
}

/* Visits the object's whole XML subtree. Text is reported under the name of the element around it,
   an attribute under its own name. */
static void check_escaping(Check *c, const char *id, xmlNode *node) {
    if (node->type == XML_TEXT_NODE && node->parent != NULL) check_text(c, id, node->parent->name, node->content);
    if (node->type != XML_ELEMENT_NODE) return;
    for (xmlAttr *a = node->properties; a != NULL; a = a->next) {
        /* Gives a newly allocated copy, or NULL for an empty attribute, which check_text lets
           pass. */
        xmlChar *value = xmlNodeListGetString(node->doc, a->children, 1);
        check_text(c, id, a->name, value);
        xmlFree(value);
    }
    for (xmlNode *child = node->children; child != NULL; child = child->next) check_escaping(c, id, child);
}

/* Declared early because check_object and walk call each other, one level of folders at a time. */
static guint walk(Check *c, const char *id, int depth);

/* Holds one listed object against the disk: its parent, title and class, then its own metadata,
   then either its children or its res elements. An object without an id or without an expected
   entry is reported and not followed further. */
static void check_object(Check *c, GUPnPDIDLLiteObject *object, const char *parent_id, int depth) {
    const char *id = gupnp_didl_lite_object_get_id(object);
    const char *title = gupnp_didl_lite_object_get_title(object);
    const char *class = gupnp_didl_lite_object_get_upnp_class(object);
    c->objects++;
    if (id == NULL) {
        fail(c, "a child of %s has no id (title %s)", parent_id, title ? title : "(none)");
        return;
    }
    xmlNode *node = gupnp_didl_lite_object_get_xml_node(object);
    check_escaping(c, id, node);
    if (g_strcmp0(gupnp_didl_lite_object_get_parent_id(object), parent_id) != 0)
        fail(c, "%s: parentID %s, listed under %s", id, gupnp_didl_lite_object_get_parent_id(object), parent_id);
    Expected *e = g_hash_table_lookup(c->expected, id);
    if (e == NULL) {
        fail(c, "%s (%s, %s): no such file or folder to serve", id, title ? title : "(no title)", class);
        return;
    }
    /* Returning on the second sighting also keeps a folder that turns up again from being walked
       again, so a loop in the server's tree cannot run on. */
    if (++e->seen > 1) {
        fail(c, "%s: listed %u times", id, e->seen);
        return;
    }
    if (g_strcmp0(title, e->title) != 0) fail(c, "%s: title \"%s\", expected \"%s\"", id, title, e->title);
    if (g_strcmp0(class, kind_class[e->kind]) != 0)
        fail(c, "%s: class %s, expected %s", id, class, kind_class[e->kind]);

    /* The id goes back through GUPnP's escaping: the server must find it. */
    Page meta;
    if (browse(c, id, "BrowseMetadata", 0, 0, &meta)) {
        /* Borrowed from meta.objects, so it is valid only until that array is released below. */
        GUPnPDIDLLiteObject *again = meta.objects->len == 1 ? meta.objects->pdata[0] : NULL;
        if (again == NULL || g_strcmp0(gupnp_didl_lite_object_get_id(again), id) != 0 ||
            g_strcmp0(gupnp_didl_lite_object_get_title(again), title) != 0 || meta.total != 1)
            fail(c, "%s: BrowseMetadata answers %u objects (TotalMatches %u), not this one", id, meta.objects->len,
                 meta.total);
        /* A folder has its own UpdateID; an item answers with the system's. */
        if (GUPNP_IS_DIDL_LITE_CONTAINER(object) ? meta.update_id > c->system_update_id
                                                 : meta.update_id != c->system_update_id)
            fail(c, "%s: BrowseMetadata has UpdateID %u, the SystemUpdateID is %u", id, meta.update_id,
                 c->system_update_id);
    }
    g_ptr_array_unref(meta.objects);

    if (GUPNP_IS_DIDL_LITE_CONTAINER(object)) {
        gint declared = gupnp_didl_lite_container_get_child_count(GUPNP_DIDL_LITE_CONTAINER(object));
        /* The recursion lists the children through the server, so childCount is checked against
           what a client really gets. A negative count, meaning none was given, is a mismatch too. */
        guint seen = walk(c, id, depth + 1);
        if (declared < 0 || (guint)declared != seen)
            fail(c, "%s: childCount %d, %u children listed", id, declared, seen);
        return;
    }
    GList *resources = gupnp_didl_lite_object_get_resources(object);
    if (resources == NULL && e->kind != KIND_PLAYLIST) fail(c, "%s: no res", id);
    /* Items may also offer scaled copies, which carry no size. At least one res must have a size
       and so stand for the file itself. */
    gboolean file_res = FALSE;
    for (GList *r = resources; r != NULL; r = r->next) {
        GUPnPDIDLLiteResource *res = r->data;
        if (gupnp_didl_lite_resource_get_size64(res) >= 0) file_res = TRUE;
        /* Only the first res is compared with ffprobe's values. */
        if (r == resources && (e->kind == KIND_AUDIO || e->kind == KIND_VIDEO)) {
            /* The server writes whole seconds. */
            glong duration = gupnp_didl_lite_resource_get_duration(res);
            /* One second of slack covers the rounding to whole seconds: 12 against 12.9 passes, 11
               against 12.9 does not. */
            if (duration < 0 || fabs((double)duration - e->duration) > 1.0)
                fail(c, "%s: duration %ld s, ffprobe says %.3f s", id, duration, e->duration);
            /* The stream attributes as GUPnP reads them (bitrate in bytes
             * a second), against ffprobe's reading. */
            struct {
                const char *what;
                glong got, want;
            } attrs[] = {
                {"bitrate", gupnp_didl_lite_resource_get_bitrate(res), e->bitrate / 8},
                {"sampleFrequency", gupnp_didl_lite_resource_get_sample_freq(res), e->sample_rate},
                {"nrAudioChannels", gupnp_didl_lite_resource_get_audio_channels(res), e->channels},
                {"resolution width", gupnp_didl_lite_resource_get_width(res), e->width},
                {"resolution height", gupnp_didl_lite_resource_get_height(res), e->height},
            };
            /* An audio file's cover is a picture stream ffprobe sizes. */
            for (size_t i = 0; i < (e->kind == KIND_VIDEO ? G_N_ELEMENTS(attrs) : 3); i++) {
                /* Zero from ffprobe means the value was not found, and then the server must not
                   give one either. */
                glong want = attrs[i].want == 0 ? -1 : attrs[i].want; /* GUPnP's -1: not given */
                /* A track's duration is TagLib's, not ffprobe's: its
                 * bitrate agrees within 1 %. */
                glong slack = i == 0 ? want / 100 : 0;
                /* For 256000 bits a second the wanted bitrate is 32000 bytes and the slack 320, so
                   31680 to 32320 passes. The other attributes must match exactly. */
                if (attrs[i].got < want - slack || attrs[i].got > want + slack)
                    fail(c, "%s: res %s %ld, ffprobe says %ld", id, attrs[i].what, attrs[i].got, want);
            }
        }
        /* Every res is downloaded, not just the first. */
        check_resource(c, e, res);
    }
    if (resources != NULL && !file_res) fail(c, "%s: no res with the file's size", id);
    g_list_free_full(resources, g_object_unref);
}

/* Checks every child of ID, and below; returns how many children it has. */
static guint walk(Check *c, const char *id, int depth) {
    /* Stops a tree that keeps nesting under new ids, which the count of sightings in check_object
       cannot catch. */
    if (depth > MAX_DEPTH) {
        fail(c, "%s: deeper than %d folders", id, MAX_DEPTH);
        return 0;
    }
    GPtrArray *children = browse_all(c, id, 0);
    /* The failure has been reported by browse already. The caller sees 0 children, so a mismatch
       in the folder's count may follow it. */
    if (children == NULL) return 0;
    for (guint i = 0; i < children->len; i++) check_object(c, children->pdata[i], id, depth);
    guint count = children->len;
    g_ptr_array_unref(children);
    return count;
}

/* The large folder, an odd count at a time and more than the server's cap
 * at a time: the same objects in the same order as one whole Browse, none
 * twice. */
static void check_paging(Check *c) {
    /* Pages of 7 test many small steps. A count of 1000 tests that the server's cap applies when a
       client asks for more, as long as that cap is lower. */
    static const guint counts[] = {PAGE_SIZE, 1000};
    const char *id = "0/" MANY_FOLDER;
    GPtrArray *whole = browse_all(c, id, 0);
    if (whole == NULL) return;
    if (whole->len != MANY_COPIES) fail(c, "%s: %u children, expected %d", id, whole->len, MANY_COPIES);
    for (size_t k = 0; k < G_N_ELEMENTS(counts); k++) {
        GPtrArray *paged = browse_all(c, id, counts[k]);
        if (paged == NULL) continue;
        /* Borrows the ids from the paged objects, so it has to be released before they are. */
        GHashTable *seen = g_hash_table_new(g_str_hash, g_str_equal);
        /* Runs to the longer of the two lists, with "(none)" standing in for what the shorter one
           lacks, so both missing and extra objects show up. */
        for (guint i = 0; i < MAX(whole->len, paged->len); i++) {
            const char *a = i < whole->len ? gupnp_didl_lite_object_get_id(whole->pdata[i]) : "(none)";
            const char *b = i < paged->len ? gupnp_didl_lite_object_get_id(paged->pdata[i]) : "(none)";
            if (g_strcmp0(a, b) != 0)
                fail(c, "%s: child %u is %s paged by %u, %s in one Browse", id, i, b, counts[k], a);
            /* Adding returns FALSE when the id is there already. */
            if (i < paged->len && !g_hash_table_add(seen, (gpointer)b))
                fail(c, "%s: %s comes twice paged by %u", id, b, counts[k]);
        }
        g_hash_table_unref(seen);
        g_ptr_array_unref(paged);
    }
    /* Past the end: nothing, and no fault. */
    Page past;
    /* With 250 children this starts at index 250, one after the last. The page must be empty and
       TotalMatches still 250. */
    if (browse(c, id, "BrowseDirectChildren", whole->len, PAGE_SIZE, &past) &&
        (past.returned != 0 || past.total != whole->len))
        fail(c, "%s: %u objects (TotalMatches %u) from StartingIndex %u, past the end", id, past.returned, past.total,
             whole->len);
    g_ptr_array_unref(past.objects);
    g_ptr_array_unref(whole);
}

/* ------------------------------------------------------------ the rest */

static char *get_string(Check *c, GUPnPServiceProxy *proxy, const char *action_name, const char *out_name) {
    /* For actions without arguments that give back one string. The caller frees the result; NULL
       means the failure has been reported. */
    GUPnPServiceProxyAction *action = call(c, proxy, action_name, gupnp_service_proxy_action_new(action_name, NULL));
    char *value = NULL;
    GError *error = NULL;
    if (action == NULL) return NULL;
    if (!gupnp_service_proxy_action_get_result(action, &error, out_name, G_TYPE_STRING, &value, NULL)) {
        fail(c, "%s: %s", action_name, error->message);
        g_clear_error(&error);
    }
    gupnp_service_proxy_action_unref(action);
    return value;
}

static void check_capabilities(Check *c, GUPnPServiceProxy *cm) {
    char *search = get_string(c, c->cds, "GetSearchCapabilities", "SearchCaps");
    char *sort = get_string(c, c->cds, "GetSortCapabilities", "SortCaps");
    /* With commas at both ends, a search for ",dc:title," matches whole names only, including the
       first and last in the list. */
    char *search_list = g_strconcat(",", search ? search : "", ",", NULL);
    char *sort_list = g_strconcat(",", sort ? sort : "", ",", NULL);
    if (search == NULL || strstr(search_list, ",dc:title,") == NULL || strstr(search_list, ",upnp:class,") == NULL)
        fail(c, "GetSearchCapabilities: \"%s\" without dc:title and upnp:class", search ? search : "(none)");
    if (sort == NULL || strstr(sort_list, ",dc:title,") == NULL)
        fail(c, "GetSortCapabilities: \"%s\" without dc:title", sort ? sort : "(none)");
    g_free(search);
    g_free(sort);
    g_free(search_list);
    g_free(sort_list);

    /* Kept in the Check for the UpdateID comparisons of the whole run. It is read just once, so
       the served folder must not change while the check is running. */
    GUPnPServiceProxyAction *action =
            call(c, c->cds, "GetSystemUpdateID", gupnp_service_proxy_action_new("GetSystemUpdateID", NULL));
    if (action != NULL) {
        GError *error = NULL;
        if (!gupnp_service_proxy_action_get_result(action, &error, "Id", G_TYPE_UINT, &c->system_update_id, NULL)) {
            fail(c, "GetSystemUpdateID: %s", error->message);
            g_clear_error(&error);
        } else if (c->system_update_id == 0) {
            fail(c, "GetSystemUpdateID: 0 after the first scan");
        }
        gupnp_service_proxy_action_unref(action);
    }

    action = call(c, cm, "GetProtocolInfo", gupnp_service_proxy_action_new("GetProtocolInfo", NULL));
    if (action != NULL) {
        char *source = NULL, *sink = NULL;
        GError *error = NULL;
        if (!gupnp_service_proxy_action_get_result(action, &error, "Source", G_TYPE_STRING, &source, "Sink",
                                                   G_TYPE_STRING, &sink, NULL)) {
            fail(c, "GetProtocolInfo: %s", error->message);
            g_clear_error(&error);
        } else {
            /* Each entry must parse; the res elements are held against the list. */
            char **entries = g_strsplit(source, ",", -1);
            for (char **p = entries; *p != NULL; p++) {
                /* A bad entry is reported and its error cleared, so that the same variable can be
                   used for the next entry. */
                GUPnPProtocolInfo *info = gupnp_protocol_info_new_from_string(*p, &error);
                if (info == NULL) {
                    fail(c, "GetProtocolInfo: Source entry \"%s\": %s", *p, error->message);
                    g_clear_error(&error);
                } else {
                    g_object_unref(info);
                }
            }
            if (*source == '\0') fail(c, "GetProtocolInfo: an empty Source");
            g_strfreev(entries);
            /* The comma in front lets check_resource find the first entry in the same way as the
               others. */
            c->source_protocols = g_string_new(",");
            g_string_append(c->source_protocols, source);
            g_string_append_c(c->source_protocols, ',');
        }
        g_free(source);
        g_free(sink);
        gupnp_service_proxy_action_unref(action);
    }
}

/* ------------------------------------------------------------ discovery */

typedef struct {
    const char *udn;
    GMainLoop *loop;
    /* NULL until the wanted server is found. main tells a timeout from success by this, since both
       end the loop. */
    GUPnPDeviceInfo *device;
} Finder;

/* Called for each MediaServer found. Other UDNs are ignored, and only the first match is kept,
   with a reference of its own, before the loop is ended. */
static void on_device(GUPnPControlPoint *cp, GUPnPDeviceProxy *proxy, gpointer data) {
    Finder *f = data;
    (void)cp;
    if (f->device == NULL && g_strcmp0(gupnp_device_info_get_udn(GUPNP_DEVICE_INFO(proxy)), f->udn) == 0) {
        f->device = g_object_ref(GUPNP_DEVICE_INFO(proxy));
        g_main_loop_quit(f->loop);
    }
}

static gboolean on_discovery_timeout(gpointer data) {
    g_main_loop_quit(data);
    /* Removes the timer by itself, so main may call g_source_remove only when the device was found
       before the time ran out. */
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    /* Preparing ends here, before the alarm is set and before ffprobe is needed. */
    if (argc == 2 && strcmp(argv[1], "--prepare") == 0) return prepare_many();
    if (argc != 1) {
        fprintf(stderr, "usage: %s [--prepare]\n", argv[0]);
        return 2;
    }
    /* The handler has to be in place before the alarm starts, since SIGALRM by default ends the
       process without the message. */
    signal(SIGALRM, give_up);
    alarm(WHOLE_RUN_SECONDS);
    char *ffprobe = g_find_program_in_path("ffprobe");
    if (ffprobe == NULL) {
        puts("skipped: needs ffprobe (ffmpeg) for the expected titles and durations");
        return 77;
    }
    g_free(ffprobe);

    /* The fields not named here start as zero or NULL, which the counters and source_protocols
       depend on. */
    Check check = {.base = env("E2E_BASE"), .max_count = 500};
    Check *c = &check;
    /* The server's --max-count, when the check gave it one. */
    const char *server_args = g_getenv("E2E_SERVER_ARGS");
    const char *max = server_args ? strstr(server_args, "--max-count ") : NULL;
    /* Understood only with a space: "--max-count 50" gives 50. Without the option the 500 set
       above stays. */
    if (max != NULL) c->max_count = (guint)strtoul(max + strlen("--max-count "), NULL, 10);

    c->expected = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, free_expected);
    GHashTable *probes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    /* Reads the disk before the server is asked anything. The count of top entries is compared
       later with the root's childCount and with what the walk lists. */
    guint top_level = scan_folder(c, probes, env("E2E_MEDIA"), "0", 0);
    /* The ffprobe texts are no longer needed, as titles were copied and numbers parsed into the
       entries. */
    g_hash_table_unref(probes);

    GError *error = NULL;
    GInetAddress *address = g_inet_address_new_from_string(env("E2E_CLIENT_IP"));
    /* Port 0 lets the system choose a free one. */
    GUPnPContext *context = gupnp_context_new_full("e2e1", address, 0, GSSDP_UDA_VERSION_1_0, &error);
    g_object_unref(address);
    if (context == NULL) {
        fprintf(stderr, "control point: no GUPnP context on e2e1: %s\n", error->message);
        return 1;
    }
    soup_session_set_timeout(gupnp_context_get_session(context), CALL_SECONDS);
    /* A second session for the res URLs, apart from the one GUPnP uses for its own calls. Both get
       the same time limit. */
    c->http = soup_session_new_with_options("timeout", CALL_SECONDS, "idle-timeout", CALL_SECONDS, NULL);

    Finder finder = {.udn = env("E2E_UDN"), .loop = g_main_loop_new(NULL, FALSE)};
    GUPnPControlPoint *cp = gupnp_control_point_new(context, "urn:schemas-upnp-org:device:MediaServer:1");
    /* Connected before the search is switched on, so that no answer arrives without a handler. */
    g_signal_connect(cp, "device-proxy-available", G_CALLBACK(on_device), &finder);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(cp), TRUE);
    guint guard = g_timeout_add_seconds(DISCOVERY_SECONDS, on_discovery_timeout, finder.loop);
    /* Returns when on_device has found the server or when the guard timer fires. */
    g_main_loop_run(finder.loop);
    if (finder.device == NULL) {
        printf("MISMATCH: no MediaServer %s found on e2e1 in %d s\n", finder.udn, DISCOVERY_SECONDS);
        return 1;
    }
    g_source_remove(guard);
    gssdp_resource_browser_set_active(GSSDP_RESOURCE_BROWSER(cp), FALSE);

    c->cds = GUPNP_SERVICE_PROXY(gupnp_device_info_get_service(finder.device, CDS_TYPE));
    GUPnPServiceProxy *cm = GUPNP_SERVICE_PROXY(gupnp_device_info_get_service(finder.device, CM_TYPE));
    if (c->cds == NULL || cm == NULL) {
        printf("MISMATCH: the MediaServer has no %s\n", c->cds == NULL ? CDS_TYPE : CM_TYPE);
        return 1;
    }

    /* Must come before any Browse: it sets the SystemUpdateID and the protocol list that the later
       checks compare with. */
    check_capabilities(c, cm);

    Page root;
    /* The root has no entry in the expected table, which holds only what lies below it, so it is
       checked here and not by check_object. */
    if (browse(c, "0", "BrowseMetadata", 0, 0, &root)) {
        GUPnPDIDLLiteObject *object = root.objects->len == 1 ? root.objects->pdata[0] : NULL;
        if (object == NULL || !GUPNP_IS_DIDL_LITE_CONTAINER(object) ||
            g_strcmp0(gupnp_didl_lite_object_get_id(object), "0") != 0 ||
            g_strcmp0(gupnp_didl_lite_object_get_parent_id(object), "-1") != 0)
            fail(c, "BrowseMetadata 0: not the root container with parentID -1");
        else if (gupnp_didl_lite_container_get_child_count(GUPNP_DIDL_LITE_CONTAINER(object)) != (gint)top_level)
            fail(c, "0: childCount %d, the folder has %u entries to list",
                 gupnp_didl_lite_container_get_child_count(GUPNP_DIDL_LITE_CONTAINER(object)), top_level);
    }
    g_ptr_array_unref(root.objects);
    /* Compares only the number of top entries; the loop below finds which ones are missing, at
       every level. */
    if (walk(c, "0", 0) != top_level) fail(c, "0: not every entry of the folder is listed");

    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init(&iter, c->expected);
    while (g_hash_table_iter_next(&iter, NULL, &value)) {
        Expected *e = value;
        /* The reverse of check_object's lookup: that finds objects without a file, this finds
           files and folders without an object. */
        if (e->seen == 0) fail(c, "%s (%s): never listed", e->id, kind_class[e->kind]);
    }
    /* Noted so that the summary can tell the pages of the paging check from those of the walk. */
    guint pages_before = c->pages;
    check_paging(c);

    if (c->failures == 0)
        printf("control point: %u objects checked, %u res URLs fetched and %u ranges, %u pages browsed (%u of "
               "them paging one folder)\n",
               c->objects, c->fetched, c->ranges, c->pages, c->pages - pages_before);
    else
        printf("control point: %u mismatches\n", c->failures);

    g_object_unref(cm);
    g_object_unref(c->cds);
    g_object_unref(finder.device);
    g_object_unref(cp);
    g_object_unref(c->http);
    g_object_unref(context);
    g_main_loop_unref(finder.loop);
    g_hash_table_unref(c->expected);
    if (c->source_protocols != NULL) g_string_free(c->source_protocols, TRUE);
    return c->failures == 0 ? 0 : 1;
}
