#pragma once

#include <cstddef>
#include <string>

namespace lumenfold {

// The folder that holds the program's own files (last-used settings, undo steps, memory dots).
// It is private to the user: the environment variable LUMENFOLD_TEMP_DIR when set, otherwise
// a folder "lumenfold-<uid>" in $TMPDIR (or /tmp), created with mode 0700. A folder that is
// not a real directory owned by the user (a symbolic link, say) is refused.
// Returns false with `error` set when no usable folder can be had.
bool private_temp_folder(std::string& folder, std::string& error);

enum class ReplaceResult { done, cannot_open, write_failed };

// Replaces the file at `path` with `bytes` as a whole: written beside it under a temporary name,
// flushed, then renamed. When any step fails the old file stays as it was and no temporary
// file is left.
// `mode` is the new file's permission (before the umask).
ReplaceResult replace_file(const std::string& path, const void* bytes, size_t size,
                           unsigned mode = 0644);

} // namespace lumenfold
