#pragma once

namespace lumenfold {

// Messages the user must see. Until the plug-in has its own dialogs they go to the standard
// error stream of the host process.
enum class Notice {
    about,            // the about box
    host_unsupported, // the host lacks the tile interface
    mode_unsupported, // the image mode cannot be filtered
};

void show_notice(Notice notice);

} // namespace lumenfold
