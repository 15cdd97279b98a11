/*
 * browse_road: one Browse answered the way a media server answers it with
 * libupnpav, from the SOAP layer's arguments to the Result text.
 *
 *  1. the arguments, as the SOAP layer hands them over, go through the
 *     request reader and the Browse check (a refusal is a UPnP error code,
 *     which the server sends as a SOAP fault);
 *  2. the Filter is read once, into the record every writer takes;
 *  3. the objects of the page (a folder, a music track and a video, here
 *     made up; a server reads them from its index) become records filled
 *     from the platform allocator, one response entry each;
 *  4. each record goes to its element writer, the elements into a string
 *     list between the DIDL-Lite start and end tags, and the list is joined
 *     into the Result;
 *  5. everything is released, and the allocator is asked whether anything
 *     was left behind.
 *
 *     browse_road [--didl] [NAME=VALUE]...
 *
 * NAME=VALUE replaces that argument (ObjectID=0, BrowseFlag, Filter,
 * StartingIndex, RequestedCount, SortCriteria): ObjectID 0 is the root,
 * with a folder, a track and a video; values are escaped once, as
 * in a SOAP body.  Prints the BrowseResponse's four arguments, the Result
 * escaped once as it goes into the envelope; --didl prints the DIDL-Lite
 * document instead, its escaping undone.  Exit 0, 1 when the request is
 * refused (the UPnP error code is printed), 2 on any other failure.
 */
#include <libupnpav.h>

#include <stdio.h>
#include <string.h>

#define MODULE "browse_road"
#define MAX_ARGS 16
#define SERVER_IP "192.168.1.10"
#define SERVER_PORT "49152"

/* The arguments a control point sends for the children of the root. */
static const char *const default_args[][2] = {
    {"ObjectID", "0"},
    {"BrowseFlag", "BrowseDirectChildren"},
    {"Filter", "dc:title,upnp:artist,upnp:album,res,res@size,res@duration,@childCount"},
    {"StartingIndex", "0"},
    {"RequestedCount", "0"},
    {"SortCriteria", ""},
};
#define DEFAULT_ARGS (sizeof default_args / sizeof default_args[0])

/* The argument list, in texts of its own: the reader decodes values in
 * place.  Returns the number of nodes, or -1 on a bad NAME=VALUE. */
static int make_arguments(int argc, char **argv, action_argument *nodes, char names[][32],
                          char values[][256]) {
    int count = 0, i, j;
    for (i = 0; i < (int)DEFAULT_ARGS; ++i, ++count) {
        snprintf(names[count], 32, "%s", default_args[i][0]);
        snprintf(values[count], 256, "%s", default_args[i][1]);
    }
    for (i = 1; i < argc; ++i) {
        const char *eq = strchr(argv[i], '=');
        size_t name_len = eq != NULL ? (size_t)(eq - argv[i]) : 0;
        if (strcmp(argv[i], "--didl") == 0) continue;
        if (eq == NULL || name_len == 0 || name_len >= 32 || strlen(eq + 1) >= 256) return -1;
        for (j = 0; j < count; ++j)
            if (strncmp(names[j], argv[i], name_len) == 0 && names[j][name_len] == '\0') break;
        if (j == count) {
            if (count == MAX_ARGS) return -1;
            ++count;
        }
        memcpy(names[j], argv[i], name_len);
        names[j][name_len] = '\0';
        snprintf(values[j], 256, "%s", eq + 1);
    }
    for (i = 0; i < count; ++i) {
        nodes[i].name = names[i];
        nodes[i].value = values[i];
        nodes[i].next = i + 1 < count ? &nodes[i + 1] : NULL;
    }
    return count;
}

/* A copy from the platform allocator, since the library's release functions
 * release every text of a record.  Clears *ok when it fails. */
static char *copy(const char *text, int *ok) {
    char *c = slab_dstrdup(text, MODULE, __LINE__);
    if (c == NULL) *ok = 0;
    return c;
}

/* A response entry holding a new record of `size` bytes; the record is
 * zeroed, so every text the caller does not set stays NULL. */
static UPNPAV_RESPONSE_ENTRY *new_entry(int type, size_t size) {
    UPNPAV_RESPONSE_ENTRY *entry = slab_dcalloc(1, sizeof *entry, MODULE, __LINE__);
    if (entry == NULL) return NULL;
    entry->object_type = type;
    entry->object = slab_dcalloc(1, size, MODULE, __LINE__);
    if (entry->object == NULL) {
        UPNPAV_RESPONSE_ENTRY_free(entry);
        return NULL;
    }
    return entry;
}

