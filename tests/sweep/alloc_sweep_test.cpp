// Every exported function that allocates, run with the k-th allocation and
// all later ones refused, for every k: no crash, no leak, and the result the
// function promises when memory runs out.
#include "support/test_support.h"

#include <cstring>

using upnpav_test::ArgList;
using upnpav_test::BootEnv;
using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

unsigned long g_refused_at_start = 0;

// True when the current run had an allocation refused so far.
bool refused() { return slab_injected_failures() != g_refused_at_start; }

void release(void *block) { slab_cbcontext_free(block, "test", __LINE__); }

// Runs `call` under the sweep and checks after each run that it released all
// it made; returns the number of runs with a refused allocation.
template <typename F>
int sweep(F call) {
    int run = 0;
    return upnpav_test::sweep_allocation_failures([&] {
        SCOPED_TRACE(testing::Message() << "allocation " << run++ << " refused");
        size_t live = slab_live_blocks(nullptr);
        g_refused_at_start = slab_injected_failures();
        call();
        EXPECT_EQ(slab_live_blocks(nullptr), live) << "blocks leaked";
    });
}

// A text the function may leave out when memory runs out, but never garble.
void expect_text_or_null(const char *field, const char *text) {
    if (field != nullptr) {
        EXPECT_STREQ(field, text);
    }
}

class SweepTest : public UpnpavTest {
protected:
    LogCapture log;
};

TEST_F(SweepTest, RequestReader) {
    libupnpav_init_upnpav_data();
    int runs = sweep([&] {
        ArgList args{{"ObjectID", "a&amp;b"},       {"ContainerID", "c&lt;"},     {"BrowseFlag", "BrowseMetadata"},
                     {"Filter", "dc:title,res"},    {"StartingIndex", "2"},       {"RequestedCount", "0"},
                     {"SortCriteria", "+dc:title"}, {"SearchCriteria", "x &quot;y&quot;"}};
        UPNPAV_REQ *req = nullptr;
        int rc = UPNPAV_REQ_read(args.head(), "Agent/1.0", 0, 50, &req, log.handle());
        if (req == nullptr) {
            EXPECT_TRUE(refused());
            EXPECT_EQ(rc, 1);
            return;
        }
        // A failed decode keeps the value as it came (the node shows which),
        // a failed copy leaves the field NULL: neither fails the read.
        EXPECT_EQ(rc, 0);
        EXPECT_NE(req->request_id, 0u);
        EXPECT_EQ(req->starting_index, 2u);
        EXPECT_EQ(req->requested_count, 50u);
        expect_text_or_null(req->object_id, args.value(0));
        expect_text_or_null(req->container_id, args.value(1));
        expect_text_or_null(req->browse_flag, args.value(2));
        expect_text_or_null(req->filter, args.value(3));
        expect_text_or_null(req->sort_criteria, args.value(6));
        expect_text_or_null(req->search_criteria, args.value(7));
        expect_text_or_null(req->user_agent, "Agent/1.0");
        if (!refused()) {
            EXPECT_STREQ(req->object_id, "a&b");
            EXPECT_STREQ(req->container_id, "c<");
            EXPECT_STREQ(req->search_criteria, "x \"y\"");
            EXPECT_STREQ(req->user_agent, "Agent/1.0");
        }
        UPNPAV_REQ_free(req);
    });
    EXPECT_GE(runs, 16);  // the record, eight decodes, six copies and the user agent
}

TEST_F(SweepTest, MacAddress) {
    BootEnv env("maca 00:1A:2B:3C:4D:5E\n");
    int runs = sweep([] {
        char *mac = libupnpav_get_mac_address_lower_case();
        if (refused()) {
            EXPECT_EQ(mac, nullptr);
        } else {
            EXPECT_STREQ(mac, "001a2b3c4d5e");
        }
        release(mac);
    });
    EXPECT_GE(runs, 3);  // the split, the join and the copy
}

}  // namespace
