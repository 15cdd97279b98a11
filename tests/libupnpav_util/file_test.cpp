#include "support/test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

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