/* The objects, as a server would fill them from its index: the root
 * folder and its three children. */
#define OBJECTS 4
static int make_entries(UPNPAV_RESPONSE_ENTRY **entries) {
    upnp_container *root, *folder;
    upnp_audio_item *track;
    upnp_video_item *video;
    int ok = 1;

    entries[0] = new_entry(UPNPAV_OBJECT_CONTAINER, sizeof(upnp_container));
    entries[1] = new_entry(UPNPAV_OBJECT_CONTAINER, sizeof(upnp_container));
    entries[2] = new_entry(UPNPAV_OBJECT_AUDIO, sizeof(upnp_audio_item));
    entries[3] = new_entry(UPNPAV_OBJECT_VIDEO, sizeof(upnp_video_item));
    if (entries[0] == NULL || entries[1] == NULL || entries[2] == NULL || entries[3] == NULL)
        return -1;

    root = entries[0]->object;
    root->parent_id = copy("-1", &ok);
    root->id = copy("0", &ok);
    root->upnp_class = copy("object.container.storageFolder", &ok);
    root->title = copy("Media", &ok);
    root->child_count = OBJECTS - 1;

    folder = entries[1]->object;
    folder->parent_id = copy("0", &ok);
    folder->id = copy("0/Music", &ok);
    folder->upnp_class = copy("object.container.storageFolder", &ok);
    folder->title = copy("Music", &ok);
    folder->child_count = 0;

    /* Fields are assigned by name: the records are packed. */
    track = entries[2]->object;
    track->parent_id = copy("0", &ok);
    track->id = copy("0/Rain.mp3", &ok);
    track->path = copy("/srv/media/Rain.mp3", &ok);
    track->size = 4096000;
    track->title = copy("Rain & Thunder", &ok);
    track->artist = copy("The Sample Band", &ok);
    track->album = copy("Weather", &ok);
    track->track_number = 3;
    track->duration = copy(convert_to_upnpav_duration_format(192), &ok);

    video = entries[3]->object;
    video->parent_id = copy("0", &ok);
    video->id = copy("0/Clip.mp4", &ok);
    video->path = copy("/srv/media/Clip.mp4", &ok);
    video->size = 10485760;
    video->title = copy("Clip", &ok);
    video->duration = copy(convert_to_upnpav_duration_format(30), &ok);
    return ok ? 0 : -1;
}

/* The entry whose object has this id, or -1. */
static int find_object(UPNPAV_RESPONSE_ENTRY **entries, const char *id) {
    int i;
    for (i = 0; i < OBJECTS; ++i) {
        const char *own = NULL;
        switch (entries[i]->object_type) {
        case UPNPAV_OBJECT_CONTAINER: own = ((upnp_container *)entries[i]->object)->id; break;
        case UPNPAV_OBJECT_AUDIO: own = ((upnp_audio_item *)entries[i]->object)->id; break;
        case UPNPAV_OBJECT_VIDEO: own = ((upnp_video_item *)entries[i]->object)->id; break;
        }
        if (own != NULL && strcmp(own, id) == 0) return i;
    }
    return -1;
}

/* The element of one entry, escaped once for the Result; NULL on failure. */
static char *write_element(UPNPAV_RESPONSE_ENTRY *entry, const upnpav_filter_values *filter,
                           const char *user_agent, clog2file *log) {
    switch (entry->object_type) {
    case UPNPAV_OBJECT_CONTAINER:
        return libupnpav_xml_create_container_tag(entry->object, filter, log);
    case UPNPAV_OBJECT_AUDIO:
        return libupnpav_xml_create_audio_item_tag(entry->object, SERVER_IP, SERVER_PORT, filter,
                                                   user_agent, 0, log);
    case UPNPAV_OBJECT_VIDEO:
        return libupnpav_xml_create_video_item_tag(entry->object, SERVER_IP, SERVER_PORT, filter,
                                                   user_agent, NULL, 0, log);
    default:
        return NULL;
    }
}

