#pragma once

// The small windows beside the main dialog: the about box, the info box, the progress box that
// runs an export, the refusal notice and warnings; their shared placement rule and the
// placeholders "^0" .. "^3" of their texts.

#include <QDialog>
#include <QRect>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <string>

#include "ui/dialog_layout.h"
#include "ui/dialog_services.h"

class QLabel;

namespace lumenfold::ui {

// The placement of a W × H dialog over a parent rectangle: centred across (less the caption
// button's width), a third of the free height down, pulled back inside the screen but never
// to a negative coordinate.
struct Placement {
    int x = 0, y = 0;
};
Placement place_dialog(int parent_left, int parent_top, int parent_width, int parent_height,
                       int width, int height, int caption_button, bool system_menu,
                       int screen_width, int screen_height);

// The screen a dialog is on, and the area it is placed over: its owner's window, in screen
// coordinates, or the screen when it has no owner.
QRect screen_area(const QWidget* dialog);
QRect owner_area(const QWidget* dialog);

// Moves a dialog as above over its parent (or the screen).
void center_dialog(QWidget* dialog);

// The message window of a template (see message_template). The texts fill the markers; the result
// is the identifier of the button that closed the window (2 for Cancel, also when the window is
// closed otherwise), or 0 at once for a name without template.
int show_message_dialog(QWidget* owner, const std::string& name, const MessageTexts& texts);

// A warning with the text's "^0" and "^1" filled in; a marker without text is removed.
void warning_box(QWidget* owner, const std::string& text, const std::string& first = {},
                 const std::string& second = {});

// The about box: product, version, what it does, and the project's page when the build names
// one.
class AboutBox : public QDialog {
public:
    explicit AboutBox(QWidget* owner);
};

// The info box: a quick reference picture, 666 × 428. It closes itself once `still_open`
// answers false (checked every second).
class InfoBox : public QDialog {
public:
    InfoBox(QWidget* owner, const QImage& sample, std::function<bool()> still_open);

private:
    QTimer timer_;
};

// The progress box: runs `work` one second after opening; `work` reports percentages through
// the function it is given. `finished` tells afterwards whether the work completed.
class ProgressBox : public QDialog {
public:
    ProgressBox(QWidget* owner, std::function<bool(std::function<void(int)>)> work);
    bool finished() const { return finished_; }
    void show_percent(int percent);

private:
    std::function<bool(std::function<void(int)>)> work_;
    QLabel* percent_ = nullptr;
    QTimer timer_;
    bool finished_ = false;
};

// The quick-reference picture of the info box, drawn around a sample render of the sun.
QImage info_picture(const QImage& sample);

} // namespace lumenfold::ui
