// The settings as a user gives them: flags, the key=value file, and the
// refusals of what cannot work.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "server_harness.h"
#include "settings.h"

using namespace servertest;

namespace {

// Runs the binary to its end: exit status and what it printed.
int run(const std::string &args, std::string *out) {
    // The string goes through a shell, so quoting inside args works: `--clients ''` reaches the
    // server as an empty value. Joining stderr to stdout puts refusals in *out, whichever stream
    // they are printed on.
    std::string command = std::string(UPNPAV_SERVER_BINARY_FOR_TESTS) + " " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    // pclose waits for the program and gives its wait status, not its exit code. A run ended by a
    // signal becomes -1, which matches neither the 0 nor the 2 the tests expect.
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Settings, HelpAndRefusals) {
    std::string out;
    EXPECT_EQ(run("--help", &out), 0);
    // The last entry carries its argument text because a bare "--client" would also be found
    // inside "--clients".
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
        {"--media some/folder --answer-cache 2048", "megabytes"},
        {"--media some/folder --interface lo --address 127.0.0.1", "not both"},
        {"--media some/folder --clients ''", "no file named"},
        {"--media some/folder --config /nonexistent/file", "cannot read"},
        {"--media some/folder --colour blue", "unknown setting"},
        {"--media", "needs a value"},
    };
    // Each refusal must both exit with 2 and say its reason; the status alone would not tell one
    // refusal from another.
    for (const Case &c : cases) {
        // run() appends to the string, so without this a message left from an earlier case could
        // satisfy the search below.
        out.clear();
        EXPECT_EQ(run(c.args, &out), 2) << c.args;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
    }
}

TEST(Settings, TheFileGivesWhatTheFlagsDoNotOverride) {
    TempDir dir;
    copy_samples(dir.path + "/media");
    std::string config = dir.path + "/server.conf";
    // One line has spaces around its equals sign and the others have none; both forms have to be
    // read.
    write_file(config, "# a comment\nmedia = P," + dir.path + "/media\nname=From the file\nmax-count=3\n");
    Server s;
    std::string why;
    // The media argument is empty, so the folder must come from the file. The name is given in
    // both places, to show which one wins.
    ASSERT_TRUE(s.start("", dir.path + "/state", {"--config", config, "--name", "From the flags"}, &why)) << why;
    // Browsing before the scan is done could find fewer objects than the counts below expect.
    ASSERT_TRUE(s.wait_log("scan done", 10000)) << s.log();
    EXPECT_NE(http("GET", s.base() + "/description.xml").body.find("<friendlyName>From the flags</friendlyName>"),
              std::string::npos);
    // max-count from the file; P, shares only the pictures.
    Soap r = browse(s, "0/Photos");
    // browse() asks with a count of 0 by default, so the limit of 3 comes from the file and not
    // from the request.
    EXPECT_EQ(r.out["NumberReturned"], "3");
    unsigned music = 0;
    browse_objects(s, "0/Music", &music);
    EXPECT_EQ(music, 1u) << "its folder, none of its tracks";
    EXPECT_EQ(s.stop(), 0);
}

TEST(Settings, VersionIsTheLibrarys) {
    std::string out;
    EXPECT_EQ(run("--version", &out), 0);
    EXPECT_EQ(out, "upnpav-server (libupnpav) " UPNPAV_SERVER_EXPECTED_VERSION "\n");
}

// A line of the file that cannot be used stops the server with the file, the
// line's number and what is wrong with it.
TEST(Settings, ABadLineOfTheFileIsNamedWithItsNumber) {
    TempDir dir;
    std::string config = dir.path + "/server.conf";
    struct Case {
        const char *text, *says;
    } cases[] = {
        {"# a comment\n\nname = x\nport = 80\n", "server.conf:4: port = '80': the UPnP stack listens only on ports 49152"},
        {"media /srv/media\n", "server.conf:1: 'media /srv/media' is not a key = value line"},
        {"name = a\ncolour = blue\n", "server.conf:2: unknown setting 'colour'"},
        {"\n\n\tdebug = maybe\n", "server.conf:3: debug = 'maybe': not yes or no"},
        {"max-count = 0\n", "server.conf:1: max-count = '0': not a count"},
        {"name = a\r\nmedia = X,/srv/media\r\n", "server.conf:2: media = 'X,/srv/media': not DIR, A,DIR"},
        {"name =\n", "server.conf:1: name = '': the name is empty"},
    };
    for (const Case &c : cases) {
        write_file(config, c.text);
        std::string out;
        EXPECT_EQ(run("--config " + config, &out), 2) << c.text;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.text << ": " << out;
    }
}

