/*
 * Pins the reference count of a request record and the comparison of two requests. Link adds one;
 * unlink takes one away, returns the new count and, when that is 0, releases the record and sets
 * the caller's pointer to null. The counting tests follow a record through these steps, also past
 * the ends of the counter's range. The comparison tests vary one base request and expect 1 for a
 * match, 0 for a difference and -1 for a null record.
 */
#include "upnpav_data/req_builder.h"

using upnpav_test::make_req;
using upnpav_test::ReqFields;
using upnpav_test::ReqPtr;
using upnpav_test::UpnpavTest;

namespace {

class ReqRefTest : public UpnpavTest {};

TEST_F(ReqRefTest, TheLastUnlinkReleasesTheRecord) {
    // Arrays instead of literals, because the reader decodes the value in place.
    char name[] = "ObjectID", value[] = "0";
    action_argument arg{nullptr, name, value};
    UPNPAV_REQ *req = nullptr;
    ASSERT_EQ(UPNPAV_REQ_read(&arg, "Player/2.0", 0, 10, &req, nullptr), 0);
    ASSERT_EQ(req->ref_count, 0u);
    UPNPAV_REQ_link(req);
    UPNPAV_REQ_link(req);
    EXPECT_EQ(req->ref_count, 2u);
    EXPECT_EQ(UPNPAV_REQ_unlink(&req), 1);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->ref_count, 1u);
    EXPECT_EQ(UPNPAV_REQ_unlink(&req), 0);
    EXPECT_EQ(req, nullptr);  // released: the fixture sees no leak
}

TEST_F(ReqRefTest, NullArgumentsChangeNothing) {
    UPNPAV_REQ_link(nullptr);
    EXPECT_EQ(UPNPAV_REQ_unlink(nullptr), -1);
    UPNPAV_REQ *none = nullptr;
    // The same -1 comes back from an unlink at count 0, so the result alone does not tell a
    // missing record from a wrapped count.
    EXPECT_EQ(UPNPAV_REQ_unlink(&none), -1);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ReqRefTest, CountWrapsRoundInBothDirections) {
    size_t blocks = slab_live_blocks("test");
    UPNPAV_REQ *req = make_req(ReqFields{});
    // Unlink can set req to null, so a second pointer is needed to show that it was left alone.
    UPNPAV_REQ *const kept = req;
    // An unlink at 0 wraps to 4294967295, read as -1, and keeps the record.
    EXPECT_EQ(UPNPAV_REQ_unlink(&req), -1);
    EXPECT_EQ(req, kept);
    EXPECT_EQ(req->ref_count, 4294967295u);
    // A link there wraps to 0 without releasing anything.
    UPNPAV_REQ_link(req);
    EXPECT_EQ(req->ref_count, 0u);
    EXPECT_EQ(slab_live_blocks("test"), blocks + 1);
    // Counts above the signed range are returned as they read as signed.
    req->ref_count = 0x80000001u;
    // 0x80000001 less one is 0x80000000, which read as a signed 32-bit number is INT32_MIN. A
    // negative result can thus belong to a record that is still alive.
    EXPECT_EQ(UPNPAV_REQ_unlink(&req), INT32_MIN);
    EXPECT_EQ(req, kept);
    // The count is far from 0, so another unlink would not release the record; it is freed
    // directly.
    UPNPAV_REQ_free(req);
}

// All seven texts are set, because a null text matches whatever the other side holds and would
// hide a difference.
ReqFields listing() {
    ReqFields f;
    f.object_id = "0";
    f.container_id = "5";
    f.browse_flag = "BrowseDirectChildren";
    f.filter = "dc:title,res";
    f.sort_criteria = "+dc:title";
    f.search_criteria = "*";
    f.user_agent = "Player/2.0";
    f.starting_index = 0;
    f.requested_count = 10;
    f.request_id = 1;
    return f;
}

TEST_F(ReqRefTest, CompareIgnoresIdAndPaging) {
    ReqFields next_page = listing();
    next_page.starting_index = 10;
    next_page.requested_count = 25;
    next_page.request_id = 2;
    ReqPtr a(make_req(listing())), b(make_req(next_page));
    // The reference count takes no part in the comparison: 3 against 0 still matches.
    a->ref_count = 3;
    EXPECT_EQ(UPNPAV_REQ_compare(a.get(), b.get()), 1);
    EXPECT_EQ(UPNPAV_REQ_compare(a.get(), a.get()), 1);
}

TEST_F(ReqRefTest, CompareFindsADifferenceInEveryText) {
    // Pointers to members let one loop change each text in turn while the other six stay equal, so
    // a 0 can only come from the field under test.
    const char *ReqFields::*texts[] = {&ReqFields::user_agent,   &ReqFields::object_id,
                                       &ReqFields::container_id, &ReqFields::browse_flag,
                                       &ReqFields::filter,       &ReqFields::sort_criteria,
                                       &ReqFields::search_criteria};
    for (auto field : texts) {
        ReqFields other = listing();
        // ReqFields only borrows the pointer, so this string has to live until make_req has copied
        // it.
        std::string changed = std::string(other.*field) + "x";
        other.*field = changed.c_str();
        ReqPtr a(make_req(listing())), b(make_req(other));
        EXPECT_EQ(UPNPAV_REQ_compare(a.get(), b.get()), 0) << changed;
        EXPECT_EQ(UPNPAV_REQ_compare(b.get(), a.get()), 0) << changed;
        // The same field missing on one side counts as matching.
        other.*field = nullptr;
        ReqPtr c(make_req(other));
        // Tried in both orders, since the null may stand on either side.
        EXPECT_EQ(UPNPAV_REQ_compare(a.get(), c.get()), 1) << changed;
        EXPECT_EQ(UPNPAV_REQ_compare(c.get(), a.get()), 1) << changed;
    }
}

// The comparison makes none of the allowances of the argument check: "-1" is not taken for "0",
// and a user agent that differs only in letter case is a different one.
TEST_F(ReqRefTest, CompareIsExact) {
    ReqFields root = listing(), minus_one = listing(), shouting = listing();
    minus_one.object_id = "-1";
    shouting.user_agent = "player/2.0";
    ReqPtr a(make_req(root)), b(make_req(minus_one)), c(make_req(shouting));
    EXPECT_EQ(UPNPAV_REQ_compare(a.get(), b.get()), 0);
    EXPECT_EQ(UPNPAV_REQ_compare(a.get(), c.get()), 0);
    EXPECT_EQ(UPNPAV_REQ_compare(a.get(), nullptr), -1);
    EXPECT_EQ(UPNPAV_REQ_compare(nullptr, a.get()), -1);
    EXPECT_EQ(UPNPAV_REQ_compare(nullptr, nullptr), -1);
}

}  // namespace
