// The settings as a user gives them: flags, the key=value file, and the
// refusals of what cannot work.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "server_harness.h"

using namespace servertest;

namespace {

// Runs the binary to its end: exit status and what it printed.
int run(const std::string &args, std::string *out) {
    std::string command = std::string(UPNPAV_SERVER_BINARY_FOR_TESTS) + " " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Settings, HelpAndRefusals) {
    std::string out;
    EXPECT_EQ(run("--help", &out), 0);
    for (const char *flag : {"--media", "--name", "--interface", "--address", "--port", "--db", "--state-dir",
                             "--log", "--max-count", "--config", "--clients", "--client ADDRESS,KIND"})
        EXPECT_NE(out.find(flag), std::string::npos) << flag;
    struct Case {
        const char *args, *says;
    } cases[] = {
        {"", "no media folder"},
        {"--media some/folder --port 8200", "49152"},
        {"--media some/folder --port http", "not a port"},
        {"--media X,some/folder", "A,DIR"},
        {"--media some/folder --max-count 0", "count"},
        {"--media some/folder --interface lo --address 127.0.0.1", "not both"},
        {"--media some/folder --clients ''", "no file named"},
        {"--media some/folder --config /nonexistent/file", "cannot read"},
        {"--media some/folder --colour blue", "unknown setting"},
        {"--media", "needs a value"},
    };
    for (const Case &c : cases) {
        out.clear();
        EXPECT_EQ(run(c.args, &out), 2) << c.args;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
    }
}

TEST(Settings, TheFileGivesWhatTheFlagsDoNotOverride) {
    TempDir dir;
    copy_samples(dir.path + "/media");
    std::string config = dir.path + "/server.conf";
    write_file(config, "# a comment\nmedia = P," + dir.path + "/media\nname=From the file\nmax-count=3\n");
    Server s;
    std::string why;
    ASSERT_TRUE(s.start("", dir.path + "/state", {"--config", config, "--name", "From the flags"}, &why)) << why;
    ASSERT_TRUE(s.wait_log("scan done", 10000)) << s.log();
    EXPECT_NE(http("GET", s.base() + "/description.xml").body.find("<friendlyName>From the flags</friendlyName>"),
              std::string::npos);
    // max-count from the file; P, shares only the pictures.
    Soap r = browse(s, "0/Photos");
    EXPECT_EQ(r.out["NumberReturned"], "3");
    unsigned music = 0;
    browse_objects(s, "0/Music", &music);
    EXPECT_EQ(music, 1u) << "its folder, none of its tracks";
    EXPECT_EQ(s.stop(), 0);
}

}  // namespace
