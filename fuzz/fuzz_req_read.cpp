// Argument lists as a hostile client's SOAP request gives them: known names in
// any case, unknown and missing names, any values, any user agent.
#include "fuzz_support.h"

#include <strings.h>

#include <cstring>
#include <vector>

namespace {

// The input's text part, line by line: the user agent, then one argument per
// line as name=value; a line without "=" has no value, a line that starts
// with a tab has no name.
struct ArgList {
    std::vector<std::string> names, values;
    std::vector<bool> has_name, has_value;
    std::vector<action_argument> nodes;
    std::string agent;

    explicit ArgList(const std::string &text) {
        size_t pos = 0;
        bool first = true;
        while (pos <= text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            if (first) {
                agent = line;
                first = false;
                continue;
            }
            size_t eq = line.find('=');
            bool named = line.empty() || line[0] != '\t';
            names.push_back(named ? line.substr(0, eq) : "");
            values.push_back(eq == std::string::npos ? "" : line.substr(eq + 1));
            has_name.push_back(named);
            has_value.push_back(eq != std::string::npos);
        }
        nodes.resize(names.size());
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
            nodes[i].name = has_name[i] ? &names[i][0] : nullptr;
            nodes[i].value = has_value[i] ? &values[i][0] : nullptr;
        }
    }
    action_argument *head() { return nodes.empty() ? nullptr : &nodes[0]; }

    // The value the record must hold for a text argument: the last non-empty
    // occurrence, as the node holds it after decoding.
    const char *last_value(const char *name) const {
        const char *found = nullptr;
        for (const action_argument &n : nodes) {
            if (n.name != nullptr && n.value != nullptr && *n.value != '\0' && strcasecmp(n.name, name) == 0)
                found = n.value;
        }
        return found;
    }
};

// Argument fields are never empty; the user agent is copied as it is.
void check_text(const char *field, const char *expected, bool refusing, bool may_be_empty = false) {
    if (field == nullptr) {
        FUZZ_CHECK(expected == nullptr || refusing);  // a failed copy leaves the field NULL
        return;
    }
    FUZZ_CHECK(may_be_empty || *field != '\0');
    FUZZ_CHECK(expected != nullptr && std::strcmp(field, expected) == 0);
}

// Both checks on the record; only a Browse may repair the ObjectID "-1".
void check_action(UPNPAV_REQ *req) {
    bool minus_one = req->object_id != nullptr && std::strcmp(req->object_id, "-1") == 0;
    int rc = UPNPAV_REQ_check_action_args("Search", req, upnpav_fuzz::null_log());
    FUZZ_CHECKF(rc == 0 || rc == 708 || rc == 710, "Search gave %d", rc);
    FUZZ_CHECK((rc == 0) == (req->container_id != nullptr && req->search_criteria != nullptr));
    rc = UPNPAV_REQ_check_action_args("browse", req, upnpav_fuzz::null_log());
    FUZZ_CHECKF(rc == 0 || rc == 402 || rc == 701 || rc == 703, "Browse gave %d", rc);
    if (minus_one) FUZZ_CHECK(req->object_id == nullptr || std::strcmp(req->object_id, "0") == 0);
    FUZZ_CHECK(UPNPAV_REQ_check_action_args("GetSortCapabilities", req, nullptr) == 0);
}

// A copy of the record's texts with other paging matches it; a copy with
// one set text changed does not.
void check_compare(const UPNPAV_REQ *req) {
    FUZZ_CHECK(UPNPAV_REQ_compare(req, req) == 1);
    FUZZ_CHECK(UPNPAV_REQ_compare(req, nullptr) == -1);
    auto *copy = static_cast<UPNPAV_REQ *>(slab_dcalloc(1, sizeof(UPNPAV_REQ), "fuzz", __LINE__));
    if (copy == nullptr) return;  // refusing
    char *UPNPAV_REQ::*const texts[] = {&UPNPAV_REQ::user_agent, &UPNPAV_REQ::object_id, &UPNPAV_REQ::container_id,
                                        &UPNPAV_REQ::browse_flag, &UPNPAV_REQ::filter, &UPNPAV_REQ::sort_criteria,
                                        &UPNPAV_REQ::search_criteria};
    for (auto field : texts) copy->*field = slab_dstrdup(req->*field, "fuzz", __LINE__);
    copy->starting_index = req->starting_index + 1;
    copy->requested_count = req->requested_count + 1;
    copy->request_id = req->request_id + 1;
    FUZZ_CHECK(UPNPAV_REQ_compare(req, copy) == 1);  // also where a copy failed: NULL matches anything
    for (auto field : texts) {
        if (req->*field == nullptr || copy->*field == nullptr) continue;
        std::string changed = std::string(req->*field) + "x";
        char *saved = copy->*field;
        copy->*field = &changed[0];
        FUZZ_CHECK(UPNPAV_REQ_compare(req, copy) == 0 && UPNPAV_REQ_compare(copy, req) == 0);
        copy->*field = saved;
    }
    UPNPAV_REQ_free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    libupnpav_init_upnpav_data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    upnpav_fuzz::InputScope scope(data);
    uint8_t no_limit = data.ConsumeBool() ? 1 : 0;
    uint32_t max_count = data.ConsumeIntegral<uint32_t>();
    bool has_agent = data.ConsumeBool();
    ArgList args(data.ConsumeRemainingBytesAsString());
    const std::string &agent = args.agent;

    UPNPAV_REQ *req = nullptr;
    int rc = UPNPAV_REQ_read(args.head(), has_agent ? agent.c_str() : nullptr, no_limit, max_count, &req,
                             upnpav_fuzz::null_log());
    FUZZ_CHECKF(rc == 0 || rc == 1 || rc == 402, "result %d", rc);
    if (rc != 0) {
        FUZZ_CHECK(req == nullptr);
        FUZZ_CHECK(rc != 1 || args.head() == nullptr || scope.refusing());
        return 0;
    }
    FUZZ_CHECK(req != nullptr);
    FUZZ_CHECK(req->ref_count == 0 && req->request_id != 0);
    FUZZ_CHECK(no_limit || req->requested_count <= max_count);
    const bool refusing = scope.refusing();
    check_text(req->object_id, args.last_value("ObjectID"), refusing);
    check_text(req->container_id, args.last_value("ContainerID"), refusing);
    check_text(req->browse_flag, args.last_value("BrowseFlag"), refusing);
    check_text(req->filter, args.last_value("Filter"), refusing);
    check_text(req->sort_criteria, args.last_value("SortCriteria"), refusing);
    check_text(req->search_criteria, args.last_value("SearchCriteria"), refusing);
    check_text(req->user_agent, has_agent ? agent.c_str() : nullptr, refusing, true);

    check_action(req);
    check_compare(req);
    UPNPAV_REQ_free(req);
    return 0;
}
