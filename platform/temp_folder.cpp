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

bool usable(const std::string& folder, std::string& error) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = folder + " belongs to another user";
        return false;
    }
    return true;
}

} // namespace

bool private_temp_folder(std::string& folder, std::string& error) {
    if (const char* chosen = std::getenv("LUMENFOLD_TEMP_DIR"); chosen && *chosen) {
        folder = chosen;
        mkdir(folder.c_str(), 0700);
        return usable(folder, error);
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
    if (!usable(folder, error)) {
        return false;
    }
    // A folder left by an earlier run with wider permissions is narrowed again.
    chmod(folder.c_str(), 0700);
    return true;
}

ReplaceResult replace_file(const std::string& path, const void* bytes, size_t size, unsigned mode) {
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        return ReplaceResult::cannot_open;
    }
    const auto* at = static_cast<const unsigned char*>(bytes);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, at + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += size_t(n);
    }
    const bool ok = written == size && fsync(fd) == 0;
    if (close(fd) != 0 || !ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return ReplaceResult::write_failed;
    }
    return ReplaceResult::done;
}

} // namespace lumenfold
