#include "support/test_support.h"

#include <string>

using upnpav_test::UpnpavTest;

namespace {

using ClientQuirksTest = UpnpavTest;

// A client description as Sony players send it, with the given mv value.
std::string sony(const std::string &mv) {
    return "av=\"5.0\"; cn=\"Sony Corporation\"; mn=\"Blu-ray Disc Player\"; mv=\"" + mv + "\"";
}

TEST_F(ClientQuirksTest, SonyModelVersionBelowTwo) {
    struct Case {
        std::string info;
        int expected;
    } cases[] = {
        {sony("1.7"), 1},
        {sony("1.99"), 1},
        {sony("2.0"), 0},
        {sony("10.1"), 0},
        {sony(""), 1},     // no number reads as 0
        {sony("abc"), 1},
        {sony("nan"), 0},  // not a number is not below 2.0
        {sony("inf"), 0},
        {"cn=\"Sony\"; mn=\"TV\"", 0},                 // no mv piece
        {"cn=\"Other\"; mv=\"1.5\"", 0},               // no Sony
        {"cn=\"sony\"; mv=\"1.5\"", 0},                // case matters
        {"SonyTV;mv=\"1.5\"", 1},                      // no blank before mv
        {"Sony;  mv=\"1.5\"", 0},                      // only one blank is stepped over
        {"Sony; mv=\"1.5\"; mv=\"3.0\"", 1},           // the first mv piece decides
        {"Sony; mv=\"3.0\"; mv=\"1.5\"", 0},
        {"Sony; mv=; mv=\"1.5\"", 1},                  // too short to decide
        {"Sony; mv=\"; mv=\"3.0\"", 0},
        {"Sony; mn=\"mv=1.0\"; mv=\"2.1\"", 0},        // mv must begin the piece
        {"Sony;mv;;mv=\"1.0\"", 1},
    };
    for (const Case &c : cases) {
        std::string copy = c.info;
        EXPECT_EQ(libupnpav_is_incompatible_sony_client(copy.c_str()), c.expected) << c.info;
        EXPECT_EQ(copy, c.info);  // the caller's text is never changed
    }
    EXPECT_EQ(libupnpav_is_incompatible_sony_client(nullptr), 0);
    EXPECT_EQ(libupnpav_is_incompatible_sony_client(""), 0);
}

TEST_F(ClientQuirksTest, FailedSplitCountsAsCompatible) {
    const std::string info = sony("1.7");
    int failures = 0;
    upnpav_test::sweep_allocation_failures([&] {
        unsigned long before = slab_injected_failures();
        int result = libupnpav_is_incompatible_sony_client(info.c_str());
        bool failed = slab_injected_failures() != before;
        EXPECT_EQ(result, failed ? 0 : 1);
        failures += failed;
    });
    EXPECT_GT(failures, 0);
}

}  // namespace
