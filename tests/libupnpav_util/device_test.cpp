/*
 * Checks the MAC address text, the test for a plausible clock and the deletion of timers. The file
 * defines its own timeout_del, which notes each id in g_cancelled and then passes it on, so the
 * tests can see both what the library cancels and the effect on real timers. The list is global,
 * so a test has to clear it before using it.
 */
#include "support/test_support.h"

#include <dlfcn.h>

#include <climits>
#include <vector>

using upnpav_test::BootEnv;
using upnpav_test::UpnpavTest;

// Every timer id the library cancels, forwarded to the platform afterwards.
static std::vector<int> g_cancelled;

extern "C" void timeout_del(int id) {
    g_cancelled.push_back(id);
    using Fn = void (*)(int);
    // RTLD_NEXT finds the next definition after this one; an ordinary call by name would come back
    // here and recurse. The lookup runs once, on the first call.
    static Fn platform = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "timeout_del"));
    if (platform != nullptr) platform(id);
}

namespace {

class DeviceTest : public UpnpavTest {};

// Colons are dropped and letters lowered without checking length or digits, so AB::CD: gives abcd.
// An entry that is present but empty gives an empty text, not the fallback address.
TEST_F(DeviceTest, MacAddressIsPlainLowerCaseHex) {
    struct Case {
        const char *bootenv;
        const char *mac;
    } cases[] = {
        {nullptr, "010203040506"},                          // no boot environment at all
        {"macb 00:11:22:33:44:55\n", "010203040506"},       // no "maca"
        {"maca 00:1A:2B:3C:4D:5E\n", "001a2b3c4d5e"},
        {"maca 0a1b2c3d4e5f\n", "0a1b2c3d4e5f"},
        {"maca AB::CD:\n", "abcd"},                          // any text is taken
        {"maca \n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bootenv ? c.bootenv : "(no file)");
        BootEnv env(c.bootenv);
        char *mac = libupnpav_get_mac_address_lower_case();
        ASSERT_NE(mac, nullptr);
        EXPECT_STREQ(mac, c.mac);
        EXPECT_NE(mac, firmhold_getenv("maca"));  // a copy, not the platform's text
        // One live block means that the returned text is the only memory left over, so the count
        // has to be taken before the free.
        EXPECT_EQ(slab_live_blocks("libupnpav_util"), 1u);
        slab_cbcontext_free(mac, "test", __LINE__);
    }
}

// The limit itself is not valid: 1279411200 fails and one second later passes.
TEST_F(DeviceTest, ClockIsValidOnlyAfterJuly2010) {
    struct Case {
        int32_t t;
        int valid;
    } cases[] = {{1279411200, 0}, {1279411201, 1}, {INT32_MAX, 1}, {0, 0}, {-1, 0}, {INT32_MIN, 0}};
    for (const Case &c : cases) EXPECT_EQ(libupnpav_is_valid_ar7_time(c.t), c.valid) << c.t;
}

// Only ids above 0 are cancelled, yet the variable ends as 0 in every case, so -3 is cleared
// without a cancel.
TEST_F(DeviceTest, DeleteTimerCancelsOnlySetTimersAndClearsTheVariable) {
    struct Case {
        int value;
        std::vector<int> cancelled;
    } cases[] = {{7, {7}}, {1, {1}}, {0, {}}, {-3, {}}, {INT_MIN, {}}};
    for (const Case &c : cases) {
        g_cancelled.clear();
        int timer = c.value;
        libupnpav_delete_timer(&timer);
        EXPECT_EQ(timer, 0) << c.value;
        EXPECT_EQ(g_cancelled, c.cancelled) << c.value;
    }
    g_cancelled.clear();
    libupnpav_delete_timer(nullptr);
    EXPECT_TRUE(g_cancelled.empty());
}

TEST_F(DeviceTest, DeleteTimerReachesThePlatformTimer) {
    int kept = timeout_add(100, [](void *) {}, nullptr);
    int timer = timeout_add(100, [](void *) {}, nullptr);
    ASSERT_GT(timer, 0);
    // The id is saved because the call sets the variable to 0.
    int id = timer;
    libupnpav_delete_timer(&timer);
    EXPECT_EQ(timeout_pending(id), 0);
    EXPECT_EQ(timeout_pending(kept), 1);
    timeout_del(kept);
}

}  // namespace
