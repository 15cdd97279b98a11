/*
 * Builds the media files the tests read and reports what ffprobe finds in them. make_all turns
 * each row of kTable into a shell command and runs it unless the file already exists, so the cost
 * is paid once per build folder. ffprobe flattens the tool's output into a map, and number reads
 * single values from it. File names and paths go to the shell in single quotes, so they must not
 * contain one themselves.
 */
#include "stream_fixtures.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fixtures {

namespace {

// One second of a test picture and a tone: small, but real streams.
constexpr char kPicture[] = "-f lavfi -i testsrc=size=%s:rate=%s";
constexpr char kTone[] = "-f lavfi -i sine=frequency=440:sample_rate=48000";

// Gives the command's exit code, or -1 when a signal ended the shell, so that only 0 means
// success.
int run(const std::string &command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns what the command printed, or an empty text when it could not be started; its exit code
// is not looked at.
std::string output(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The ffmpeg command of a fixture: "V{size}:{rate}" and "A" stand for the
// two inputs.
std::string ffmpeg_command(const Fixture &f, const std::string &path) {
    // Inputs and remaining arguments are gathered apart because ffmpeg applies options to the next
    // file named: every input must come before the output's options.
    std::string args = f.ffmpeg, inputs, rest;
    size_t at = 0;
    while (at < args.size()) {
        size_t end = args.find(' ', at);
        if (end == std::string::npos) end = args.size();
        std::string word = args.substr(at, end - at);
        at = end + 1;
        // "V640x360:25" gives size 640x360 and rate 25. The test for an 'x' keeps other words
        // starting with V from being taken for a picture.
        if (word[0] == 'V' && word.find('x') != std::string::npos) {
            size_t colon = word.find(':');
            char input[128];
            std::snprintf(input, sizeof input, kPicture, word.substr(1, colon - 1).c_str(),
                          word.substr(colon + 1).c_str());
            inputs += std::string(input) + " ";
        } else if (word == "A") {
            inputs += std::string(kTone) + " ";
        } else {
            rest += word + " ";
        }
    }
    // Made under another name in the same folder, so that a broken run
    // leaves no fixture behind; the extension still names the format.
    std::string part = kFolder + "/.part-" + std::to_string(::getpid()) + "-" + f.file;
    // The test picture is RGB, and without this libx264 would pick a 4:4:4 format, which its main
    // and high profiles cannot hold.
    if (f.kind == media::Kind::Video) rest = "-pix_fmt yuv420p " + rest;
    // The sources never end by themselves, so -t 1 cuts the output to one second. The rename runs
    // only after ffmpeg succeeds.
    return "ffmpeg -nostdin -hide_banner -loglevel error -y " + inputs + "-t 1 " + rest + "'" + part + "' && mv '" +
           part + "' '" + path + "'";
}

}  // namespace

const std::string kFolder = UPNPAV_STREAM_FIXTURES;

// The number of rows must agree with kCount: a row too many does not compile, and a row too few
// leaves an entry with null pointers.
const Fixture kTable[kCount] = {
    {"avc_640x360.mp4", media::Kind::Video, "V640x360:25 A -c:v libx264 -profile:v main -c:a aac -b:a 128k",
     "AVC_MP4_MP_SD_AAC_MULT5"},
    {"avc_1920x1080.mp4", media::Kind::Video, "V1920x1080:25 A -c:v libx264 -profile:v high -c:a aac -b:a 128k",
     "AVC_MP4_HP_HD_AAC"},
    {"mpeg4_p2.mp4", media::Kind::Video, "V640x480:25 A -c:v mpeg4 -b:v 1M -c:a aac -b:a 128k",
     "MPEG4_P2_MP4_SP_VGA_AAC"},
    {"mpeg2.ts", media::Kind::Video, "V720x576:25 A -c:v mpeg2video -b:v 4M -c:a mp2", "MPEG_TS_SD_EU_ISO"},
    {"mpeg2_m2ts.m2ts", media::Kind::Video, "V720x576:25 A -c:v mpeg2video -b:v 4M -c:a mp2 -mpegts_m2ts_mode 1",
     "MPEG_TS_SD_EU_T"},
    {"h264.ts", media::Kind::Video, "V1280x720:30 A -c:v libx264 -profile:v main -c:a aac -f mpegts",
     "AVC_TS_MP_HD_AAC_MULT5_ISO"},
    {"mpeg2_ps.mpg", media::Kind::Video, "V720x480:30000/1001 A -c:v mpeg2video -b:v 4M -c:a mp2 -f vob",
     "MPEG_PS_NTSC"},
    {"hevc.mkv", media::Kind::Video, "V1280x720:25 A -c:v libx265 -x265-params log-level=error -c:a libopus", ""},
    {"tone.mp3", media::Kind::Audio, "A -ar 44100 -c:a libmp3lame -b:a 192k", "MP3"},
    {"tone.m4a", media::Kind::Audio, "A -ar 44100 -c:a aac -b:a 128k", "AAC_ISO_320"},
    {"tone.flac", media::Kind::Audio, "A -ar 44100 -c:a flac", ""},
    // Not DLNA's LPCM, which is bare big-endian samples (audio/L16).
    {"tone.wav", media::Kind::Audio, "A -ar 44100 -ac 2 -c:a pcm_s16le", ""},
};
bool have(const char *program) { return run(std::string("command -v ") + program + " >/dev/null 2>&1") == 0; }

bool missing_hevc_encoder(const std::string &path) {
    // Asked once per process, since starting ffmpeg for each file would be slow; the pipeline's
    // exit code is grep's.
    static const bool missing = run("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q libx265") != 0;
    // A file that is already there still gets checked, even when this ffmpeg could not make it.
    return missing && path.find("hevc") != std::string::npos && ::access(path.c_str(), R_OK) != 0;
}

// True means only that both tools exist. A fixture that fails is reported on stderr and the loop
// goes on, so callers must check for each file themselves.
bool make_all() {
    if (!have("ffmpeg") || !have("ffprobe")) return false;
    ::mkdir(kFolder.c_str(), 0755);
    for (const Fixture &f : kTable) {
        std::string path = kFolder + "/" + f.file;
        // Only existence is checked: after a change to a row's arguments the old file must be
        // deleted to be made again.
        if (::access(path.c_str(), R_OK) == 0) continue;  // made by an earlier run
        if (run(ffmpeg_command(f, path)) != 0) std::fprintf(stderr, "could not make %s\n", path.c_str());
    }
    return true;
}

std::map<std::string, std::string> ffprobe(const std::string &path) {
    std::string text = output("ffprobe -v error -show_entries "
                              "format=bit_rate:stream=codec_type,width,height,sample_rate,channels,"
                              "bits_per_raw_sample,bits_per_sample,field_order -of flat '" +
                              path + "'");
    std::map<std::string, std::string> values, kind_of;
    size_t at = 0;
    // Lines like: streams.stream.0.codec_type="video"
    std::map<std::string, std::map<std::string, std::string>> streams;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // Texts come in quotes and plain numbers without, so only quoted values lose their first
        // and last character.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        if (key.rfind("format.", 0) == 0) {
            values[key] = value;
        } else if (key.rfind("streams.stream.", 0) == 0) {
            // 15 is the length of "streams.stream.". In "streams.stream.0.codec_type" the next dot
            // is at 16, which gives stream "0" and field "codec_type".
            size_t dot = key.find('.', 15);
            streams[key.substr(15, dot - 15)][key.substr(dot + 1)] = value;
        }
    }
    // Streams are collected before this step because a stream's type must be known before its
    // fields can be named, whatever order the lines come in.
    for (auto &s : streams) {
        const std::string type = s.second["codec_type"];
        if (type != "video" && type != "audio") continue;
        for (auto &kv : s.second)
            if (!values.count(type + "." + kv.first)) values[type + "." + kv.first] = kv.second;
    }
    return values;
}

// A missing key and a text without leading digits, such as "N/A", both give 0, so callers cannot
// tell them from a real zero.
unsigned long number(const std::map<std::string, std::string> &v, const std::string &key) {
    auto it = v.find(key);
    return it == v.end() ? 0 : std::strtoul(it->second.c_str(), nullptr, 10);
}

}  // namespace fixtures
