#pragma once

#include <string>

namespace lumenfold {

// The folder that holds the program's own files (last-used settings, undo steps, memory dots).
// It is private to the user: the environment variable LUMENFOLD_TEMP_DIR when set, otherwise
// a folder "lumenfold-<uid>" in $TMPDIR (or /tmp), created with mode 0700. A folder that is
// not a real directory owned by the user (a symbolic link, say), a "lumenfold-<uid>" folder
// that others could enter, or a chosen folder that others could write, is refused: what others
// could plant in it is never used.
// Returns false with `error` set when no usable folder can be had.
bool private_temp_folder(std::string& folder, std::string& error);

} // namespace lumenfold
