#pragma once

// Checks on the files a user names before anything reads them, so that each problem gets its
// own plain words: a missing file, a folder, a file the user may not read.

#include <cstddef>
#include <string>

namespace lumenfold::cli {

// True when `path` names a regular file (or a device) the user may read; otherwise false with
// "PATH: no such file", "PATH: is a folder, not a file" or "PATH: permission denied".
bool check_readable(const std::string& path, std::string& error);

// Reads a whole file of at most `limit` bytes, `what` it should be ("a descriptor file"). False
// with a one-line `error` when the file cannot be read or is larger (a device that never ends
// counts as too large).
bool read_bounded(const std::string& path, size_t limit, const char* what, std::string& text,
                  std::string& error);

} // namespace lumenfold::cli
