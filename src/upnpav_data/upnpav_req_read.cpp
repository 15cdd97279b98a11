// The request record and its reader.
#include "upnpav_data/release_texts.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Module state: the request counter and the module's debug handle.
uint32_t g_request_counter = 0;
void *g_debug_handle = nullptr;

// StartingIndex and RequestedCount are parsed as numbers; the other fields are stored as copied
// texts.
enum ArgField { A_OBJECT_ID, A_CONTAINER_ID, A_BROWSE_FLAG, A_FILTER, A_STARTING_INDEX,
                A_REQUESTED_COUNT, A_SORT_CRITERIA, A_SEARCH_CRITERIA };

struct ArgName {
    const char *name;
    ArgField field;
};

// Compared in this order, without regard to case; the first match decides.
constexpr ArgName kArgs[] = {
    {"ObjectID", A_OBJECT_ID},           {"ContainerID", A_CONTAINER_ID},
    {"BrowseFlag", A_BROWSE_FLAG},       {"Filter", A_FILTER},
    {"StartingIndex", A_STARTING_INDEX}, {"RequestedCount", A_REQUESTED_COUNT},
    {"SortCriteria", A_SORT_CRITERIA},   {"SearchCriteria", A_SEARCH_CRITERIA},
};

// strtoll semantics (blanks, sign, stop at the first non-digit); anything
// outside 0..4294967295, and an overflow, is invalid.
bool read_u32(const char *value, uint32_t *out) {
    // strtoll does not clear errno on success, so a value left by an earlier call would be
    // mistaken for its own error.
    errno = 0;
    long long v = std::strtoll(value, nullptr, 10);
    if (errno != 0 && v == 0) return false;
    // One test covers both ends. -1 turns into a value with its upper bits set, and 4294967296
    // shifted by 32 leaves 1, so both are refused. An overflow is caught here too, since strtoll
    // then returns its largest or smallest value.
    if ((static_cast<unsigned long long>(v) >> 32) != 0) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

extern "C" {

// Restarts the numbering: the next request read successfully gets id 1.
void libupnpav_init_upnpav_data(void) {
    g_request_counter = 0;
    g_debug_handle = debug_gethandle(UPNPAV_MOD_DATA);
}

// Releases at once, without looking at ref_count. Holders of a shared request go through
// UPNPAV_REQ_unlink, which calls this when the count reaches 0.
void UPNPAV_REQ_free(UPNPAV_REQ *req) {
    if (req == nullptr) return;
    char *const texts[] = {req->object_id,     req->container_id,    req->browse_flag, req->filter,
                           req->sort_criteria, req->search_criteria, req->user_agent};
    upnpav::release_record_and_texts(req, texts);
}

// Returns 0 on success, 1 for a missing pointer or memory, and 402 for a bad number. On 0 the
// caller owns *req_out, whose ref_count is still 0. The argument values are decoded in place, so
// they must be writable.
int UPNPAV_REQ_read(action_argument *args, const char *user_agent, uint8_t no_limit,
                    uint32_t max_count, UPNPAV_REQ **req_out, clog2file *log) {
    if (args == nullptr) return 1;
    if (req_out == nullptr) return 1;
    // Zeroed memory makes absent arguments read as NULL or 0, and lets the first REPLACE free an
    // empty field.
    auto *req = static_cast<UPNPAV_REQ *>(UPNPAV_CALLOC(UPNPAV_MOD_DATA, 1, sizeof(UPNPAV_REQ)));
    *req_out = req;
    if (req == nullptr) {
        libupnpav_log_msg(log, "%s failed: memory allocation failed", "UPNPAV_REQ_read");
        return 1;
    }
    for (action_argument *node = args; node != nullptr; node = node->next) {
        // A skipped argument leaves its field as it was, so an empty ObjectID later counts as
        // missing in the argument check.
        if (node->name == nullptr || upnpav::is_empty(node->value)) continue;
        // A failed decode is only logged; the value is then used as it stands.
        if (libupnpav_xml_decode_entity_references(node->value) == -1)
            libupnpav_log_msg(log, "libupnpav_xml_decode_entity_references (%s) failed.", node->value);
        const ArgName *arg = nullptr;
        for (const ArgName &a : kArgs) {
            if (strcasecmp(node->name, a.name) == 0) {
                arg = &a;
                break;
            }
        }
        if (arg == nullptr) continue;
        if (arg->field == A_STARTING_INDEX || arg->field == A_REQUESTED_COUNT) {
            uint32_t v;
            if (!read_u32(node->value, &v)) {
                libupnpav_log_msg(log,
                                  arg->field == A_STARTING_INDEX
                                      ? "UPNPAV_REQ_read invalid value for StartingIndex: %s"
                                      : "UPNPAV_REQ_read invalid value for RequestedCount: %s",
                                  node->value);
                // Texts copied from earlier arguments go with the record, and the cleared pointer
                // keeps the caller from using or freeing it again.
                UPNPAV_REQ_free(req);
                *req_out = nullptr;
                return 402;
            }
            if (arg->field == A_STARTING_INDEX) {
                req->starting_index = v;
            } else {
                req->requested_count = v;
                // With max_count 10, a request for 0 or 25 becomes 10 and 7 stays. With no_limit
                // set, 25 stays but 0 still becomes 10. If the argument is absent this code does
                // not run and the count remains 0.
                if (v == 0 || (no_limit == 0 && v > max_count)) {
                    req->requested_count = max_count;
                    libupnpav_log_msg(log, "UPNPAV_REQ_read: set RequestedCount to max:%d",
                                      static_cast<int>(max_count));
                }
            }
            continue;
        }
        // A repeated argument: the last one wins.  A failed copy leaves NULL.
        // Packed fields are assigned by name, never addressed.
        char *copy = UPNPAV_STRDUP(UPNPAV_MOD_DATA, node->value);
        switch (arg->field) {
// Freeing the old text first keeps a repeated argument from leaking. The closing break belongs to
// the switch, so the cases below do not fall through.
#define REPLACE(f)                                  \
    UPNPAV_FREE(UPNPAV_MOD_DATA, req->f);           \
    req->f = copy;                                  \
    break
            case A_OBJECT_ID: REPLACE(object_id);
            case A_CONTAINER_ID: REPLACE(container_id);
            case A_BROWSE_FLAG: REPLACE(browse_flag);
            case A_FILTER: REPLACE(filter);
            case A_SORT_CRITERIA: REPLACE(sort_criteria);
            case A_SEARCH_CRITERIA: REPLACE(search_criteria);
#undef REPLACE
            // The two numeric fields have left through continue above; this branch only keeps the
            // copy from leaking.
            default: UPNPAV_FREE(UPNPAV_MOD_DATA, copy); break;
        }
    }
    if (user_agent != nullptr) req->user_agent = UPNPAV_STRDUP(UPNPAV_MOD_DATA, user_agent);
    ++g_request_counter;
    // Id 0 is skipped on wrap-around: 4294967295 is followed by 1. Failed reads use up no id.
    if (g_request_counter == 0) g_request_counter = 1;
    req->request_id = g_request_counter;
    return 0;
}

}  // extern "C"
