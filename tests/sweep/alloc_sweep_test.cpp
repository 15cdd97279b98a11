// Every exported function that allocates, run with the k-th allocation and
// all later ones refused, for every k: no crash, no leak, and the result the
// function promises when memory runs out.
#include "support/test_support.h"

using upnpav_test::BootEnv;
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

class SweepTest : public UpnpavTest {};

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
