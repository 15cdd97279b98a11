/*
 * Holds what the tests share: a leak check around each test, temporary files for the log and the
 * boot environment, and small text helpers. LogCapture and BootEnv each tie a file to the life of
 * an object, so their destructors clean up even when a test stops early.
 */
#include "support/test_support.h"

#include "libupnpav_xml/url_escape.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace upnpav_test {

// The URL escaper keeps its buffer for the life of the library; it is let go
// around each test so that the accounting sees only what the test made.
void UpnpavTest::SetUp() {
    // A LogCapture that is a fixture member is made before SetUp and destroyed after TearDown, so
    // blocks it holds throughout are in both counts.
    slab_fail_after(-1);
    escape_urlpath_release();
    live_at_start_ = slab_live_blocks(nullptr);
}

void UpnpavTest::TearDown() {
    // A failed ASSERT can leave a test with failures still switched on.
    slab_fail_after(-1);
    escape_urlpath_release();
    EXPECT_EQ(slab_live_blocks(nullptr), live_at_start_) << "blocks leaked by this test";
}

LogCapture::LogCapture() {
    char tmpl[] = "/tmp/upnpav-log-XXXXXX";
    int fd = mkstemp(tmpl);
    // mkstemp has created the file and filled in the name; the logger opens it again by path.
    if (fd >= 0) close(fd);
    path_ = tmpl;
    log_ = clog2file_init(path_.c_str());
}

LogCapture::~LogCapture() {
    clog2file_exit(log_);
    std::remove(path_.c_str());
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        // "2026-12-22T14:36:56Z message"
        size_t sp = line.find(' ');
        // The stamp contains no blank, so the first one ends it. A line without any is kept whole.
        out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return out;
}

bool LogCapture::has(const std::string &message) const {
    for (const std::string &l : lines()) {
        if (l == message) return true;
    }
    return false;
}

void LogCapture::clear() {
    FILE *f = std::fopen(path_.c_str(), "w");
    if (f != nullptr) std::fclose(f);
}

BootEnv::BootEnv(const char *content) {
    char tmpl[] = "/tmp/upnpav-bootenv-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = tmpl;
    if (content != nullptr) {
        // The temporary stream is closed at the end of the statement, so the content is written
        // before the path is published.
        std::ofstream(path_) << content;
    } else {
        // Null content leaves the variable naming a file that does not exist, unlike an empty
        // string, which leaves an empty file.
        std::remove(path_.c_str());
    }
    setenv("UPNPAV_BOOTENV", path_.c_str(), 1);
}

BootEnv::~BootEnv() {
    unsetenv("UPNPAV_BOOTENV");
    std::remove(path_.c_str());
}

// Null passes through without an allocation; any other result is a block to be freed.
char *dup(const char *text) { return text == nullptr ? nullptr : slab_dstrdup(text, "test", __LINE__); }

std::vector<std::string> texts(const stringlist *list) {
    std::vector<std::string> out;
    for (const stringlist *n = list; n != nullptr; n = n->next) out.push_back(n->text);
    return out;
}

::testing::AssertionResult WellFormedOnceUnescaped(const std::string &fragment) {
    std::string errors = xml_errors_once_unescaped(fragment);
    if (errors.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not well-formed: " << errors;
}

}  // namespace upnpav_test
