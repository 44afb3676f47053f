/*
 * Builds the program's file dialogs from a table of filters indexed by FileType. file_filter and
 * default_suffix turn one table entry into the filter text and the default extension. choose_file
 * sets up a QFileDialog in the toolkit's own form, and for opening presets it can add a thumbnail
 * label fed by the caller's ThumbnailMaker. It then centres the dialog over its owner and runs it
 * modally. On success it splits the chosen path into path, name and folder, and copies the folder
 * back into the caller's fixed buffer so the next chooser starts there.
 */
#include "ui/file_choosers.h"

#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include <algorithm>
#include <cstring>

#include "ui/small_dialogs.h"

namespace lumenfold::ui {

namespace {

// One filter: the text shown in the dialog and its patterns, separated by semicolons when there
// are several.
struct FilterEntry {
    const char* description;
    const char* pattern;
};

// Indexed by int(FileType), so the entries must stay in the enum's order, bitmap = 0 through
// images = 7.
constexpr FilterEntry kFilters[] = {
    {"Bitmap files (*.bmp)", "*.bmp"},
    {"Lumenfold presets (*.q4q)", "*.q4q"},
    {"Photoshop files (*.psd)", "*.psd"},
    {"HTML files (*.html)", "*.html"},
    {"LDraw files (*.ldr)", "*.ldr"},
    {"All files (*.*)", "*.*"},
    {"Wavefront files (*.obj)", "*.obj"},
    {"All Image Files", "*.bmp;*.dib;*.wdp;*.mdp;*.hdp;*.gif;*.png;*.jpg;*.jpeg;*.tif;*.ico"},
};

// The size asked of the thumbnail maker; the label is 8 pixels larger each way to leave room for
// its border.
constexpr int kThumbnailWidth = 160, kThumbnailHeight = 120;

} // namespace

QString file_filter(FileType type) {
    const FilterEntry& entry = kFilters[int(type)];
    const QString description = entry.description;
    // A description that already names its patterns in parentheses is used unchanged. "All Image
    // Files" has none, so it becomes "All Image Files (*.bmp *.dib ...)", with the semicolons
    // turned into spaces.
    if (description.contains('(')) {
        return description;
    }
    return description + " (" + QString(entry.pattern).replace(';', ' ') + ")";
}

QString default_suffix(FileType type) {
    const QString pattern = kFilters[int(type)].pattern;
    // "*.*" gives no suffix. Otherwise the suffix is the first pattern without its "*.": "*.q4q"
    // gives "q4q", and the image list gives "bmp".
    if (pattern == "*.*" || !pattern.startsWith("*.")) {
        return {};
    }
    return pattern.mid(2).section(';', 0, 0);
}

bool choose_file(QWidget* owner, bool save, FileType type, const QString& title,
                 const QString& start_name, char (&folder)[kTextBytes], FileChoice& choice,
                 const ThumbnailMaker& thumbnails) {
    // The caller's folder buffer is read as a NUL-terminated UTF-8 start folder.
    QFileDialog dialog(owner, title, QString::fromUtf8(folder), file_filter(type));
    dialog.setObjectName("lumenfold-file-chooser");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(default_suffix(type));
    if (!start_name.isEmpty()) {
        dialog.selectFile(start_name);
    }
    QLabel* preview = nullptr;
    // Only an open dialog for presets, with a maker supplied, gets the thumbnail pane.
    if (thumbnails && type == FileType::presets && !save) {
        // The preset browser: the selected preset's sun beside the list.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            preview = new QLabel(&dialog);
            preview->setObjectName("lumenfold-preset-thumbnail");
            preview->setFixedSize(kThumbnailWidth + 8, kThumbnailHeight + 8);
            preview->setAlignment(Qt::AlignCenter);
            preview->setStyleSheet("QLabel { background: #2a2630; border: 1px solid #8c8c8c; }");
            // The new column sits to the right of every existing column and spans all rows, so the
            // thumbnail runs the full height of the dialog.
            grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
            QObject::connect(
                &dialog, &QFileDialog::currentChanged, preview,
                [preview, thumbnails](const QString& path) {
                    // The check is a case-insensitive ".q4q" anywhere in the path plus a regular
                    // file; folders and other files blank the label.
                    if (!path.contains(".q4q", Qt::CaseInsensitive) || !QFileInfo(path).isFile()) {
                        preview->clear();
                        return;
                    }
                    // The maker runs on each change of the current item; a null image also blanks
                    // the label.
                    const QImage image = thumbnails(path, kThumbnailWidth, kThumbnailHeight);
                    if (image.isNull()) {
                        preview->clear();
                    } else {
                        preview->setPixmap(QPixmap::fromImage(image));
                    }
                });
        }
    }
    // Centred over the owner's window (or the screen), its corner never off the screen's top
    // or left.
    dialog.adjustSize();
    // Example: an owner area from x = 0 to 800 and a 600-pixel-wide dialog give a left edge of
    // 100. A negative result is raised to 0.
    const QRect over = owner_area(&dialog);
    dialog.move(std::max(over.left() + (over.width() - dialog.width()) / 2, 0),
                std::max(over.top() + (over.height() - dialog.height()) / 2, 0));
    // Cancelling, or accepting with no selection, leaves both choice and folder untouched.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    const QString path = dialog.selectedFiles().first();
    const QByteArray bytes = path.toUtf8();
    // The program's name and folder fields hold 260 bytes: a longer path is refused rather than
    // cut, which would name another file.
    if (size_t(bytes.size()) >= kTextBytes) {
        QMessageBox::warning(owner, "Lumenfold",
                             "The path is too long for Lumenfold (at most 259 bytes):\n" + path);
        return false;
    }
    const QFileInfo info(path);
    // choice is filled only after the length check, so a refused path leaves it as it was.
    choice.path = bytes.toStdString();
    choice.title = info.fileName().toUtf8().toStdString();
    choice.folder = (info.absolutePath() + "/").toUtf8().toStdString();
    // The folder buffer is overwritten, terminator included, only when the folder plus its
    // trailing "/" fits in kTextBytes.
    if (choice.folder.size() < size_t(kTextBytes)) {
        std::memcpy(folder, choice.folder.c_str(), choice.folder.size() + 1);
    }
    return true;
}

} // namespace lumenfold::ui
