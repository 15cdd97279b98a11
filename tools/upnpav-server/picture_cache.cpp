/*
 * Makes smaller or extracted pictures and keeps them as files in one directory, so that each is
 * normally made once. The file name is a hash of the kind of copy and the source's path, time and
 * size; a changed source thus gets a new name and its old copy ages out. Each maker first looks
 * for the file without a lock, then works under make_mutex_ and ends in store(), which writes the
 * file and prunes. A file's modification time serves as its time of last use.
 */
#include "picture_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "jpeg_scale.h"
#include "object_id.h"
#include "video_probe.h"

namespace server {

namespace {

// Pictures larger than this are not decoded (about 200 MB of RGBA).
constexpr uint64_t kMaxSourcePixels = 50u * 1000 * 1000;

// Searching for dot and slash together keeps a directory's dot from counting: "/music.d/cover"
// stops at the slash and gives "".
std::string lower_ext(const std::string &path) {
    size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return "";
    std::string e = path.substr(dot + 1);
    for (char &c : e) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return e;
}

bool is_jpeg(const std::string &path) {
    std::string e = lower_ext(path);
    return e == "jpg" || e == "jpeg" || e == "jpe";
}

// The zero bytes keep neighbouring fields apart: without them, time 12 with size 3 and time 1 with
// size 23 would hash the same text. The 16 hex digits and the terminator fill the buffer exactly.
std::string key_of(const std::string &what, const media::MediaObject &o) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx",
             static_cast<unsigned long long>(media::text_hash(what + '\0' + o.path + '\0' + std::to_string(o.mtime) + '\0' +
                                                   std::to_string(o.size))));
    return hex;
}

// Tells only that the file exists; whether it still fits its source is settled by the key in its
// name. The touch is what prune() sorts by.
bool fresh(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    utime(path.c_str(), nullptr);  // recently used: pruned last
    return true;
}

// The picture's pixels, a JPEG decoded no larger than the copy needs.
bool load_pixels(const std::string &real, bool jpeg, int width, int height, Pixels *out, std::string *why) {
    // A file named .jpg that holds another format is read whole, as before.
    if (jpeg && decode_jpeg_scaled(real, width, height, kMaxSourcePixels, out, why)) return true;
    // Reads the header first, so an oversized picture is turned away before memory is taken for
    // its pixels. The product is formed in 64 bits, where two int sides cannot overflow it.
    int w = 0, h = 0, channels = 0;
    if (!stbi_info(real.c_str(), &w, &h, &channels) || w <= 0 || h <= 0 ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxSourcePixels) {
        *why = "not a picture that can be scaled";
        return false;
    }
    // The final 0 keeps the file's own channel count, so grey stays grey and transparency
    // survives; callers must carry out->channels along.
    unsigned char *pixels = stbi_load(real.c_str(), &w, &h, &channels, 0);
    if (pixels == nullptr) {
        *why = std::string("the picture cannot be read: ") + stbi_failure_reason();
        return false;
    }
    out->width = w;
    out->height = h;
    out->channels = channels;
    out->data.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels));
    stbi_image_free(pixels);
    return true;
}

// The stb writers hand over their output in pieces, so each call adds to the string behind
// context.
void append(void *context, void *data, int size) {
    static_cast<std::string *>(context)->append(static_cast<const char *>(data), static_cast<size_t>(size));
}

}  // namespace

// The result is not looked at, as the directory usually exists already; if it cannot be made,
// store() reports the failed write. Parent directories are not created.
PictureCache::PictureCache(std::string dir, uint64_t max_bytes) : dir_(std::move(dir)), max_bytes_(max_bytes) {
    mkdir(dir_.c_str(), 0700);
}

// Goes by the name, as scaled() does when it picks its format; the two must agree, or the type
// announced would not match the bytes.
std::string picture_cache_mime(const std::string &real) { return is_jpeg(real) ? "image/jpeg" : "image/png"; }

