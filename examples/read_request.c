/*
 * read_request: reads a sample Browse argument list (or "Name=Value" pairs
 * from the command line) the way a media server's SOAP layer hands it over,
 * prints the request record, checks it as a Browse and prints what its
 * Filter asks for.
 */
#include <libupnpav.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Capacity of both nodes and texts. The loop in main stops at this count, so a 33rd command line
   argument is silently left out. */
#define MAX_ARGS 32

/* Prints one aligned line. A NULL value is replaced before it reaches printf, because passing NULL
   for %s is undefined. */
static void print_text(const char *name, const char *value) {
    printf("  %-16s %s\n", name, value != NULL ? value : "(none)");
}

int main(int argc, char **argv) {
    /* Read only when the command line gives no arguments. Each row holds at most 63 characters
       plus the terminator. Filter appears twice, so the printed record also shows how the reader
       treats a repeated name. */
    static char sample[][64] = {"ObjectID=0", "BrowseFlag=BrowseDirectChildren", "Filter=*",
                                "StartingIndex=0", "RequestedCount=0",
                                "SortCriteria=+dc:title", "Filter=dc:title, res@size,upnp:album&amp;x"};
    action_argument nodes[MAX_ARGS];
    char *texts[MAX_ARGS];
    int count = 0;
    int i;
    UPNPAV_REQ *req = NULL;
    upnpav_filter_values *filter;
    clog2file *log = libupnpav_log_init("/dev/stderr");
    int rc;

    libupnpav_init_upnpav_data();
    for (i = 0; i < (argc > 1 ? argc - 1 : (int)(sizeof sample / sizeof sample[0])) && count < MAX_ARGS; ++i) {
        const char *arg = argc > 1 ? argv[i + 1] : sample[i];
        char *eq;
        /* A private copy is needed because the '=' is overwritten below. Name and value both point
           into this one block, so a single free per argument at the end releases both. */
        texts[count] = malloc(strlen(arg) + 1);
        if (texts[count] == NULL) return 1;
        strcpy(texts[count], arg);
        /* Only the first '=' splits: "A=b=c" gives the name "A" and the value "b=c". "Filter="
           gives an empty value, while "Filter" alone gives NULL. */
        eq = strchr(texts[count], '=');
        nodes[count].name = texts[count];
        nodes[count].value = eq != NULL ? eq + 1 : NULL;
        if (eq != NULL) *eq = '\0';
        nodes[count].next = NULL;
        if (count > 0) nodes[count - 1].next = &nodes[count];
        ++count;
    }

    rc = UPNPAV_REQ_read(count > 0 ? &nodes[0] : NULL, "Example-Client/1.0", 0, 100, &req, log);
    if (rc != 0) {
        printf("UPNPAV_REQ_read refused the arguments: %d\n", rc);
        return 1;
    }
    printf("Browse request %u\n", req->request_id);
    print_text("ObjectID", req->object_id);
    print_text("ContainerID", req->container_id);
    print_text("BrowseFlag", req->browse_flag);
    print_text("Filter", req->filter);
    printf("  %-16s %u\n", "StartingIndex", req->starting_index);
    printf("  %-16s %u\n", "RequestedCount", req->requested_count);
    print_text("SortCriteria", req->sort_criteria);
    print_text("SearchCriteria", req->search_criteria);
    print_text("User agent", req->user_agent);

    /* The check may repair the record (ObjectID "-1" becomes "0"). */
    rc = UPNPAV_REQ_check_action_args("Browse", req, log);
    printf("Browse check: %d%s\n", rc, rc == 0 ? " (may be carried out)" : " (refused)");
    print_text("ObjectID now", req->object_id);

    /* This runs even when the check refused the request, since the result above is only printed. */
    filter = upnpav_read_filter_values(req->filter);
    if (filter != NULL) {
        printf("Filter wants:\n");
        printf("  %-16s %u\n", "res", filter->res);
        printf("  %-16s %u\n", "res@size", filter->res_size);
        printf("  %-16s %u\n", "res@duration", filter->res_duration);
        printf("  %-16s %u\n", "upnp:album", filter->upnp_album);
        printf("  %-16s %u\n", "dc:date", filter->dc_date);
        upnpav_filter_values_free(filter);
    }

    /* The texts outlive the record, so this order holds even if the record points into them. The
       log is closed last because the calls above were given it. */
    UPNPAV_REQ_free(req);
    for (i = 0; i < count; ++i) free(texts[i]);
    libupnpav_log_exit(log);
    return 0;
}
