#include "folder_art.h"

#include <dirent.h>
#include <sys/stat.h>

#include <strings.h>

namespace media {

namespace {

// The rank of a cover name (lower is better), -1 for any other name.
int cover_rank(const std::string &name) {
    static const char *const kNames[] = {"cover.jpg", "folder.jpg", "front.jpg"};
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(name.c_str(), kNames[i]) == 0) return i;
    if (name.size() >= 12 && strncasecmp(name.c_str(), "albumart", 8) == 0 &&
        strcasecmp(name.c_str() + name.size() - 4, ".jpg") == 0)
        return 3;
    return -1;
}

}  // namespace

bool is_cover_name(const std::string &name) { return cover_rank(name) >= 0; }

std::string find_folder_cover(const std::string &dir) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return std::string();
    std::string best;
    int best_rank = -1;
    while (struct dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        int rank = cover_rank(name);
        if (rank < 0 || (best_rank >= 0 && (rank > best_rank || (rank == best_rank && name >= best)))) continue;
        struct stat st;
        // A link is not a cover, as it is not a media file.
        if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        best = name;
        best_rank = rank;
    }
    ::closedir(d);
    return best.empty() ? best : dir + "/" + best;
}

}  // namespace media
