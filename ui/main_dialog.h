#pragma once

// The main dialog: about a hundred controls in a fixed 957 × 656 layout, most of them drawn by
// the dialog itself (sliders, direction pads, labels, memory dots, the preview), with the
// toolkit's own widgets for the value boxes, check boxes, lists and buttons.

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <array>
#include <map>

#include "settings/undo_dots.h"
#include "ui/dialog_layout.h"
#include "ui/dialog_services.h"
#include "ui/file_choosers.h"
#include "ui/small_dialogs.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;

namespace lumenfold::ui {

class MainDialog : public QDialog {
    Q_OBJECT

public:
    explicit MainDialog(DialogServices& services, QWidget* owner = nullptr);

    // 0 while open, 1 after OK, 2 after Cancel.
    int outcome() const { return outcome_; }
    int32_t zoom_level() const { return level_; }
    int32_t fit_level() const { return fit_level_; }
    int32_t value(int32_t id) const { return values_[size_t(id)]; }
    QString status_text() const;
    QWidget* control(int32_t id) const; // the toolkit widget of a control, if it has one
    bool refresh_pending() const { return timer_.isActive(); }
    int32_t preview_renders() const { return preview_renders_; }
    QDialog* about_box() const { return about_; }
    QDialog* info_box() const { return info_; }
    const ParameterRecord& settings() const { return services_.params(); }
    bool enabled(int32_t id) const { return enabled_[size_t(id)]; }
    bool dot_stored(int32_t dot) const { return services_.dot_occupied(dot); }
    bool dot_marked(int32_t dot) const { return services_.dot_marked(dot); }
    int32_t hovered_dot() const { return hovered_dot_; }
    bool showing_dot_picture() const { return !dot_thumbnail_.isNull(); }

    // Loads every preset of a folder whose name holds "q5q" or "q9q", shows it and saves it
    // again (a "q9q" file then ends in ".q5q"); read-only files are left alone. Returns how
    // many were saved. A Ctrl-click on the dot preview asks for the folder.
    int batch_resave(const QString& folder);

    void accept() override;
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_controls();
    void open_steps();
    void write_controls();
    void read_controls();
    void command(int32_t id);
    void commit(int32_t id);
    void refresh();
    void render_preview();
    void update_zoom_buttons();
    void change_level(int32_t to);
    void clamp_pan();
    void set_slider(int32_t id, int32_t value);
    void box_edited(int32_t box);
    void click_preview(int32_t x, int32_t y);
    void dot_clicked(int32_t dot);
    void hover_dot(int32_t dot);
    void slider_key(int32_t id, int32_t step);
    int32_t hit_test(int32_t x, int32_t y) const;
    QRect preview_image_rect() const;
    void paint_slider(class QPainter& p, int32_t id) const;
    void paint_pad(class QPainter& p, int32_t id) const;
    void paint_dots(class QPainter& p) const;
    void paint_preview(class QPainter& p) const;
    void paint_labels(class QPainter& p) const;
    bool choose_colour(int32_t id); // true when a colour was chosen
    bool pick_file_and(int32_t id); // true when a file was loaded
    void close_small_boxes();
    bool choose(bool save, FileType type, const QString& title, const QString& start,
                char (&folder)[kTextBytes], FileChoice& choice, bool thumbnails);

    DialogServices& services_;
    std::array<int32_t, 400> values_{};
    std::array<int32_t, 400> minimum_{};
    std::array<int32_t, 400> maximum_{};
    std::array<bool, kControlCount> enabled_{};
    std::map<int32_t, QLineEdit*> boxes_;
    std::map<int32_t, QCheckBox*> checks_;
    std::map<int32_t, QComboBox*> lists_;
    std::map<int32_t, QAbstractButton*> buttons_;
    Direction pads_[2]; // spike pad 100, flare pad 112

    SettingsSnapshot snapshot_{};
    int outcome_ = 0;
    QTimer timer_;

    int32_t capture_ = -1;
    bool moved_ = false;
    QPoint last_{-999, -999};
    bool right_press_ = false;
    bool ctrl_press_ = false;
    bool pressed_inside_ = false;
    int32_t hovered_dot_ = -1;
    int32_t tooltip_control_ = -1;
    QImage dot_thumbnail_;

    bool preview_on_ = true;
    int32_t level_ = 1;
    int32_t fit_level_ = 1;
    QImage preview_;
    int32_t preview_renders_ = 0;
    bool updating_ = false; // writing settings into the widgets: their signals are not commands
    bool busy_ = false;     // a batch re-save or a page is being written: OK and Cancel wait
    bool file_dialog_open_ = false;
    QPointer<QDialog> about_; // at most one about box, one info box
    QPointer<QDialog> info_;
};

} // namespace lumenfold::ui
