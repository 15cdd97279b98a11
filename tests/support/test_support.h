// Shared test support: a fixture that proves every test releases what it
// allocated, a capture of the library's log lines, record builders and an
// XML checker for element texts.
#ifndef UPNPAV_TEST_SUPPORT_H
#define UPNPAV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "libupnpav.h"
#include "support/xml_check.h"

namespace upnpav_test {

// Base fixture: after each test the allocator accounting must be back where
// it started, and failure injection is switched off again.
class UpnpavTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    size_t live_at_start_ = 0;
};

// A real log file in a temporary folder; lines() gives the messages without
// their time stamps.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    clog2file *handle() const { return log_; }
    std::vector<std::string> lines() const;
    // True when some line equals `message` exactly.
    bool has(const std::string &message) const;
    void clear();
    const std::string &path() const { return path_; }

private:
    std::string path_;
    clog2file *log_ = nullptr;
};

// A boot-loader environment file with `content` ("name value" lines) for
// as long as the object lives; NULL content means no file at all.
class BootEnv {
public:
    explicit BootEnv(const char *content);
    ~BootEnv();
    BootEnv(const BootEnv &) = delete;
    BootEnv &operator=(const BootEnv &) = delete;

private:
    std::string path_;
};

// An argument list as the SOAP layer builds it: writable values, linked nodes.
// An argument list as the SOAP layer builds it: writable values, linked nodes.
class ArgList {
public:
    ArgList(std::initializer_list<std::pair<const char *, const char *>> pairs) {
        for (const auto &p : pairs) {
            names_.emplace_back(p.first ? p.first : "");
            values_.emplace_back(p.second ? p.second : "");
            has_name_.push_back(p.first != nullptr);
            has_value_.push_back(p.second != nullptr);
        }
        nodes_.resize(names_.size());
        for (size_t i = 0; i < nodes_.size(); ++i) {
            nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
            nodes_[i].name = has_name_[i] ? &names_[i][0] : nullptr;
            nodes_[i].value = has_value_[i] ? &values_[i][0] : nullptr;
        }
    }
    action_argument *head() { return nodes_.empty() ? nullptr : &nodes_[0]; }
    const char *value(size_t i) const { return nodes_[i].value; }

private:
    std::vector<std::string> names_, values_;
    std::vector<bool> has_name_, has_value_;
    std::vector<action_argument> nodes_;
};

// The filter record of a Filter text, released with the holder (NULL text:
// no record).
class Filter {
public:
    explicit Filter(const char *text)
        : values_(text != nullptr ? upnpav_read_filter_values(text) : nullptr) {}
    ~Filter() { upnpav_filter_values_free(values_); }
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    operator const upnpav_filter_values *() const { return values_; }

private:
    upnpav_filter_values *values_;
};

// A slab copy of `text` (NULL stays NULL), as the media server fills records.
char *dup(const char *text);

// A zeroed record from the slab, as the media server makes one.
template <typename Record>
Record *new_record() {
    return static_cast<Record *>(slab_dcalloc(1, sizeof(Record), "test", __LINE__));
}

// The texts of a string list, in order.
std::vector<std::string> texts(const stringlist *list);

// Parses `fragment` after undoing one level of escaping: a whole DIDL-Lite
// document, or elements that are wrapped in one.  Any libxml2 error or
// warning fails, with its message.
::testing::AssertionResult WellFormedOnceUnescaped(const std::string &fragment);

// Runs `call` with the k-th allocation failing, for k = 0, 1, ... until a run
// completes without hitting an injected failure; returns the number of
// allocations the call makes.
// `call` must release whatever it gets back.
template <typename F>
int sweep_allocation_failures(F call) {
    int k = 0;
    for (;; ++k) {
        unsigned long before = slab_injected_failures();
        slab_fail_after(k);
        call();
        slab_fail_after(-1);
        if (slab_injected_failures() == before) break;  // no allocation failed: done
        if (k > 100000) break;
    }
    return k;
}

}  // namespace upnpav_test

#endif
