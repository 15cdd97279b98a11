#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

using upnpav_test::UpnpavTest;
namespace fs = std::filesystem;

namespace {

class FileTest : public UpnpavTest {
protected:
    void SetUp() override {
        UpnpavTest::SetUp();
        char tmpl[] = "/tmp/upnpav-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        fs::remove_all(dir_);
        UpnpavTest::TearDown();
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    static std::string random_bytes(size_t n) {
        std::mt19937 gen(static_cast<unsigned>(n));
        std::string s(n, '\0');
        for (char &c : s) c = static_cast<char>(gen());
        return s;
    }
    static void put(const std::string &p, const std::string &content) {
        std::ofstream(p, std::ios::binary) << content;
    }
    static std::string get(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

TEST_F(FileTest, CopiesEveryByte) {
    // Around the 512-byte chunk: empty, exactly one, a short last chunk, two,
    // and a file much larger than the stream buffers.
    for (size_t size : {0, 1, 511, 512, 1000, 1024, 200000 + 3}) {
        SCOPED_TRACE(size);
        std::string content = random_bytes(size);
        put(path("src"), content);
        put(path("dst"), "old contents that are longer than some of the sources");
        ASSERT_EQ(libupnpav_copy_file(path("src").c_str(), path("dst").c_str()), 0);
        EXPECT_EQ(get(path("dst")), content);
    }
}

TEST_F(FileTest, CopyFailures) {
    put(path("src"), random_bytes(1000));
    EXPECT_EQ(libupnpav_copy_file(nullptr, path("dst").c_str()), -1);
    EXPECT_EQ(libupnpav_copy_file(path("src").c_str(), nullptr), -1);
    EXPECT_FALSE(fs::exists(path("dst")));

    EXPECT_EQ(libupnpav_copy_file(path("missing").c_str(), path("dst").c_str()), -1);
    EXPECT_FALSE(fs::exists(path("dst"))) << "no destination for a missing source";

    EXPECT_EQ(libupnpav_copy_file(path("src").c_str(), path("no/such/dir").c_str()), -1);

    // A directory opens for reading but every read fails; what was made stays.
    fs::create_directory(path("subdir"));
    EXPECT_EQ(libupnpav_copy_file(path("subdir").c_str(), path("dst").c_str()), -1);
    EXPECT_TRUE(fs::exists(path("dst")));

    // A full device: a small copy fails only when flushed, a large one while written.
    put(path("big"), random_bytes(100000));
    EXPECT_EQ(libupnpav_copy_file(path("src").c_str(), "/dev/full"), -1);
    EXPECT_EQ(libupnpav_copy_file(path("big").c_str(), "/dev/full"), -1);
}

TEST_F(FileTest, CopyOntoItselfTouchesNothing) {
    std::string content = random_bytes(1500);
    put(path("src"), content);
    fs::create_directory(path("sub"));
    fs::create_hard_link(path("src"), path("hardlink"));
    fs::create_symlink(path("src"), path("symlink"));
    for (const std::string &dst : {path("src"), path("sub/../src"), path("hardlink"), path("symlink")}) {
        SCOPED_TRACE(dst);
        EXPECT_EQ(libupnpav_copy_file(path("src").c_str(), dst.c_str()), -1);
        EXPECT_EQ(get(path("src")), content);
    }
}

// A sparse source just over 4 GiB copied into a pipe: the reader counts the
// bytes and keeps both ends, so nothing of 4 GiB lands on a disk.  Only where
// long has 32 bits can a size or offset kept in a long or a 32-bit word cut
// the copy short; elsewhere its 4 GiB (seconds under qemu, minutes under
// valgrind) are not spent.  A missing _FILE_OFFSET_BITS would make a 32-bit
// kernel refuse the open, but not qemu-user on a 64-bit one: the library's
// compile-time check of off_t covers that.
TEST_F(FileTest, CopiesAFileAbove4GiBWhole) {
    if (sizeof(long) > 4) GTEST_SKIP() << "64-bit long: the 32-bit targets run this copy";
    const uint64_t size = (uint64_t{1} << 32) + 4099;  // odd, so no low word passes for the whole
    ASSERT_EQ(static_cast<uint64_t>(static_cast<off_t>(size)), size) << "32-bit off_t";
    {
        int fd = open(path("big").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "tail", 4, static_cast<off_t>(size - 4)), 4);
        close(fd);
    }
    ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
    // Opened first and without blocking, so the copy's open never waits.
    int in = open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(in, 0);
    fcntl(in, F_SETPIPE_SZ, 1 << 20);  // fewer turns of the two threads; a hint only
    std::atomic<bool> done{false};
    int result = 1;
    std::thread copy([&] {
        result = libupnpav_copy_file(path("big").c_str(), path("pipe").c_str());
        done = true;
    });

    uint64_t got = 0;
    std::string head, tail;
    std::vector<char> buf(1 << 20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (std::chrono::steady_clock::now() < deadline) {
        bool finished = done;  // read before the pipe, so what it wrote is there
        ssize_t n = read(in, buf.data(), buf.size());
        if (n > 0) {
            // The ends only: the bytes between are the file's hole.
            size_t len = static_cast<size_t>(n);
            if (head.size() < 4) head.append(buf.data(), std::min(len, 4 - head.size()));
            tail.append(buf.data() + (len > 4 ? len - 4 : 0), std::min<size_t>(len, 4));
            if (tail.size() > 4) tail.erase(0, tail.size() - 4);
            got += len;
            // Let the pipe fill rather than wake for every block the copy writes.
            if (len < buf.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (finished) break;  // empty and no writer left
        pollfd p{in, POLLIN, 0};
        poll(&p, 1, 10);
    }
    copy.join();
    close(in);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(got, size);
    EXPECT_EQ(head, "head");
    EXPECT_EQ(tail, "tail");
}

TEST_F(FileTest, WriteAppendsOrReplaces) {
    const std::string p = path("out");
    const char a[] = {'a', '\0', 'b'};
    ASSERT_EQ(libupnpav_write_to_file(p.c_str(), a, 3, 1), 0);  // created when missing
    ASSERT_EQ(libupnpav_write_to_file(p.c_str(), "cd", 2, 1), 0);
    EXPECT_EQ(get(p), std::string("a\0bcd", 5));
    ASSERT_EQ(libupnpav_write_to_file(p.c_str(), "xyz", 3, 0), 0);
    EXPECT_EQ(get(p), "xyz");
    std::string big = random_bytes(70000);
    ASSERT_EQ(libupnpav_write_to_file(p.c_str(), big.data(), static_cast<int>(big.size()), 0), 0);
    EXPECT_EQ(get(p), big);
}

TEST_F(FileTest, WriteFailures) {
    const std::string p = path("out");
    struct Args {
        const char *path;
        const void *data;
        int length;
    } bad[] = {{nullptr, "x", 1}, {p.c_str(), nullptr, 1}, {p.c_str(), "x", 0}, {p.c_str(), "x", -5}};
    for (const Args &a : bad) {
        EXPECT_EQ(libupnpav_write_to_file(a.path, a.data, a.length, 0), -1);
        EXPECT_EQ(libupnpav_write_to_file(a.path, a.data, a.length, 1), -1);
    }
    EXPECT_FALSE(fs::exists(p)) << "bad arguments touch no file";

    EXPECT_EQ(libupnpav_write_to_file(path("no/such/dir").c_str(), "x", 1, 0), -1);
    EXPECT_EQ(libupnpav_write_to_file(path("no/such/dir").c_str(), "x", 1, 1), -1);
    // A full device fails at close for a small block and while writing a large one.
    std::string big = random_bytes(100000);
    for (int append : {0, 1}) {
        EXPECT_EQ(libupnpav_write_to_file("/dev/full", "x", 1, append), -1);
        EXPECT_EQ(libupnpav_write_to_file("/dev/full", big.data(), static_cast<int>(big.size()), append), -1);
    }
}

}  // namespace