// The sample file shipped for the service names every option of --help, and
// each of its examples, uncommented, is taken as it says.
TEST(Settings, TheSampleFileHasEveryOptionAndItsExamplesAreTaken) {
    std::string sample = read_file(UPNPAV_SERVER_SAMPLE_CONFIG);
    ASSERT_FALSE(sample.empty());
    std::set<std::string> options;
    std::istringstream usage(server::kUsage);
    // An option's line starts with two spaces and two dashes; its name runs from position 4 to the
    // next space, or to the end of the line. "  --port N" gives "port", from 4 up to the space at
    // 8.
    for (std::string line; std::getline(usage, line);)
        if (line.compare(0, 4, "  --") == 0) options.insert(line.substr(4, line.find(' ', 4) - 4));
    // These belong to the command line alone and are not looked for in the sample. Erasing them
    // also proves that the usage text was split as intended.
    for (const char *own : {"help", "version", "config"}) ASSERT_EQ(options.erase(own), 1u) << own;
    // With too few names found, the loop below would pass while checking next to nothing.
    ASSERT_GE(options.size(), 10u);
    for (const std::string &o : options)
        EXPECT_NE(sample.find("\n#" + o + " = "), std::string::npos) << o << " is not in the sample file";

    // address and interface exclude each other: the interface is kept.
    std::string uncommented;
    std::istringstream in(sample);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find(" = ");
        // For "#port = 49152" the separator is at 5, so the key is the 4 characters after the '#':
        // "port".
        std::string key = line.empty() || eq == std::string::npos ? "" : line.substr(1, eq - 1);
        // Only a '#' before a known option is removed, so prose that happens to hold " = " stays a
        // comment.
        if (line[0] == '#' && options.count(key) && key != "address") line.erase(0, 1);
        uncommented += line + "\n";
    }
    TempDir dir;
    std::string config = dir.path + "/upnpav-server.conf";
    write_file(config, uncommented);
    std::string arg0 = "upnpav-server", arg1 = "--config";
    // The strings above own the writable characters argv points to and must outlive the call. The
    // count of 3 leaves out the closing null.
    char *argv[] = {&arg0[0], &arg1[0], &config[0], nullptr};
    server::Settings s;
    std::string error;
    ASSERT_TRUE(server::parse_settings(3, argv, &s, &error)) << error;
    // The folders are expected in the order of the file: one for all kinds, one for audio only,
    // one for pictures only.
    ASSERT_EQ(s.folders.size(), 3u);
    EXPECT_TRUE(s.folders[0].audio && s.folders[0].video && s.folders[0].image);
    EXPECT_TRUE(s.folders[1].audio && !s.folders[1].video && !s.folders[1].image);
    EXPECT_TRUE(!s.folders[2].audio && !s.folders[2].video && s.folders[2].image);
    EXPECT_EQ(s.name, server::Settings().name) << "the sample's default is the server's";
    EXPECT_EQ(s.max_count, server::Settings().max_count);
    EXPECT_EQ(s.interface, "eth0");
    EXPECT_EQ(s.port, 49152u);
    EXPECT_EQ(s.state_dir, "/var/lib/upnpav-server");
    EXPECT_EQ(s.db, "/var/lib/upnpav-server/media.db");
    EXPECT_EQ(s.clients_table, "/etc/upnpav-server.clients");
    EXPECT_EQ(s.client_pins.size(), 2u);
    EXPECT_FALSE(s.debug);
}

// A systemd service's state folder is the default one.
TEST(Settings, StateDirectoryOfTheService) {
    const char *saved = getenv("STATE_DIRECTORY");
    // Copied because the setenv calls below may invalidate the text getenv pointed to; afterwards
    // the pointer only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    // The variable may list several folders separated by colons; the first is taken.
    setenv("STATE_DIRECTORY", "/var/lib/upnpav-server:/var/lib/other", 1);
    EXPECT_EQ(server::default_state_dir(), "/var/lib/upnpav-server");
    // A relative path is not taken as the state folder.
    setenv("STATE_DIRECTORY", "relative", 1);
    EXPECT_NE(server::default_state_dir(), "relative");
    // The environment is shared by the whole test process, so the former value, or its absence, is
    // put back for later tests.
    if (saved) setenv("STATE_DIRECTORY", keep.c_str(), 1);
    else unsetenv("STATE_DIRECTORY");
}

}  // namespace
