#include "platform/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace lumenfold {

namespace {

// The process's file-creation mask, read without changing it (umask() would, for a moment,
// for every thread of the host).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
        }
    }
    return 022;
}

} // namespace

unsigned replacement_mode(const std::string& path, unsigned mode) {
    struct stat old {};
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        return unsigned(old.st_mode & 07777);
    }
    return unsigned(mode_t(mode) & ~current_umask() & 07777);
}

int create_temporary(std::string& name, size_t suffix_length) {
    return mkostemps(name.data(), int(suffix_length), O_CLOEXEC);
}

std::string temporary_name_beside(const std::string& path, const std::string& suffix) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".tmp-" + std::to_string(getpid()) + "-XXXXXX" + suffix;
}

void remove_stale_temporaries(const std::string& path, const std::string& suffix) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix =
        "." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // ".NAME.tmp-PID-XXXXXX.ext": only a file of this user whose process is gone.
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-' || pid == long(getpid())) {
            continue;
        }
        const std::string full = (slash == std::string::npos ? "" : folder) + name;
        struct stat st {};
        if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            continue;
        }
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
            std::remove(full.c_str());
        }
    }
    closedir(dir);
}

FileReplacement::~FileReplacement() {
    abandon();
}

bool FileReplacement::open(const std::string& path, unsigned mode, const std::string& suffix) {
    abandon();
    // A fresh name that nothing stands at: mkostemp creates it exclusively, so neither a file
    // nor a link planted beside the target is ever followed.
    std::string temporary = temporary_name_beside(path, suffix);
    const int fd = create_temporary(temporary, suffix.size());
    if (fd < 0) {
        return false;
    }
    remove_stale_temporaries(path, suffix);
    // The new file keeps the permissions of the one it replaces; a new one gets `mode`.
    if (fchmod(fd, mode_t(replacement_mode(path, mode))) != 0) {
        close(fd);
        std::remove(temporary.c_str());
        return false;
    }
    path_ = path;
    temporary_ = temporary;
    fd_ = fd;
    return true;
}

bool FileReplacement::write_all(const void* bytes, size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    size_t written = 0;
    while (fd_ >= 0 && written < size) {
        const ssize_t n = write(fd_, at + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += size_t(n);
    }
    return fd_ >= 0;
}

bool FileReplacement::commit() {
    if (fd_ < 0) {
        return false;
    }
    const bool synced = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        std::remove(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    temporary_.clear();
    return true;
}

void FileReplacement::abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
}

ReplaceResult replace_file(const std::string& path, const void* bytes, size_t size, unsigned mode) {
    FileReplacement file;
    if (!file.open(path, mode)) {
        return ReplaceResult::cannot_open;
    }
    if (!file.write_all(bytes, size) || !file.commit()) {
        return ReplaceResult::write_failed;
    }
    return ReplaceResult::done;
}

namespace {

// True when `path` is a regular file (not a link) of exactly `bytes`.
bool file_holds(const std::string& path, const void* bytes, size_t size) {
    // O_NONBLOCK: opening a FIFO planted at the name must not wait for a writer; it is not a
    // regular file and is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == size;
    // Compared a block at a time and read to its end, so that a file grown since fstat is
    // told apart.
    const auto* want = static_cast<const unsigned char*>(bytes);
    unsigned char block[4096];
    size_t at = 0;
    while (same) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            same = n == 0 && at == size;
            break;
        }
        same = size - at >= size_t(n) && std::memcmp(block, want + at, size_t(n)) == 0;
        at += size_t(n);
    }
    close(fd);
    return same;
}

} // namespace

ReplaceResult update_file(const std::string& path, const void* bytes, size_t size, unsigned mode) {
    if (file_holds(path, bytes, size)) {
        return ReplaceResult::done;
    }
    return replace_file(path, bytes, size, mode);
}

} // namespace lumenfold
