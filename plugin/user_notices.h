#pragma once

#include <string>

namespace lumenfold {

// Messages the user must see outside the main dialog: a window over the host's, or, when the
// host runs unattended or no display can be opened, a line on standard error.
enum class Notice {
    about,            // the about box
    host_unsupported, // the host lacks the tile interface
    mode_unsupported, // the image mode cannot be filtered
};

struct NoticeHost {
    void* window = nullptr;  // the host's window, owner of the notice
    bool unattended = false; // no windows: standard error only
};

// `detail` fills the notice's marker: the image mode that cannot be filtered.
void show_notice(Notice notice, const NoticeHost& host, const std::string& detail = {});

} // namespace lumenfold