// Gives exactly the width and height asked for; keeping the proportions is up to the caller.
// *cached is filled in before the file exists, so it counts only when the result is true.
bool PictureCache::scaled(const std::string &real, const media::MediaObject &object, int width, int height,
                          std::string *cached, std::string *why) {
    if (width < 1 || height < 1 || width > kMaxScaledSide || height > kMaxScaledSide) {
        *why = "a scaled size outside 1 to " + std::to_string(kMaxScaledSide);
        return false;
    }
    bool jpeg = is_jpeg(real);
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    *cached = dir_ + "/" + key_of("scaled " + size, object) + (jpeg ? ".jpg" : ".png");
    if (fresh(*cached)) return true;

    std::lock_guard<std::mutex> hold(make_mutex_);
    // Looks again, since another thread may have made the same copy while this one waited for the
    // lock.
    if (fresh(*cached)) return true;
    Pixels source;
    if (!load_pixels(real, jpeg, width, height, &source, why)) return false;
    // These are the sides as decoded, which for a JPEG may be smaller than the file's own; the
    // resize must use them.
    int w = source.width, h = source.height, channels = source.channels;
    std::vector<unsigned char> out(static_cast<size_t>(width) * static_cast<size_t>(height) *
                                   static_cast<size_t>(channels));
    int ok = stbir_resize_uint8(source.data.data(), w, h, 0, out.data(), width, height, 0, channels);
    if (!ok) {
        *why = "the picture could not be scaled";
        return false;
    }
    std::string bytes;
    ok = jpeg ? stbi_write_jpg_to_func(append, &bytes, width, height, channels, out.data(), 88)
              : stbi_write_png_to_func(append, &bytes, width, height, channels, out.data(), width * channels);
    if (!ok || bytes.empty()) {
        *why = "the scaled picture could not be written";
        return false;
    }
    return store(*cached, bytes, why);
}

bool PictureCache::album_art(const std::string &real, const media::MediaObject &object, std::string *cached,
                             std::string *mime, std::string *why) {
    std::string base = dir_ + "/" + key_of("album art", object);
    // The picture's format is unknown until the media file is opened, so both possible names are
    // tried, and the one found also gives the type.
    for (const char *ext : {".jpg", ".png"}) {
        if (fresh(base + ext)) {
            *cached = base + ext;
            *mime = ext[1] == 'j' ? "image/jpeg" : "image/png";
            return true;
        }
    }
    std::lock_guard<std::mutex> hold(make_mutex_);
    std::string bytes;
    if (!media::embedded_picture_data(real, mime, &bytes) || bytes.empty()) {
        *why = "no embedded picture";
        return false;
    }
    *cached = base + (*mime == "image/png" ? ".png" : ".jpg");
    return store(*cached, bytes, why);
}

// Same course as scaled(), but the pixels come from a frame of the video, as packed RGB with three
// bytes each.
bool PictureCache::thumbnail(const std::string &real, const media::MediaObject &object, std::string *cached,
                             std::string *why) {
    *cached = dir_ + "/" + key_of("thumbnail", object) + ".jpg";
    if (fresh(*cached)) return true;
    std::lock_guard<std::mutex> hold(make_mutex_);
    if (fresh(*cached)) return true;
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    if (!media::video_thumbnail(real, kThumbnailSide, &rgb, &w, &h, why)) return false;
    std::string bytes;
    if (!stbi_write_jpg_to_func(append, &bytes, w, h, 3, rgb.data(), 85) || bytes.empty()) {
        *why = "the thumbnail could not be written";
        return false;
    }
    return store(*cached, bytes, why);
}

