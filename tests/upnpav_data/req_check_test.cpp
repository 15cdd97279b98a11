/*
 * Pins how the argument check answers a request: its return code, the log lines in their order and
 * the ObjectID it leaves behind. Two builders fill in field values for Browse and Search, make_req
 * turns them into a heap record, and one table drives the check through the cases. The check can
 * change the record, replacing an ObjectID of "-1" by "0", so a record is not shared between
 * cases. Two more tests cover null arguments and the allocations behind that replacement.
 */
#include "upnpav_data/req_builder.h"

#include <string>
#include <vector>

using upnpav_test::LogCapture;
using upnpav_test::make_req;
using upnpav_test::ReqFields;
using upnpav_test::ReqPtr;
using upnpav_test::UpnpavTest;

namespace {

// The messages below are built from this prefix, so it has to be defined first: namespace-scope
// strings in one file are initialised in the order of their definitions.
const std::string kFn = "UPNPAV_REQ_check_action_args";
const std::string kNoObjectId = kFn + " failed, reason: browse no ObjectID";
const std::string kIgnore = kFn + " ignore empty ObjectID because of user agent Xbox";
const std::string kCorrect = kFn + " correcting requested ObjectID (-1) to 0";
const std::string kNoFlag = kFn + " failed, reason: browse no BrowseFlag";
const std::string kBadFlag = kFn + " failed, reason: browse invalid BrowseFlag";
const std::string kNotZero =
    kFn + " failed, reason: StartingIndex MUST be set to 0 if BrowseFlag is equal to BrowseMetadata";
const std::string kNoContainer = kFn + " failed, reason: search no ContainerID";
const std::string kNoCriteria = kFn + " failed, reason: search empty SearchCriteria";

class ReqCheckTest : public UpnpavTest {
protected:
    // Lines pile up until clear() is called, so a test with several calls clears it between them.
    LogCapture log;
};

// The default user agent does not contain Xbox, so a missing ObjectID is refused unless a case
// passes another agent or none.
ReqFields browse(const char *object_id, const char *flag, const char *user_agent = "Player/2.0",
                 uint32_t starting_index = 0) {
    ReqFields f;
    f.object_id = object_id;
    f.browse_flag = flag;
    f.user_agent = user_agent;
    f.starting_index = starting_index;
    return f;
}

// ObjectID stays null here, which is why the search rows expect null afterwards.
ReqFields search(const char *container_id, const char *criteria, uint32_t starting_index = 0) {
    ReqFields f;
    f.container_id = container_id;
    f.search_criteria = criteria;
    f.starting_index = starting_index;
    f.user_agent = "Player/2.0";
    return f;
}

// The rows fix the order of the Browse checks: ObjectID, then BrowseFlag, then StartingIndex. With
// neither ObjectID nor flag, "Player" stops at 701 with one message, while "Xbox" gets past the
// first check and ends at 703 with two. The "-1" is replaced before the flag is looked at, so the
// record is changed even when the call returns 703.
TEST_F(ReqCheckTest, DecisionTable) {
    // Action and flag match in any letter case, but only whole: "BrowseX" returns 0 because the
    // check has no rule for it. The user agent is searched for "Xbox" or "xbox" at any position,
    // and "XBOX" does not count. An absent agent is treated like an Xbox.
    struct Case {
        const char *what;
        const char *action;
        ReqFields req;
        int result;
        std::vector<std::string> messages;  // every line logged, in order
        // Null means that the field itself has to be null, not an empty text.
        const char *object_id_after;
    } cases[] = {
        {"children", "Browse", browse("7", "BrowseDirectChildren"), 0, {}, "7"},
        {"children, paging", "Browse", browse("7", "BrowseDirectChildren", "ua", 40), 0, {}, "7"},
        {"action and flag in any case", "bROWSE", browse("7", "browsemetadata"), 0, {}, "7"},
        {"metadata needs index 0", "Browse", browse("7", "BrowseMetadata", "ua", 5), 402, {kNotZero}, "7"},
        {"unknown flag", "Browse", browse("7", "BrowseChildren"), 703, {kBadFlag}, "7"},
        {"no flag", "Browse", browse("7", nullptr), 703, {kNoFlag}, "7"},
        {"Xbox without ObjectID", "Browse", browse(nullptr, "BrowseDirectChildren", "Xbox 360/1.0"), 0,
         {kIgnore}, nullptr},
        {"xbox anywhere in the agent", "Browse", browse(nullptr, "BrowseMetadata", "MS-xbox-one"), 0,
         {kIgnore}, nullptr},
        {"no user agent", "Browse", browse(nullptr, "BrowseDirectChildren", nullptr), 0, {kIgnore},
         nullptr},
        {"Xbox, but no flag either", "Browse", browse(nullptr, nullptr, "Xbox"), 703,
         {kIgnore, kNoFlag}, nullptr},
        {"XBOX is not Xbox", "Browse", browse(nullptr, "BrowseDirectChildren", "XBOX"), 701,
         {kNoObjectId}, nullptr},
        {"ObjectID checked first", "Browse", browse(nullptr, nullptr, "Player"), 701, {kNoObjectId},
         nullptr},
        {"-1 becomes 0", "Browse", browse("-1", "BrowseDirectChildren"), 0, {kCorrect}, "0"},
        {"-1 repaired before a refusal", "Browse", browse("-1", nullptr), 703, {kCorrect, kNoFlag}, "0"},
        {"-10 is left alone", "Browse", browse("-10", "BrowseDirectChildren"), 0, {}, "-10"},
        {"blank before -1", "Browse", browse(" -1", "BrowseDirectChildren"), 0, {}, " -1"},
        {"search", "Search", search("0", "upnp:class derivedfrom \"object.item\"", 9), 0, {}, nullptr},
        {"search in lower case", "search", search("0", "*"), 0, {}, nullptr},
        {"search no container", "Search", search(nullptr, "*"), 710, {kNoContainer}, nullptr},
        {"search no criteria", "Search", search("0", nullptr), 708, {kNoCriteria}, nullptr},
        {"container checked first", "Search", search(nullptr, nullptr), 710, {kNoContainer}, nullptr},
        {"other action", "GetSearchCapabilities", ReqFields{}, 0, {}, nullptr},
        {"a longer name is another action", "BrowseX", ReqFields{}, 0, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new record for each row, since the check may have replaced the ObjectID of the last
        // one.
        ReqPtr req(make_req(c.req));
        log.clear();
        EXPECT_EQ(UPNPAV_REQ_check_action_args(c.action, req.get(), log.handle()), c.result);
        // Comparing the whole list also catches an extra line or two lines in the wrong order.
        EXPECT_EQ(log.lines(), c.messages);
        if (c.object_id_after == nullptr)
            EXPECT_EQ(req->object_id, nullptr);
        else
            EXPECT_STREQ(req->object_id, c.object_id_after);
    }
}

// The action is looked at before the record: with both null, only the missing action is logged.
// The result -1 keeps these calls apart from the positive codes for a refused request.
TEST_F(ReqCheckTest, NullActionOrRecord) {
    ReqPtr req(make_req(browse("0", "BrowseDirectChildren")));
    EXPECT_EQ(UPNPAV_REQ_check_action_args(nullptr, req.get(), log.handle()), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kFn + " failed, reason: no action"});
    log.clear();
    EXPECT_EQ(UPNPAV_REQ_check_action_args("Browse", nullptr, log.handle()), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kFn + " failed, reason: no req"});
    log.clear();
    EXPECT_EQ(UPNPAV_REQ_check_action_args(nullptr, nullptr, log.handle()), -1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kFn + " failed, reason: no action"});
}

