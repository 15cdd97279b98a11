/*
 * Checks how a list of name and value nodes becomes a request record. The reader decodes entities
 * in the caller's own nodes, copies or converts the values into the fields their names select, and
 * holds RequestedCount to a limit. Most tests run it on a short list and then look at the return
 * code, the record and the log; one calls the decoder directly. Successful reads number their
 * records from a counter that the init call restarts, so the fixture calls init before each test.
 */
#include "support/test_support.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using upnpav_test::LogCapture;
using upnpav_test::UpnpavTest;

namespace {

using Args = upnpav_test::ArgList;

class ReqReadTest : public UpnpavTest {
protected:
    void SetUp() override {
        UpnpavTest::SetUp();
        // Restarts the request numbers, so the first successful read of a test gets 1 whatever ran
        // before it.
        libupnpav_init_upnpav_data();
    }
    LogCapture log;
};

TEST_F(ReqReadTest, ReadsTheEightArgumentsAndTheUserAgent) {
    // The list mixes letter case in the names, repeats Filter and BrowseFlag, and ends with a node
    // whose name is null, which must be passed over.
    Args args{{"objectid", "12"},          {"ContainerID", "7"},        {"BROWSEFLAG", "BrowseMetadata"},
              {"Filter", "dc:title"},      {"StartingIndex", "3"},      {"RequestedCount", "20"},
              {"SortCriteria", "+dc:title"}, {"SearchCriteria", "a&amp;b"}, {"Unknown", "x&lt;y"},
              {"Filter", "res"},           {"BrowseFlag", ""},          {nullptr, "v"}};
    UPNPAV_REQ *req = nullptr;
    ASSERT_EQ(UPNPAV_REQ_read(args.head(), "Agent/1", 0, 100, &req, log.handle()), 0);
    ASSERT_NE(req, nullptr);
    // The reader hands out a record without references; a holder links it before it may unlink it.
    EXPECT_EQ(req->ref_count, 0u);
    EXPECT_EQ(req->request_id, 1u);
    EXPECT_STREQ(req->object_id, "12");
    EXPECT_STREQ(req->container_id, "7");
    EXPECT_STREQ(req->browse_flag, "BrowseMetadata");  // the empty repeat is skipped
    EXPECT_STREQ(req->filter, "res");                  // the last one wins
    EXPECT_EQ(req->starting_index, 3u);
    EXPECT_EQ(req->requested_count, 20u);
    EXPECT_STREQ(req->sort_criteria, "+dc:title");
    EXPECT_STREQ(req->search_criteria, "a&b");
    EXPECT_STREQ(req->user_agent, "Agent/1");
    // Nodes are counted from 0: SearchCriteria is 7 and Unknown is 8.
    EXPECT_STREQ(args.value(7), "a&b");   // decoded in the caller's node
    EXPECT_STREQ(args.value(8), "x<y");   // unknown names are decoded too
    EXPECT_TRUE(log.lines().empty());
    UPNPAV_REQ_free(req);
}

TEST_F(ReqReadTest, EmptyValuesAndMissingUserAgentLeaveFieldsNull) {
    Args args{{"Filter", ""}};
    UPNPAV_REQ *req = nullptr;
    ASSERT_EQ(UPNPAV_REQ_read(args.head(), nullptr, 0, 10, &req, log.handle()), 0);
    EXPECT_EQ(req->filter, nullptr);
    EXPECT_EQ(req->user_agent, nullptr);
    EXPECT_EQ(req->requested_count, 0u);  // absent: no limit applied
    UPNPAV_REQ_free(req);

    // With an empty list the reader returns 1 before it writes to the out pointer. The value 0x1
    // is only a marker to compare with and is not read through.
    UPNPAV_REQ *untouched = reinterpret_cast<UPNPAV_REQ *>(0x1);
    EXPECT_EQ(UPNPAV_REQ_read(nullptr, nullptr, 0, 10, &untouched, log.handle()), 1);
    EXPECT_EQ(untouched, reinterpret_cast<UPNPAV_REQ *>(0x1));
    UPNPAV_REQ_free(nullptr);
}

// 4294967295 is the largest value that fits 32 bits, and one more gives 402. A leading blank or
// plus is accepted and reading stops at the first character that is no digit, so "12abc" gives 12
// and "abc" gives 0. A minus is refused instead of wrapping round to a large number.
TEST_F(ReqReadTest, NumbersAreCheckedLikeTheStandardConversion) {
    struct Case {
        const char *text;
        int result;
        uint32_t value;
    } cases[] = {
        {"4294967295", 0, 4294967295u}, {"4294967296", 402, 0}, {"-1", 402, 0},
        {"99999999999999999999", 402, 0}, {"+5", 0, 5},         {" 7", 0, 7},
        {"12abc", 0, 12},               {"abc", 0, 0},          {"0", 0, 0},
    };
    for (const Case &c : cases) {
        Args args{{"ObjectID", "0"}, {"StartingIndex", c.text}};
        UPNPAV_REQ *req = nullptr;
        // Cleared for each case, so that the message found below comes from this read.
        log.clear();
        EXPECT_EQ(UPNPAV_REQ_read(args.head(), "ua", 0, 10, &req, log.handle()), c.result) << c.text;
        if (c.result == 0) {
            ASSERT_NE(req, nullptr);
            EXPECT_EQ(req->starting_index, c.value) << c.text;
            UPNPAV_REQ_free(req);
        } else {
            EXPECT_EQ(req, nullptr);  // released with the ObjectID copy (the fixture checks)
            EXPECT_TRUE(log.has(std::string("UPNPAV_REQ_read invalid value for StartingIndex: ") + c.text));
        }
    }
    Args bad_count{{"RequestedCount", "-3"}};
    UPNPAV_REQ *req = nullptr;
    EXPECT_EQ(UPNPAV_REQ_read(bad_count.head(), nullptr, 0, 10, &req, log.handle()), 402);
    EXPECT_TRUE(log.has("UPNPAV_REQ_read invalid value for RequestedCount: -3"));
}

// A count of 0 becomes max_count whatever no_limit says, while a larger count is cut only when
// no_limit is 0. With a maximum of 100, "500" becomes 100 or stays 500 accordingly. A count of
// exactly 100 is not cut and logs nothing.
TEST_F(ReqReadTest, RequestedCountLimitRule) {
    struct Case {
        const char *count;
        uint8_t no_limit;
        uint32_t expected;
        bool logged;
    } cases[] = {
        {"0", 0, 100, true}, {"0", 1, 100, true},    {"500", 0, 100, true},
        {"500", 1, 500, false}, {"100", 0, 100, false}, {"99", 0, 99, false},
        // Text reads as 0 and so gets max_count; an empty value is no count.
        {"abc", 0, 100, true}, {"", 0, 0, false},
    };
    for (const Case &c : cases) {
        Args args{{"RequestedCount", c.count}};
        UPNPAV_REQ *req = nullptr;
        log.clear();
        ASSERT_EQ(UPNPAV_REQ_read(args.head(), nullptr, c.no_limit, 100, &req, log.handle()), 0);
        EXPECT_EQ(req->requested_count, c.expected) << c.count << " no_limit " << int(c.no_limit);
        EXPECT_EQ(log.has("UPNPAV_REQ_read: set RequestedCount to max:100"), c.logged) << c.count;
        UPNPAV_REQ_free(req);
    }
}

TEST_F(ReqReadTest, RequestCounterSkipsFailedReadsAndZero) {
    Args good{{"ObjectID", "0"}};
    Args bad{{"StartingIndex", "-1"}};
    UPNPAV_REQ *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(UPNPAV_REQ_read(good.head(), nullptr, 0, 1, &a, nullptr), 0);
    // The refused read between two good ones takes no number: the good ones get 1 and 2, not 1 and
    // 3.
    EXPECT_EQ(UPNPAV_REQ_read(bad.head(), nullptr, 0, 1, &b, nullptr), 402);
    ASSERT_EQ(UPNPAV_REQ_read(good.head(), nullptr, 0, 1, &c, nullptr), 0);
    EXPECT_EQ(a->request_id, 1u);
    EXPECT_EQ(c->request_id, 2u);
    UPNPAV_REQ_free(a);
    UPNPAV_REQ_free(c);

    // A second init restarts the numbering.
    libupnpav_init_upnpav_data();
    UPNPAV_REQ *r = nullptr;
    ASSERT_EQ(UPNPAV_REQ_read(good.head(), nullptr, 0, 1, &r, nullptr), 0);
    EXPECT_EQ(r->request_id, 1u);
    UPNPAV_REQ_free(r);
}

// Text produced by a replacement is not looked at again: in "a&amp;lt;b" the first entity becomes
// "&", and the "&lt;" this forms stays as it is. Numeric references, upper-case names and an
// entity without its semicolon are left unchanged.
TEST_F(ReqReadTest, DecodesTheFiveEntitiesInOnePass) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a&amp;lt;b", "a&lt;b"},
        {"&lt;&gt;&quot;&amp;&apos;", "<>\"&'"},
        {"&#38;&LT;x&am", "&#38;&LT;x&am"},
        {"", ""},
        {"&&amp;&", "&&&"},
    };
    for (const Case &c : cases) {
        // Decoding works in place, so each case needs a writable copy. The string keeps its old
        // length, and c_str() is compared only up to the first zero byte.
        std::string buf = c.in;
        EXPECT_EQ(libupnpav_xml_decode_entity_references(&buf[0]), 0);
        EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    }
    char shrink[] = "&lt;&lt;ab";  // 10 bytes down to 4
    ASSERT_EQ(libupnpav_xml_decode_entity_references(shrink), 0);
    EXPECT_STREQ(shrink, "<<ab");
    // The text now ends at index 4, and the bytes from there to the old terminator at index 10
    // have to be zero, with no remains of the longer text.
    for (size_t i = 4; i <= 10; ++i) EXPECT_EQ(shrink[i], '\0') << i;
    EXPECT_EQ(libupnpav_xml_decode_entity_references(nullptr), -1);
}

