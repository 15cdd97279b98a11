/* The public header as a C99 program sees it: it compiles, the records have
 * the layout the C++ side checks, and the library links like a C library. */
#include <libupnpav.h>

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Returns 1 from the function it stands in, so it fits only where an int result means failure. */
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                            \
        }                                                        \
    } while (0)

int main(void) {
    /* Sizes written in terms of P hold for any pointer width; with 8-byte pointers the request
       record is 72 bytes. */
    const size_t P = sizeof(char *);
    action_argument node;
    /* Arrays, not pointers to literals, because the reader decodes the value in place. */
    char name[] = "ObjectID";
    char value[] = "a&amp;b";
    UPNPAV_REQ *req = NULL;

    CHECK(sizeof(UPNPAV_REQ) == 16 + 7 * P);
    CHECK(sizeof(upnpav_filter_values) == 28);
    CHECK(sizeof(upnp_container) == 4 * P + 4);
    CHECK(sizeof(upnp_item) == 4 * P);
    CHECK(sizeof(upnp_audio_item) == 18 * P + 36);
    CHECK(sizeof(upnp_video_item) == 18 * P + 64);
    CHECK(sizeof(upnp_image_item) == 11 * P + 20);
    /* An offset near the end shows fields that moved while the total size stayed the same. */
    CHECK(offsetof(upnp_audio_item, reserved2) == 17 * P + 20);
    CHECK(offsetof(upnp_video_item, reserved4) == 17 * P + 44);

    node.next = NULL;
    node.name = name;
    node.value = value;
    /* Must come before the read: it resets the counter, which makes the expected id 1. */
    libupnpav_init_upnpav_data();
    CHECK(UPNPAV_REQ_read(&node, "C client", 0, 10, &req, NULL) == 0);
    CHECK(req != NULL && req->request_id == 1);
    CHECK(strcmp(req->object_id, "a&b") == 0);
    UPNPAV_REQ_free(req);
    /* The request and its copied texts must all have been given back. */
    CHECK(slab_live_blocks(NULL) == 0);
    printf("c_api: ok\n");
    return 0;
}
