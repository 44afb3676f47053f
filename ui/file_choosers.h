#pragma once

// The dialog's file choosers: the toolkit's own open and save dialogs (not the desktop's, so
// that they behave the same everywhere), each showing one filter of the program's table, with
// its title, start name, default extension and remembered folder; the preset browser shows a
// thumbnail of the selected preset beside the list.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "settings/parameter_record.h"

class QImage;
class QWidget;

namespace lumenfold::ui {

enum class FileType : int32_t {
    bitmap = 0,
    presets = 1,
    photoshop = 2,
    html = 3,
    ldraw = 4,
    all = 5,
    wavefront = 6,
    images = 7,
};

// The filter text of a type, as the dialog shows it, and its default extension ("" for all).
QString file_filter(FileType type);
QString default_suffix(FileType type);

struct FileChoice {
    std::string path;   // the chosen file
    std::string title;  // its name without the folder
    std::string folder; // its folder, with the trailing separator
};

// A thumbnail of a preset at a size, or a null image for a file that is not one.
using ThumbnailMaker = std::function<QImage(const QString& path, int width, int height)>;

// Asks for a file. `folder` (up to kTextBytes, the start folder) receives the chosen file's
// folder. A path too long for the program's 260-byte fields is refused with a message. Returns
// false when nothing was chosen.
bool choose_file(QWidget* owner, bool save, FileType type, const QString& title,
                 const QString& start_name, char (&folder)[kTextBytes], FileChoice& choice,
                 const ThumbnailMaker& thumbnails = {});

} // namespace lumenfold::ui
