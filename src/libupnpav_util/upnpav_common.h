/* Internal helpers shared by every module of the library. */
#ifndef UPNPAV_COMMON_H
#define UPNPAV_COMMON_H

#include "libupnpav.h"

#include <memory>

/* Module tags: every block is accounted under the module that made it. */
#define UPNPAV_MOD_XML "libupnpav_xml"
#define UPNPAV_MOD_DATA "upnpav_data"
#define UPNPAV_MOD_CT "libupnpav_contenttype"
#define UPNPAV_MOD_UTIL "libupnpav_util"

#define UPNPAV_MALLOC(mod, n) slab_dmalloc((n), (mod), __LINE__)
#define UPNPAV_CALLOC(mod, n, s) slab_dcalloc((n), (s), (mod), __LINE__)
#define UPNPAV_STRDUP(mod, s) slab_dstrdup((s), (mod), __LINE__)
#define UPNPAV_FREE(mod, p) slab_cbcontext_free((p), (mod), __LINE__)

namespace upnpav {

/* The module tags as objects, for the owners below. */
inline constexpr char kModXml[] = UPNPAV_MOD_XML;
inline constexpr char kModData[] = UPNPAV_MOD_DATA;
inline constexpr char kModCt[] = UPNPAV_MOD_CT;
inline constexpr char kModUtil[] = UPNPAV_MOD_UTIL;

/* Owner of a slab block, so early returns release what was made; the block
 * is released under the tag of the module that owns it. */
template <const char *Module>
struct SlabDeleter {
    void operator()(void *p) const noexcept { slab_cbcontext_free(p, Module, __LINE__); }
};
template <const char *Module, typename T = char>
using SlabPtr = std::unique_ptr<T, SlabDeleter<Module>>;

/* Owner of a string list. */
struct StringListDeleter {
    void operator()(stringlist *p) const noexcept { stringlist_free(&p); }
};
using ListPtr = std::unique_ptr<stringlist, StringListDeleter>;

inline bool is_empty(const char *s) { return s == nullptr || *s == '\0'; }

}  // namespace upnpav

#endif
