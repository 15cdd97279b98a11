// The server's messages on standard error: levels the journal reads when
// standard error is the journal's stream, times of day otherwise.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "log.h"

namespace {

std::string file_id(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "";
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// What the five kinds of message write to standard error, with JOURNAL_STREAM
// naming standard error's file (journal), another file, or nothing.
std::string messages(const char *stream) {
    std::string path = (std::filesystem::temp_directory_path() / "upnpav-log-test-XXXXXX").string();
    std::string other = path;
    int fd = mkstemp(&path[0]);
    int other_fd = mkstemp(&other[0]);
    if (fd < 0 || other_fd < 0) return "no temporary file";
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    std::string journal = std::string(stream) == "journal" ? file_id(fd) : std::string(stream) == "other" ? file_id(other_fd) : "";
    if (journal.empty()) unsetenv("JOURNAL_STREAM");
    else setenv("JOURNAL_STREAM", journal.c_str(), 1);
    std::string error;
    server::log_open("", true, &error);
    server::log_error("e");
    server::log_warning("w");
    server::log_info("i");
    server::log_debug("d");
    server::log_fatal("f");
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    unsetenv("JOURNAL_STREAM");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    close(fd);
    close(other_fd);
    unlink(path.c_str());
    unlink(other.c_str());
    return text.str();
}

// The lines with each "HH:MM:SS.mmm " at their start cut to "T ".
std::string without_times(const std::string &text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        bool stamped = line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ' ';
        for (size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) stamped = stamped && isdigit(static_cast<unsigned char>(line[i]));
        out += (stamped ? "T " + line.substr(13) : line) + "\n";
    }
    return out;
}

TEST(Log, LevelsForTheJournalTimesElsewhere) {
    EXPECT_EQ(messages("journal"), "<3>e\n<4>w\n<6>i\n<7>d\n<3>upnpav-server: f\n");
    for (const char *stream : {"other", "none"})
        EXPECT_EQ(without_times(messages(stream)), "T error: e\nT warning: w\nT i\nT debug: d\nupnpav-server: f\n")
            << stream;
}

}  // namespace
