// Shared requests: a plain reference count, and a comparison that ignores
// the id and the paging numbers.
#include "libupnpav_util/upnpav_common.h"

#include <cstring>

namespace {

// NULL on either side matches anything.
bool texts_match(const char *a, const char *b) {
    return a == nullptr || b == nullptr || std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" {

void UPNPAV_REQ_link(UPNPAV_REQ *req) {
    if (req == nullptr) return;
    req->ref_count = static_cast<uint32_t>(req->ref_count + 1u);
}

int UPNPAV_REQ_unlink(UPNPAV_REQ **pp) {
    if (pp == nullptr || *pp == nullptr) return -1;
    UPNPAV_REQ *req = *pp;
    // Unsigned on purpose: an unlink at 0 wraps to 4294967295 (returned as
    // -1) and keeps the record.
    uint32_t count = static_cast<uint32_t>(req->ref_count - 1u);
    req->ref_count = count;
    if (count == 0) {
        UPNPAV_REQ_free(req);
        *pp = nullptr;
    }
    return static_cast<int32_t>(count);
}

int UPNPAV_REQ_compare(const UPNPAV_REQ *req_a, const UPNPAV_REQ *req_b) {
    if (req_a == nullptr || req_b == nullptr) return -1;
    const char *a[] = {req_a->user_agent, req_a->object_id,     req_a->container_id,
                       req_a->browse_flag, req_a->filter,       req_a->sort_criteria,
                       req_a->search_criteria};
    const char *b[] = {req_b->user_agent, req_b->object_id,     req_b->container_id,
                       req_b->browse_flag, req_b->filter,       req_b->sort_criteria,
                       req_b->search_criteria};
    for (size_t i = 0; i < sizeof a / sizeof a[0]; ++i) {
        if (!texts_match(a[i], b[i])) return 0;
    }
    return 1;
}

}  // extern "C"
