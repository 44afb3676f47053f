#include "platform/temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumenfold {

namespace {

// A folder the program may keep its files in: a real directory (not a link to one) of this
// user that no one else can write into. Any link or file planted in a folder others could
// write would be followed by the program's own writes, so such a folder is not used at all.
bool trusted(const std::string& folder, bool private_from_start, std::string& error) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder (a link or a file stands at its name)";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = folder + " belongs to another user";
        return false;
    }
    const mode_t open_to_others = private_from_start ? 077 : 022;
    if ((st.st_mode & open_to_others) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        error = folder + " is open to other users (mode " + mode +
                "), so what is in it cannot be trusted";
        return false;
    }
    return true;
}

} // namespace

bool private_temp_folder(std::string& folder, std::string& error) {
    if (const char* chosen = std::getenv("LUMENFOLD_TEMP_DIR"); chosen && *chosen) {
        folder = chosen;
        mkdir(folder.c_str(), 0700);
        return trusted(folder, false, error);
    }
    const char* base = std::getenv("TMPDIR");
    std::string root = base && *base ? base : "/tmp";
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    folder = root + "/lumenfold-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    // The folder this program makes is 0700 from the start; one found wider was made or
    // changed by someone else, and is refused rather than narrowed and used.
    return trusted(folder, true, error);
}

} // namespace lumenfold
