// Request records as the reader leaves them, built straight from field
// values, for the tests of the operations that take a read request.
#ifndef UPNPAV_TEST_REQ_BUILDER_H
#define UPNPAV_TEST_REQ_BUILDER_H

#include "support/test_support.h"

#include <memory>

namespace upnpav_test {

// The texts are borrowed pointers that must stay valid until make_req has copied them. Null stands
// for an absent argument, so the defaults describe a request without any.
struct ReqFields {
    const char *object_id = nullptr;
    const char *container_id = nullptr;
    const char *browse_flag = nullptr;
    const char *filter = nullptr;
    const char *sort_criteria = nullptr;
    const char *search_criteria = nullptr;
    const char *user_agent = nullptr;
    uint32_t starting_index = 0;
    uint32_t requested_count = 0;
    uint32_t request_id = 1;
};

struct ReqDeleter {
    // Frees the record directly instead of unlinking it, so a test can set ref_count, as the
    // compare test does with 3, and still have it released.
    void operator()(UPNPAV_REQ *req) const { UPNPAV_REQ_free(req); }
};
using ReqPtr = std::unique_ptr<UPNPAV_REQ, ReqDeleter>;

inline UPNPAV_REQ *make_req(const ReqFields &f) {
    // Zeroed memory starts ref_count at 0. The allocation has to succeed, so records are built
    // before slab_fail_after is switched on.
    auto *req = static_cast<UPNPAV_REQ *>(slab_dcalloc(1, sizeof(UPNPAV_REQ), "test", __LINE__));
    req->request_id = f.request_id;
    req->object_id = dup(f.object_id);
    req->container_id = dup(f.container_id);
    req->browse_flag = dup(f.browse_flag);
    req->filter = dup(f.filter);
    req->starting_index = f.starting_index;
    req->requested_count = f.requested_count;
    req->sort_criteria = dup(f.sort_criteria);
    req->search_criteria = dup(f.search_criteria);
    req->user_agent = dup(f.user_agent);
    return req;
}

}  // namespace upnpav_test

#endif
