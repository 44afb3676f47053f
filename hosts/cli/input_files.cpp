/*
 * Turns failed checks and reads of a user's file into short plain messages; read_bounded uses the
 * same checks before reading a whole file within a size limit.
 */
#include "hosts/cli/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumenfold::cli {

namespace {

// Errors with plain words map to them; any other is described by strerror.
std::string reason(int error_number) {
    switch (error_number) {
    case ENOENT:
    case ENOTDIR:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EISDIR:
        return "is a folder, not a file";
    default:
        return std::strerror(error_number);
    }
}

} // namespace

bool check_readable(const std::string& path, std::string& error) {
    struct stat info {};
    if (path.empty()) {
        error = "an empty file name";
        return false;
    }
    // stat follows links, so a link to a folder is refused as a folder.
    if (stat(path.c_str(), &info) != 0) {
        error = path + ": " + reason(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + ": " + reason(EISDIR);
        return false;
    }
    // access checks the process's real user, after the file is known to exist and not be a folder.
    if (access(path.c_str(), R_OK) != 0) {
        error = path + ": " + reason(errno);
        return false;
    }
    return true;
}

bool read_bounded(const std::string& path, size_t limit, const char* what, std::string& text,
                  std::string& error) {
    if (!check_readable(path, error)) {
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + reason(errno);
        return false;
    }
    text.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = path + ": " + reason(errno);
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        // Checked before appending, so `text` never exceeds `limit`; a file of exactly `limit`
        // bytes is accepted. The message gives the limit in kB, e.g. 1 << 20 prints as 1024 kB.
        if (text.size() + size_t(n) > limit) {
            error = path + ": larger than " + std::to_string(limit / 1024) + " kB, too large for " +
                    what;
            ok = false;
            break;
        }
        text.append(buffer, size_t(n));
    }
    close(fd);
    return ok;
}

} // namespace lumenfold::cli