bool PictureCache::fitted(const std::string &cover, std::string *cached, std::string *why) {
    struct stat st;
    if (stat(cover.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = "no cover picture";
        return false;
    }
    // A cover file comes without a media object, so one is filled with just the three fields
    // key_of() reads.
    media::MediaObject key;
    key.path = cover;
    key.size = static_cast<uint64_t>(st.st_size);
    key.mtime = st.st_mtime;
    *cached = dir_ + "/" + key_of("fitted", key) + ".jpg";
    if (fresh(*cached)) return true;
    std::lock_guard<std::mutex> hold(make_mutex_);
    if (fresh(*cached)) return true;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info(cover.c_str(), &w, &h, &channels) || w <= 0 || h <= 0) {
        *why = "the cover is not a picture";
        return false;
    }
    // The longer side shrinks to kThumbnailSide, and the 1.0 keeps small covers from being
    // enlarged. Were the side 160, a 1000x500 cover would have scale 0.16 and become 160x80. A
    // 2000x3 strip would round to height 0, which the max() raises to 1.
    double scale = std::min(1.0, static_cast<double>(kThumbnailSide) / std::max(w, h));
    int out_w = std::max(1, static_cast<int>(w * scale + 0.5)), out_h = std::max(1, static_cast<int>(h * scale + 0.5));
    Pixels source;
    // Passes true whatever the cover is called: if the JPEG decoder fails, load_pixels() falls
    // back to stb.
    if (!load_pixels(cover, true, out_w, out_h, &source, why)) return false;
    std::vector<unsigned char> out(static_cast<size_t>(out_w) * static_cast<size_t>(out_h) *
                                   static_cast<size_t>(source.channels));
    std::string bytes;
    if (!stbir_resize_uint8(source.data.data(), source.width, source.height, 0, out.data(), out_w, out_h, 0,
                            source.channels) ||
        !stbi_write_jpg_to_func(append, &bytes, out_w, out_h, source.channels, out.data(), 85) || bytes.empty()) {
        *why = "the cover could not be scaled";
        return false;
    }
    return store(*cached, bytes, why);
}

// Writes beside the target and renames, which replaces the name in one step, so a reader that
// looks without the lock finds a whole file or none.
bool PictureCache::store(const std::string &path, const std::string &bytes, std::string *why) {
    std::string tmp = path + ".tmp";  // make_mutex_ is held: one writer
    FILE *f = fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may reach the disk only at the close, so a full disk can show up here first.
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        *why = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    prune();
    return true;
}

// Counts regular files without a leading dot, the same set prune() weighs. A directory that cannot
// be opened counts as 0.
uint64_t PictureCache::bytes_kept() const {
    uint64_t total = 0;
    DIR *d = opendir(dir_.c_str());
    if (d == nullptr) return 0;
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        if (e->d_name[0] != '.' && stat((dir_ + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    }
    closedir(d);
    return total;
}

void PictureCache::prune() {
    // A mutex of its own, because store() runs with make_mutex_ held and locking that again would
    // hang the thread.
    std::lock_guard<std::mutex> hold(prune_mutex_);
    struct Entry {
        std::string path;
        time_t used;
        uint64_t size;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    DIR *d = opendir(dir_.c_str());
    if (d == nullptr) return;
    while (struct dirent *e = readdir(d)) {
        std::string p = dir_ + "/" + e->d_name;
        struct stat st;
        // The stat() also fails for a file removed since readdir() named it; that one is passed
        // over.
        if (e->d_name[0] == '.' || stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back({p, st.st_mtime, static_cast<uint64_t>(st.st_size)});
        total += static_cast<uint64_t>(st.st_size);
    }
    closedir(d);
    if (total <= max_bytes_) return;
    // Least recently used first. With a limit of 400 MB and 410 MB kept, files go until at most
    // 300 MB remain.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.used < b.used; });
    // Down to three quarters, so that the next few pictures do not prune again.
    for (size_t i = 0; i + 1 < entries.size() && total > max_bytes_ / 4 * 3; ++i) {
        // The loop stops before the last entry, so the most recently used file stays even if it
        // alone exceeds the limit. Only files really removed are subtracted.
        if (unlink(entries[i].path.c_str()) == 0) total -= entries[i].size;
    }
}

}  // namespace server