/* The Result of the objects [first, first + count): NULL on failure. */
static char *assemble(UPNPAV_RESPONSE_ENTRY **entries, unsigned first, unsigned count,
                      const upnpav_filter_values *filter, const char *user_agent, clog2file *log) {
    stringlist *list = NULL;
    int stage = 0, ok = 1;
    unsigned i;
    char *result = NULL;

    libupnpav_xml_add_didl_tag(&list, &stage);
    /* A failed append of the tag is not reported: the stage moves on, the
     * list stays empty. */
    if (stage != 1 || list == NULL) ok = 0;
    for (i = first; ok && i < first + count; ++i) {
        char *element = write_element(entries[i], filter, user_agent, log);
        if (element == NULL || stringlist_append_string(&list, element) != 0) ok = 0;
        slab_cbcontext_free(element, MODULE, __LINE__); /* the list keeps a copy */
    }
    if (ok) {
        stage = 2;
        libupnpav_xml_add_didl_tag(&list, &stage);
        result = libupnpav_xml_create_browse_response(list);
        /* The end tag is the last text of the list when its append worked. */
        if (result != NULL && strstr(result, "&lt;/DIDL-Lite&gt;") == NULL) {
            slab_cbcontext_free(result, MODULE, __LINE__);
            result = NULL;
        }
    }
    stringlist_free(&list);
    return result;
}

int main(int argc, char **argv) {
    action_argument nodes[MAX_ARGS];
    char names[MAX_ARGS][32], values[MAX_ARGS][256];
    UPNPAV_RESPONSE_ENTRY *entries[OBJECTS] = {NULL, NULL, NULL, NULL};
    UPNPAV_REQ *req = NULL;
    upnpav_filter_values *filter = NULL;
    char *result = NULL;
    clog2file *log;
    unsigned base = 0, matches = 0, first, count;
    int didl = 0, rc, status = 2, n, object;

    for (n = 1; n < argc; ++n)
        if (strcmp(argv[n], "--didl") == 0) didl = 1;
    n = make_arguments(argc, argv, nodes, names, values);
    if (n < 0) {
        fprintf(stderr, "usage: browse_road [--didl] [NAME=VALUE]...\n");
        return 2;
    }
    /* The library's messages (refusals, repairs) go to standard error. */
    log = libupnpav_log_init("/dev/stderr");
    libupnpav_init_upnpav_data();

    /* 1. Read and check.  500 is the server's largest answer: a
     * RequestedCount of 0 asks for that many. */
    rc = UPNPAV_REQ_read(&nodes[0], "Example-Client/1.0", 0, 500, &req, log);
    if (rc == 0) rc = UPNPAV_REQ_check_action_args("Browse", req, log);
    if (rc != 0) {
        printf("refused: UPnP error %d\n", rc);
        status = 1;
        goto out;
    }

    /* 2. The Filter. */
    filter = upnpav_read_filter_values(req->filter);
    if (filter == NULL) goto out;

    /* 3. The objects, and the page asked for.  The check lets some clients
     * browse without ObjectID: they get the root.  Sorting (SortCriteria)
     * is the server's own work, done before the page is cut. */
    if (make_entries(entries) != 0) goto out;
    object = find_object(entries, req->object_id != NULL ? req->object_id : "0");
    if (object < 0) {
        printf("refused: UPnP error 701\n");
        status = 1;
        goto out;
    }
    if (strcmp(req->browse_flag, "BrowseMetadata") == 0) {
        base = (unsigned)object;
        matches = 1;
    } else if (object == 0) {
        base = 1;
        matches = OBJECTS - 1;
    } /* else an item, or the empty Music folder: no children */
    first = req->starting_index < matches ? req->starting_index : matches;
    count = matches - first;
    if (req->requested_count != 0 && req->requested_count < count) count = req->requested_count;

    /* 4. The elements and the document. */
    result = assemble(entries, base + first, count, filter, req->user_agent, log);
    if (result == NULL) goto out;

    if (didl) {
        /* Undoes the one level of escaping the SOAP envelope needs. */
        if (libupnpav_xml_decode_entity_references(result) != 0) goto out;
        printf("%s\n", result);
    } else {
        printf("<Result>%s</Result>\n<NumberReturned>%u</NumberReturned>\n"
               "<TotalMatches>%u</TotalMatches>\n<UpdateID>0</UpdateID>\n",
               result, count, matches);
    }
    status = 0;

out:
    /* 5. Release: the Result, the entries with their records and texts,
     * the filter and the request. */
    slab_cbcontext_free(result, MODULE, __LINE__);
    for (n = 0; n < OBJECTS; ++n) UPNPAV_RESPONSE_ENTRY_free(entries[n]);
    upnpav_filter_values_free(filter);
    UPNPAV_REQ_free(req);
    libupnpav_log_exit(log);
    /* The one block the library keeps is its URL escaper's buffer. */
    if (slab_live_blocks(NULL) != slab_live_blocks("libupnpav_xml")) {
        fprintf(stderr, "browse_road: %zu blocks left unreleased\n",
                slab_live_blocks(NULL) - slab_live_blocks("libupnpav_xml"));
        status = 2;
    }
    return status;
}