TEST_F(ReqCheckTest, RepairCopyIsTheModulesAndItsFailureIsNotAFault) {
    ReqPtr req(make_req(browse("-1", "BrowseDirectChildren")));
    // The text made by make_req is counted under "test" and its replacement under "upnpav_data",
    // so the two counts show separately that the old one was freed and the new one allocated.
    size_t data_blocks = slab_live_blocks("upnpav_data");
    size_t test_blocks = slab_live_blocks("test");
    EXPECT_EQ(UPNPAV_REQ_check_action_args("Browse", req.get(), log.handle()), 0);
    EXPECT_EQ(slab_live_blocks("upnpav_data"), data_blocks + 1);  // the new "0"
    EXPECT_EQ(slab_live_blocks("test"), test_blocks - 1);         // the old "-1"

    // The copy fails: no ObjectID, but the check goes on and succeeds.
    ReqPtr failing(make_req(browse("-1", "BrowseMetadata")));
    log.clear();
    // Set only after make_req has finished, so the allocation refused is the copy of "0".
    slab_fail_after(0);
    // The old text is given up although no new one could be made. A result of 0 therefore does not
    // promise an ObjectID, and code that goes on with the record has to expect null.
    EXPECT_EQ(UPNPAV_REQ_check_action_args("Browse", failing.get(), log.handle()), 0);
    slab_fail_after(-1);
    EXPECT_EQ(failing->object_id, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{kCorrect});
}

}  // namespace