TEST_F(ReqReadTest, EveryAllocationFailureIsClean) {
    // The record itself: 1 and the message, *req_out NULL.
    {
        Args args{{"ObjectID", "0"}};
        // Unlike the empty list, a refused record does write the out pointer: the marker has to be
        // replaced by null.
        UPNPAV_REQ *req = reinterpret_cast<UPNPAV_REQ *>(0x1);
        slab_fail_after(0);
        EXPECT_EQ(UPNPAV_REQ_read(args.head(), "ua", 0, 1, &req, log.handle()), 1);
        slab_fail_after(-1);
        EXPECT_EQ(req, nullptr);
        EXPECT_TRUE(log.has("UPNPAV_REQ_read failed: memory allocation failed"));
    }
    // A failed decode keeps the undecoded value and is logged; a failed copy
    // leaves its field NULL.  No run may leak.
    int runs = upnpav_test::sweep_allocation_failures([&] {
        // Built anew in each run because decoding changes the nodes. Only the first value contains
        // an entity, so only there can a failed decode be seen in the field.
        Args args{{"ObjectID", "a&amp;b"}, {"Filter", "*"}, {"RequestedCount", "5"}};
        UPNPAV_REQ *req = nullptr;
        int rc = UPNPAV_REQ_read(args.head(), "ua", 0, 10, &req, log.handle());
        // Only a missing record makes the read fail. A lost decode or copy still returns 0, so
        // fields have to be tested for null even after success.
        EXPECT_EQ(rc, req == nullptr ? 1 : 0);
        if (req != nullptr) {
            // The number is converted without a copy, and "5" reads the same decoded or not, so no
            // refused allocation may change it.
            EXPECT_EQ(req->requested_count, 5u);
            if (req->object_id != nullptr) {
                EXPECT_TRUE(std::strcmp(req->object_id, "a&b") == 0 ||
                            std::strcmp(req->object_id, "a&amp;b") == 0);
            }
        }
        UPNPAV_REQ_free(req);
    });
    EXPECT_GE(runs, 6);  // record, 3 decodes, 2 copies and the user agent
    // The log is not cleared between runs, so the message from the run that refused the first
    // decode is still there.
    EXPECT_TRUE(log.has("libupnpav_xml_decode_entity_references (a&amp;b) failed."));
}

}  // namespace
