#pragma once

// Files replaced as a whole: written beside the target under a fresh temporary name, made
// durable, then renamed over it, so that a reader sees the old file or the new one and never
// a part. Temporary names are created exclusively (never following a file or link that stands
// at the name) and carry the writer's process number, so that the leftovers of a run that was
// killed can be told apart and removed by a later one.

#include <cstddef>
#include <string>

namespace lumenfold {

enum class ReplaceResult { done, cannot_open, write_failed };

// Replaces the file at `path` with `bytes`. When any step fails the old file stays as it was
// and no temporary file is left. The new file keeps the permission bits of the file it
// replaces; a new file gets `mode` less the umask.
ReplaceResult replace_file(const std::string& path, const void* bytes, size_t size,
                           unsigned mode = 0644);

// As replace_file, but a regular file at `path` that already holds exactly `bytes` is left as
// it is (done): files the program rewrites after every run mostly come out unchanged, and
// each replacement waits for the disk. A link or anything but a regular file is replaced.
ReplaceResult update_file(const std::string& path, const void* bytes, size_t size,
                          unsigned mode = 0644);

// A file written piece by piece that replaces `path` only when it is committed: the bytes go
// to a fresh temporary beside it, which commit() makes durable and renames over the target.
// A replacement that is destroyed uncommitted removes its temporary, leaving the old file.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the temporary for `path` (`suffix` is the name's ending, kept on the temporary
    // so tools that look at it know its kind). False when it cannot be created.
    bool open(const std::string& path, unsigned mode = 0644, const std::string& suffix = "");
    int descriptor() const { return fd_; }
    // Writes all of `size` bytes; false on a failed write.
    bool write_all(const void* bytes, size_t size);
    // Makes the bytes durable and renames them over the target. False (and the temporary
    // removed) when any step fails.
    bool commit();
    void abandon();

private:
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

// ".NAME.tmp-PID-XXXXXX" + `suffix` beside `path`: a template for create_temporary.
std::string temporary_name_beside(const std::string& path, const std::string& suffix);

// Creates the file of a template whose last `suffix_length` characters follow its "XXXXXX",
// exclusively and mode 0600, filling in the name. Returns the open descriptor, or −1.
int create_temporary(std::string& name, size_t suffix_length);

// The permission bits a file replacing `path` should get: those of the file there, or `mode`
// less the umask when there is none.
unsigned replacement_mode(const std::string& path, unsigned mode);

// Removes this user's temporaries for `path` (with `suffix`) whose writing process is gone.
void remove_stale_temporaries(const std::string& path, const std::string& suffix);

} // namespace lumenfold
