/* The blocks the library keeps for itself go back when it is unloaded.
 *
 * An element with a URL makes the URL escaper's buffer, the one block the
 * library keeps.  Built two ways from this file:
 *   test_unload          linked with the library, which is unloaded at exit
 *                        (run it under valgrind: nothing may be left, not
 *                        even reachable)
 *   test_unload_dlclose  loads the library with dlopen (UPNPAV_LIBRARY),
 *                        unloads it with dlclose and counts the blocks left;
 *                        the platform is linked and outlives it
 */
#include <libupnpav.h>

#ifdef UPNPAV_LIBRARY
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <string.h>

#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                                  \
        }                                                              \
    } while (0)

typedef upnpav_filter_values *(*read_filter_fn)(const char *);
typedef void (*free_filter_fn)(upnpav_filter_values *);
typedef char *(*audio_writer_fn)(upnp_audio_item *, const char *, const char *,
                                 const upnpav_filter_values *, const char *, int, clog2file *);

int main(void) {
    read_filter_fn read_filter;
    free_filter_fn free_filter;
    audio_writer_fn write_audio;
    char path[] = "/media/Music/Rain and Thunder.mp3", id[] = "0/Music/Rain", parent[] = "0/Music";
    upnp_audio_item item;
    upnpav_filter_values *filter;
    char *element;
#ifdef UPNPAV_LIBRARY
    void *lib = dlopen(UPNPAV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    CHECK(lib != NULL);
    /* Function pointers from dlsym, as POSIX allows. */
    *(void **)&read_filter = dlsym(lib, "upnpav_read_filter_values");
    *(void **)&free_filter = dlsym(lib, "upnpav_filter_values_free");
    *(void **)&write_audio = dlsym(lib, "libupnpav_xml_create_audio_item_tag");
    CHECK(read_filter != NULL && free_filter != NULL && write_audio != NULL);
#else
    read_filter = upnpav_read_filter_values;
    free_filter = upnpav_filter_values_free;
    write_audio = libupnpav_xml_create_audio_item_tag;
#endif

    memset(&item, 0, sizeof item);
    item.path = path;
    item.id = id;
    item.parent_id = parent;
    item.size = 4096;
    filter = read_filter("*");
    CHECK(filter != NULL);
    element = write_audio(&item, "127.0.0.1", "49152", filter, NULL, 0, NULL);
    CHECK(element != NULL && strstr(element, "/Rain%20and%20Thunder.mp3") != NULL);
    slab_cbcontext_free(element, "unload_test", __LINE__);
    free_filter(filter);
    /* What is left is the library's own: the escaper's buffer. */
    CHECK(slab_live_blocks(NULL) == 1 && slab_live_blocks("libupnpav_xml") == 1);

#ifdef UPNPAV_LIBRARY
    CHECK(dlclose(lib) == 0);
    CHECK(slab_live_blocks(NULL) == 0);
#endif
    printf("unload_test: ok\n");
    return 0;
}
