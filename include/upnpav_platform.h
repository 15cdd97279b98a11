/*
 * upnpav_platform.h - the platform services libupnpav runs on.
 *
 * libupnpav_platform is a small stand-in for the device's own platform
 * libraries: a tagged allocator with accounting and failure injection,
 * string lists, media-type tests by file name, socket-address text, a file
 * logger, the boot-loader environment, timers and debug handles.  A device
 * integrator may replace the whole library with the real platform; the
 * contract is what this header states.
 *
 * Everything here is safe to call from several threads.
 */
#ifndef UPNPAV_PLATFORM_H
#define UPNPAV_PLATFORM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define UPNPAV_PLATFORM_API
#else
#define UPNPAV_PLATFORM_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define UPNPAV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define UPNPAV_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Tagged allocator
 *
 * Every block carries the module tag it was allocated with; the accounting
 * counts live blocks per tag.  slab_cbcontext_free() releases a block from
 * any of the three allocating calls and accepts NULL; the tag it is given
 * only names the caller in messages.  Releasing a block twice, or a pointer
 * that did not come from this allocator, aborts with a message.
 *
 * Released blocks of up to 16 KiB wait in a quarantine of 256 before they go
 * back to the C heap, so that a second release still finds them; they no
 * longer count as live.  The quarantine and the copies of module names are
 * released when this library is unloaded.  A leak check that expects
 * slab_live_blocks(NULL) to be 0 must allow for the blocks its users keep
 * for themselves (libupnpav: the URL escaper's buffer, see libupnpav.h).
 * ---------------------------------------------------------------------- */
UPNPAV_PLATFORM_API void *slab_dmalloc(size_t size, const char *module, int line);
/* NULL when nmemb * size overflows. */
UPNPAV_PLATFORM_API void *slab_dcalloc(size_t nmemb, size_t size, const char *module, int line);
/* NULL when text is NULL or the copy cannot be allocated. */
UPNPAV_PLATFORM_API char *slab_dstrdup(const char *text, const char *module, int line);
UPNPAV_PLATFORM_API void slab_cbcontext_free(void *block, const char *module, int line);

/* Blocks not yet released under `module`; NULL counts every module. */
UPNPAV_PLATFORM_API size_t slab_live_blocks(const char *module);
/* Bytes (as requested) not yet released; NULL counts every module. */
UPNPAV_PLATFORM_API size_t slab_live_bytes(const char *module);
/* Successful allocations since the library was loaded (all modules). */
UPNPAV_PLATFORM_API unsigned long slab_alloc_calls(void);
/* Highest slab_live_bytes(NULL) seen since the last slab_reset_peak(). */
UPNPAV_PLATFORM_API size_t slab_peak_bytes(void);
UPNPAV_PLATFORM_API void slab_reset_peak(void);
/*
 * Failure injection: after n more successful allocations every allocation
 * fails (returns NULL) until slab_fail_after() is called with a negative n.
 * slab_fail_after(0) makes the very next allocation fail.
 */
UPNPAV_PLATFORM_API void slab_fail_after(long n);
/* Allocations refused by failure injection since the library was loaded. */
UPNPAV_PLATFORM_API unsigned long slab_injected_failures(void);

/* ------------------------------------------------------------------------
 * String lists
 *
 * A singly linked chain; each node holds the link and its own copy of one
 * text.  An empty list is a NULL head.  Nodes come from the tagged
 * allocator (tag "stringlist").  Appending is O(1) however long the chain.
 * Lists must only be changed through these functions.
 * ---------------------------------------------------------------------- */
typedef struct stringlist {
    struct stringlist *next;
    char *text;
} stringlist;

/* 0, or -1 when nothing was appended (NULL head address or text, no memory). */
UPNPAV_PLATFORM_API int stringlist_append_string(stringlist **head, const char *text);
/* All texts in order with `separator` between them; "" for an empty list;
 * NULL on failure.  Release with slab_cbcontext_free(). */
UPNPAV_PLATFORM_API char *stringlist_join(const stringlist *head, const char *separator);
/* The pieces between any of the `separators` characters, empty pieces
 * skipped; NULL when there is no piece or no memory. */
UPNPAV_PLATFORM_API stringlist *stringlist_split(const char *text, const char *separators);
/* Releases every node; *head becomes NULL.  NULL and an empty list are fine. */
UPNPAV_PLATFORM_API void stringlist_free(stringlist **head);

/* ------------------------------------------------------------------------
 * Media-type tests by file name (extension, compared without regard to case)
 * ---------------------------------------------------------------------- */
enum {
    LIBMEDIAUTILS_KIND_NONE = 0,
    LIBMEDIAUTILS_KIND_AUDIO = 1,
    LIBMEDIAUTILS_KIND_VIDEO = 2,
    LIBMEDIAUTILS_KIND_IMAGE = 3,
    LIBMEDIAUTILS_KIND_PLAYLIST = 4,
    LIBMEDIAUTILS_KIND_SUBTITLE = 5
};

UPNPAV_PLATFORM_API int libmediautils_is_mp3_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_wma_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_mpeg_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_wmv_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_avi_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_ts_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_mp4_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_jpeg_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_png_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_gif_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_audio_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_video_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_image_file(const char *filename);
UPNPAV_PLATFORM_API int libmediautils_is_playlist_file(const char *filename);
/*
 * Non-zero on success: *mimetype gets a new text (tag "libmediautils",
 * release with slab_cbcontext_free) and *kind the LIBMEDIAUTILS_KIND_* code.
 * 0 when the name has no known extension (or no memory for the text).
 */
UPNPAV_PLATFORM_API int libmediautils_get_mimetype(const char *filename, char **mimetype, int *kind);

/* The text after the last dot of the last path segment, pointing into
 * `filename`; NULL when that segment has no dot (or filename is NULL). */
UPNPAV_PLATFORM_API const char *get_file_extension(const char *filename);
/* Replaces the last `find` in `text`; non-zero when one was replaced. */
UPNPAV_PLATFORM_API int replace_last_char(char *text, char find, char replacement);
/* ASCII lower case in place; returns text (NULL stays NULL). */
UPNPAV_PLATFORM_API char *_strlwr(char *text);

/* ------------------------------------------------------------------------
 * Socket-address text
 * ---------------------------------------------------------------------- */
typedef struct csock_inaddr {
    int family;          /* 4 or 6 */
    uint8_t bytes[16];   /* network order; IPv4 uses the first 4 */
} csock_inaddr;

/* 0 and the record filled for an IPv4 or IPv6 literal, -1 otherwise. */
UPNPAV_PLATFORM_API int csock_str2inaddr(const char *text, csock_inaddr *addr);
/* "192.168.1.2:49000" or "[fe80::1]:49000"; a per-thread buffer valid until
 * the thread's next call.  NULL for a NULL record. */
UPNPAV_PLATFORM_API const char *csock_inaddr2urlstr(const csock_inaddr *addr, uint16_t port);

/* ------------------------------------------------------------------------
 * File logger
 *
 * One line per message: "2026-12-22T14:36:56Z message\n", flushed at once.
 * CR and LF inside a message are written as the two characters \r and \n,
 * so no value can forge a log line.  A NULL handle writes nothing.
 * ---------------------------------------------------------------------- */
typedef struct clog2file clog2file;

/* Opens (appends to) the file; NULL on failure. */
UPNPAV_PLATFORM_API clog2file *clog2file_init(const char *path);
UPNPAV_PLATFORM_API void clog2file_vxmsg(clog2file *log, const char *format, va_list args)
    UPNPAV_PRINTF(2, 0);
/* A title line, then a hex dump of `length` bytes, 16 per line. */
UPNPAV_PLATFORM_API void clog2file_buf(clog2file *log, const char *title, const void *data, size_t length);
UPNPAV_PLATFORM_API void clog2file_exit(clog2file *log);
/* The stamps' clock, seconds since 1970-01-01 UTC (a fixed clock in tests,
 * or a device's own); NULL goes back to the system clock. */
UPNPAV_PLATFORM_API void clog2file_set_clock(int64_t (*clock)(void));

/* ------------------------------------------------------------------------
 * Boot-loader environment, timers, debug handles
 * ---------------------------------------------------------------------- */
/*
 * Reads the file named by the environment variable UPNPAV_BOOTENV (default
 * /etc/upnpav/bootenv) afresh at each call: lines "name value".  The result
 * is a per-thread buffer valid until the thread's next call; NULL when the
 * file or the name is missing.
 */
UPNPAV_PLATFORM_API const char *firmhold_getenv(const char *name);

/* An id above 0, or -1 when no callback is given. Timers are not fired. */
UPNPAV_PLATFORM_API int timeout_add(unsigned int milliseconds, void (*callback)(void *), void *context);
UPNPAV_PLATFORM_API void timeout_del(int id);
/* 1 while the timer is set, else 0. */
UPNPAV_PLATFORM_API int timeout_pending(int id);

/* A non-NULL handle, the same for the same module name. */
UPNPAV_PLATFORM_API void *debug_gethandle(const char *module);

#ifdef __cplusplus
}
#endif

#endif /* UPNPAV_PLATFORM_H */
