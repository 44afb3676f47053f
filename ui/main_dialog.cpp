/*
 * Runs the main dialog on Qt. Value boxes, check boxes, lists and buttons are toolkit widgets
 * built from the control table; sliders, direction pads, memory dots and the preview are drawn and
 * hit-tested here. Per-control state lives in values_, minimum_, maximum_ and enabled_, all
 * indexed by control id, and pads_ holds the two directions. write_controls copies the
 * ParameterRecord into that state and read_controls copies it back. User actions go through
 * command and commit, which push undo steps through DialogServices, then refresh, which reads the
 * controls and renders the preview again. Typed values wait for a one-second single-shot timer.
 */
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "composite/glue_modes.h"
#include "ui/dialog_art.h"

namespace lumenfold::ui {

namespace {

// The pause after the last keystroke in a value box before that value is committed and the preview
// is rendered again.
constexpr int kRefreshMs = 1000;

// A pixel size rather than a point size, so the text keeps the same height in the fixed layout
// whatever the screen's dpi.
QFont dialog_font() {
    // Arial's metrics at 8 points on a 96-dpi screen: 11 pixels.
    QFont font("Liberation Sans");
    font.setPixelSize(11);
    return font;
}

QRect qrect(const Rect& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}

// True for ids kFirstDot up to kFirstDot + kMemoryDots - 1.
bool is_dot(int32_t id) {
    return id >= kFirstDot && id < kFirstDot + kMemoryDots;
}

// Whether a slider's track is drawn warm (disc and spikes) or cool (flares, halo, bow).
bool warm_track(Field field) {
    switch (field) {
    case Field::flare_radius:
    case Field::flare_width:
    case Field::flare_count:
    case Field::flare_detail:
    case Field::flare_brightness:
    case Field::halo_radius:
    case Field::halo_brightness:
    case Field::bow_radius:
    case Field::bow_width:
    case Field::bow_brightness:
    case Field::bow_smear:
        return false;
    default:
        return true;
    }
}

// Only the four colour button ids give a pointer. Callers read c[0], c[1] and c[2] as red, green
// and blue from the returned field onward.
uint16_t* colour_of(ParameterRecord& p, int32_t id) {
    switch (id) {
    case kSunColour:
        return &p.sun_red;
    case kFlareColour:
        return &p.flare_red;
    case kHaloColour:
        return &p.halo_red;
    case kSpikeColour:
        return &p.spike_red;
    default:
        return nullptr;
    }
}

// Keeps the high byte of each 16-bit component, so 0xABCD shows as 0xAB.
QColor to_qcolor(const uint16_t* c) {
    return QColor(c[0] >> 8, c[1] >> 8, c[2] >> 8);
}

// A colour button, drawn by the program: its bevel, its colour and its focus.
class ColourButton final : public QAbstractButton {
public:
    // Strong focus lets the button take keyboard focus both by Tab and by click.
    explicit ColourButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
    }
    // Stores the colour and asks for a repaint; the colour is shown on the next paint.
    void set_colour(const QColor& colour) {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        art::colour_button(p, rect(), colour_, isDown(), hasFocus(), isEnabled());
    }

private:
    QColor colour_;
};

// Ignores any button that is not a ColourButton.
void show_colour(QAbstractButton* button, const QColor& colour) {
    if (auto* b = dynamic_cast<ColourButton*>(button)) {
        b->set_colour(colour);
    }
}

} // namespace

// build_controls must run before open_steps, which writes into the widgets it creates. Because the
// timer is single-shot and restarted on every keystroke, one commit as kTimerCommit (a
// settings-only undo step) and one refresh follow the last edit.
MainDialog::MainDialog(DialogServices& services, QWidget* owner)
    : QDialog(owner), services_(services) {
    setWindowTitle("Lumenfold");
    setFixedSize(kDialogWidth, kDialogHeight);
    setFont(dialog_font());
    setMouseTracking(true);
    timer_.setSingleShot(true);
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        commit(kTimerCommit);
        refresh();
    });
    build_controls();
    open_steps();
}

// Searches the four widget maps in turn; drawn controls have no widget and give nullptr.
QWidget* MainDialog::control(int32_t id) const {
    if (auto it = boxes_.find(id); it != boxes_.end()) {
        return it->second;
    }
    if (auto it = checks_.find(id); it != checks_.end()) {
        return it->second;
    }
    if (auto it = lists_.find(id); it != lists_.end()) {
        return it->second;
    }
    if (auto it = buttons_.find(id); it != buttons_.end()) {
        return it->second;
    }
    return nullptr;
}

// The status line shows the record's settings name, decoded as UTF-8.
QString MainDialog::status_text() const {
    return QString::fromUtf8(services_.params().settings_name);
}

// Every id from 0 to 199 gets its enabled flag and range set. Only the kinds handled in the switch
// get a widget; sliders, labels, pads, dots and the preview get none and are drawn in paintEvent.
void MainDialog::build_controls() {
    for (int32_t id = 0; id < kControlCount; ++id) {
        const ControlInfo& info = describe_control(id);
        const QRect r = qrect(layout_rect(id));
        enabled_[size_t(id)] = true;
        minimum_[size_t(id)] = info.minimum;
        maximum_[size_t(id)] = info.maximum;
        QWidget* widget = nullptr;
        switch (info.kind) {
        case Kind::value_box: {
            auto* box = new QLineEdit(this);
            box->setGeometry(r);
            box->setAlignment(Qt::AlignRight);
            box->setTextMargins(0, 0, 1, 0);
            box->setStyleSheet("QLineEdit { padding: 0px; border: 1px solid #b8ad9f; "
                               "border-radius: 2px; background: white; }");
            // textEdited fires only for the user's typing, not for setText, so set_slider writing
            // the box never calls back into box_edited.
            connect(box, &QLineEdit::textEdited, this, [this, id] { box_edited(id); });
            boxes_[id] = box;
            widget = box;
            break;
        }
        case Kind::check_box: {
            auto* check = new QCheckBox(this);
            // The check box is one pixel larger on every side than its layout rectangle.
            check->setGeometry(r.adjusted(-1, -1, 1, 1));
            connect(check, &QCheckBox::toggled, this, [this, id] {
                // updating_ is true while write_controls calls setChecked, which keeps that
                // programmatic toggle from running a command and pushing an undo step.
                if (!updating_) {
                    command(id);
                }
            });
            checks_[id] = check;
            widget = check;
            break;
        }
        case Kind::list: {
            auto* list = new QComboBox(this);
            // The list sits 3 pixels higher, 19 wider (room for the arrow) and 6 taller than its
            // layout rectangle.
            list->setGeometry(r.left(), r.top() - 3, r.width() + 19, r.height() + 6);
            if (id == kGlueList) {
                // Glue modes 1 to 19 become items 0 to 18; every list value is its item index plus
                // one.
                for (int32_t mode = 1; mode <= 19; ++mode) {
                    list->addItem(glue_name(mode));
                }
            } else {
                const char* names[] = {"normal", "flat", "eclipse"};
                for (int type = 1; type <= 3; ++type) {
                    list->addItem(art::sun_type_icon(type), names[type - 1]);
                }
            }
            // activated fires only on the user's choice. The value is stored one-based before
            // command runs, and command then reads it into the record.
            connect(list, qOverload<int>(&QComboBox::activated), this, [this, id](int index) {
                if (!updating_) {
                    values_[size_t(id)] = index + 1;
                    command(id);
                }
            });
            lists_[id] = list;
            widget = list;
            break;
        }
        case Kind::dialog_button:
        case Kind::tool_button:
        case Kind::plain_button:
        case Kind::colour_button: {
            QAbstractButton* button = nullptr;
            if (info.kind == Kind::colour_button) {
                button = new ColourButton(this);
            } else {
                auto* push = new QPushButton(this);
                push->setAutoDefault(false);
                // OK is the default button, so Enter accepts. Every other push button has
                // autoDefault off, so Enter never presses whichever one has focus.
                if (id == kOk) {
                    push->setDefault(true);
                }
                button = push;
            }
            button->setGeometry(r);
            if (const QIcon icon = art::tool_icon(id); !icon.isNull()) {
                button->setIcon(icon);
                button->setIconSize(QSize(14, 14));
                // The small buttons show their icon alone; the others their caption beside it.
                if (r.width() >= 40) {
                    button->setText(info.text);
                }
            } else if (info.kind != Kind::colour_button) {
                button->setText(info.text);
            }
            // Buttons narrower than 24 pixels lose the style's padding so their caption or icon
            // still fits.
            if (r.width() < 24 && info.kind != Kind::colour_button) {
                button->setStyleSheet("QPushButton { padding: 0px; }");
            }
            // OK and Cancel go straight to accept and reject, which refuse while busy_ is set.
            // Every other button goes through command.
            if (id == kOk) {
                connect(button, &QAbstractButton::clicked, this, &MainDialog::accept);
            } else if (id == kCancel) {
                connect(button, &QAbstractButton::clicked, this, &MainDialog::reject);
            } else {
                connect(button, &QAbstractButton::clicked, this, [this, id] { command(id); });
            }
            buttons_[id] = button;
            widget = button;
            break;
        }
        default:
            break;
        }
        if (widget != nullptr) {
            widget->setFont(dialog_font());
            widget->setToolTip(QString::fromStdString(tooltip_text(id)));
            widget->installEventFilter(this);
        }
    }
}

// The snapshot is taken first, so reject can restore the settings as they were on entry.
// write_controls followed by read_controls leaves the record holding the control values clamped to
// their ranges. For a float image the three glue controls are disabled both in enabled_ and on
// their widgets.
void MainDialog::open_steps() {
    ParameterRecord& p = services_.params();
    p.render_target = int32_t(RenderTarget::preview);
    capture_ = -1;
    save_snapshot(p, snapshot_);
    write_controls();
    read_controls();
    if (services_.float_image()) {
        for (const int32_t id : {int32_t(kGlueList), int32_t(kGlueLabel), int32_t(kNextGlue)}) {
            enabled_[size_t(id)] = false;
            if (QWidget* w = control(id)) {
                w->setEnabled(false);
            }
        }
    }
    // The preview starts at the level at which the whole image fits the pane.
    const Rect pane = layout_rect(kPreview);
    const int32_t w = std::max(services_.image_width(), 1);
    const int32_t h = std::max(services_.image_height(), 1);
    if (services_.can_zoom()) {
        const int32_t pw = std::min(w, pane.width()), ph = std::min(h, pane.height());
        // Ceiling division per axis. Example: a 3000 × 2000 image in a 600 × 400 pane gives max(5,
        // 5) = 5. An image smaller than the pane gives pw = w and ph = h, so the level is 1.
        fit_level_ = std::max((w + pw - 1) / pw, (h + ph - 1) / ph);
    } else {
        fit_level_ = 1;
    }
    level_ = fit_level_;
    p.pan_x = p.pan_y = 0;
    // If the host asks to stop before or during the first render, preview_on_ is cleared and
    // render_preview returns at once from then on.
    if (services_.stop_requested()) {
        preview_on_ = false;
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        render_preview();
        QApplication::restoreOverrideCursor();
        if (services_.stop_requested()) {
            preview_on_ = false;
        }
    }
    update_zoom_buttons();
    // outcome_ is 0 while the dialog is open, 1 after OK and 2 after Cancel. The info box's
    // callback tests it.
    outcome_ = 0;
}

// Slider and list values are clamped to the control table's range before they are shown; a list
// shows value v as item v - 1. Colours and both pad directions are copied in as well. updating_
// mutes the check box signals until all of this is done.
void MainDialog::write_controls() {
    ParameterRecord& p = services_.params();
    updating_ = true;
    for (int32_t id = 0; id < kControlCount; ++id) {
        const ControlInfo& info = describe_control(id);
        switch (info.kind) {
        case Kind::slider:
            set_slider(id, std::clamp(field_value(p, info.field), info.minimum, info.maximum));
            break;
        case Kind::check_box:
            values_[size_t(id)] = field_value(p, info.field) != 0 ? 1 : 0;
            checks_[id]->setChecked(values_[size_t(id)] != 0);
            break;
        case Kind::list: {
            const int32_t v = std::clamp(field_value(p, info.field), info.minimum, info.maximum);
            values_[size_t(id)] = v;
            lists_[id]->setCurrentIndex(v - 1);
            break;
        }
        case Kind::colour_button:
            show_colour(buttons_[id], to_qcolor(colour_of(p, id)));
            break;
        default:
            break;
        }
    }
    pads_[0] = {p.spike_x, p.spike_y, p.spike_z};
    pads_[1] = {p.flare_x, p.flare_y, p.flare_z};
    updating_ = false;
    update();
}

// A slider's value is taken from its partner box's text, not from values_, which is why set_slider
// writes the box. Text out of range is rewritten to the clamped value, and fractions are cut
// toward zero. Examples: "12.7" gives 12; "-5" with a minimum of 0 gives 0 and the box then reads
// "0".
void MainDialog::read_controls() {
    ParameterRecord& p = services_.params();
    for (int32_t id = 0; id < kControlCount; ++id) {
        const ControlInfo& info = describe_control(id);
        switch (info.kind) {
        case Kind::slider: {
            QLineEdit* box = boxes_[info.partner];
            const double typed = parse_box_text(box->text().toStdString());
            const double clamped =
                std::clamp(typed, double(minimum_[size_t(id)]), double(maximum_[size_t(id)]));
            if (clamped != typed) {
                box->setText(QString::fromStdString(format_value(clamped)));
            }
            values_[size_t(id)] = int32_t(std::trunc(clamped));
            set_field_value(p, info.field, values_[size_t(id)]);
            break;
        }
        case Kind::check_box:
            values_[size_t(id)] = checks_[id]->isChecked() ? 1 : 0;
            set_field_value(p, info.field, values_[size_t(id)]);
            break;
        case Kind::list:
            values_[size_t(id)] = lists_[id]->currentIndex() + 1;
            set_field_value(p, info.field, values_[size_t(id)]);
            break;
        default:
            break;
        }
    }
    p.spike_x = pads_[0].x;
    p.spike_y = pads_[0].y;
    p.spike_z = pads_[0].z;
    p.flare_x = pads_[1].x;
    p.flare_y = pads_[1].y;
    p.flare_z = pads_[1].z;
}

// Writing the box replaces any typed value still waiting, so the pending timer commit is
// cancelled. The repaint covers the slider's rectangle plus 2 pixels on each side, so the thumb's
// old and new positions are both redrawn.
void MainDialog::set_slider(int32_t id, int32_t value) {
    values_[size_t(id)] = value;
    const ControlInfo& info = describe_control(id);
    if (info.partner >= 0) {
        boxes_[info.partner]->setText(QString::fromStdString(format_value(value)));
        timer_.stop();
    }
    update(qrect(layout_rect(id)).adjusted(-2, -2, 2, 2));
}

// Moves the thumb of every slider whose partner is this box and restarts the timer. The record
// itself changes only when the timer's commit reads the controls.
void MainDialog::box_edited(int32_t box) {
    for (int32_t id = 0; id < kControlCount; ++id) {
        const ControlInfo& info = describe_control(id);
        if (info.kind != Kind::slider || info.partner != box) {
            continue;
        }
        const double typed = parse_box_text(boxes_[box]->text().toStdString());
        const double clamped =
            std::clamp(typed, double(minimum_[size_t(id)]), double(maximum_[size_t(id)]));
        values_[size_t(id)] = int32_t(std::trunc(clamped));
        update(qrect(layout_rect(id)).adjusted(-2, -2, 2, 2));
        timer_.start();
    }
}

// Check boxes and lists commit and refresh at once. Every other command runs its action, then
// commit(id) pushes any undo step, and the preview is rendered again only when the action changed
// the settings. Zoom actions render the preview through change_level themselves.
void MainDialog::command(int32_t id) {
    const ControlInfo& info = describe_control(id);
    ParameterRecord& p = services_.params();
    if (info.kind == Kind::check_box || info.kind == Kind::list) {
        commit(id);
        timer_.stop();
        refresh();
        return;
    }
    bool changed = false;
    switch (id) {
    case kSunColour:
    case kFlareColour:
    case kHaloColour:
    case kSpikeColour:
        changed = choose_colour(id);
        break;
    case kZoomIn:
        // Level 1 is full size, so zooming in stops there; zooming out stops at the fit level.
        if (level_ >= 2) {
            change_level(level_ - 1);
        }
        update_zoom_buttons();
        break;
    case kZoomOut:
        if (level_ < fit_level_) {
            change_level(level_ + 1);
        }
        update_zoom_buttons();
        break;
    case kZoom100:
        if (services_.can_zoom()) {
            change_level(1);
        }
        update_zoom_buttons();
        break;
    case kLoad:
    case kSave:
    case kPsdExport:
    case kPresetsPage:
        // Only a load that happened changes the settings.
        changed = pick_file_and(id) && id == kLoad;
        break;
    case kPictureButton:
        // One about box at a time; a second press does nothing while it is open.
        if (about_.isNull()) {
            about_ = new AboutBox(this);
            center_dialog(about_);
            about_->show();
        }
        break;
    case kInfo:
        if (info_.isNull()) {
            PreviewPixels pixels;
            QImage sample;
            if (services_.sample_sun(400, 300, pixels)) {
                sample = QImage(pixels.rgb, pixels.width, pixels.height, pixels.row_bytes,
                                QImage::Format_RGB888)
                             .copy();
            }
            info_ = new InfoBox(this, sample, [this] { return outcome_ == 0 && isVisible(); });
            center_dialog(info_);
            info_->show();
        }
        break;
    case kUndo:
        services_.undo();
        write_controls();
        changed = true;
        break;
    case kNextGlue:
        read_controls();
        // The glue mode cycles from 1 to 19, and 19 wraps back to 1.
        p.glue = p.glue + 1 >= 20 ? 1 : p.glue + 1;
        write_controls();
        changed = true;
        break;
    case kDice:
        read_controls();
        services_.randomise();
        set_text(p.settings_name, "random settings");
        write_controls();
        changed = true;
        break;
    case kEcce:
        read_controls();
        // The mask keeps the seed between 0 and 2047.
        p.random_seed = int32_t(services_.random_number() & 0x7FF);
        set_text(p.settings_name, "random settings");
        write_controls();
        changed = true;
        break;
    case kReset:
        services_.reset_settings();
        set_text(p.settings_name, "plain settings");
        write_controls();
        changed = true;
        break;
    default:
        break;
    }
    commit(id);
    timer_.stop();
    if (changed) {
        refresh();
    }
    update();
}

// Reads the controls into the record, then picks the undo kind from the control: -1 for none, 0
// for settings only, 1 for settings with the preview picture. Load, timer commits and dot recalls
// use the picture form. A dot press pushes a step only for a left press on a dot that is occupied
// after the click.
void MainDialog::commit(int32_t id) {
    read_controls();
    int kind = -1; // none
    const ControlInfo& info = describe_control(id);
    switch (id) {
    case kCancel:
    case kOk:
    case kSave:
    case kUndo:
    case kZoomIn:
    case kZoomOut:
    case kZoom100:
    case kPresetsPage:
        break;
    case kLoad:
        kind = 1;
        break;
    case kTimerCommit:
        kind = 0;
        break;
    case kDotPreview:
        // The dot preview pushes a step only when a dot is hovered, which is when a recall came
        // from it.
        kind = hovered_dot_ >= 0 ? 1 : -1;
        break;
    default:
        if (is_dot(id)) {
            const int32_t dot = id - kFirstDot;
            kind = (!services_.dot_occupied(dot) || right_press_) ? -1 : 1;
        } else if (info.kind == Kind::slider || info.kind == Kind::check_box ||
                   info.kind == Kind::dialog_button || info.kind == Kind::tool_button ||
                   info.kind == Kind::colour_button || info.kind == Kind::direction_pad ||
                   info.kind == Kind::list) {
            kind = 0;
        }
        break;
    }
    if (kind >= 0) {
        services_.push_undo(kind);
    }
    // After any non-dot undo step, and after Undo itself, no dot is shown as the current one any
    // more.
    if ((kind >= 0 && !is_dot(id)) || id == kUndo) {
        services_.plain_dots();
    }
}

// The record must be read from the controls before rendering, since the render uses the record.
void MainDialog::refresh() {
    read_controls();
    render_preview();
    update();
}

// The host's pixels live only until the next render, so they are copied into preview_. A failed or
// empty render keeps the previous picture on screen.
void MainDialog::render_preview() {
    if (!preview_on_) {
        return;
    }
    const Rect pane = layout_rect(kPreview);
    PreviewPixels pixels;
    services_.params().render_target = int32_t(RenderTarget::preview);
    if (!services_.render_preview(level_, pane.width(), pane.height(), pixels) ||
        pixels.rgb == nullptr) {
        return;
    }
    preview_ =
        QImage(pixels.rgb, pixels.width, pixels.height, pixels.row_bytes, QImage::Format_RGB888)
            .copy();
    ++preview_renders_;
    update(qrect(pane));
}

// The label shows 100 divided by the level in whole numbers: level 3 reads "33%".
void MainDialog::update_zoom_buttons() {
    const bool zoomable = services_.can_zoom();
    buttons_[kZoomIn]->setEnabled(zoomable && level_ > 1);
    buttons_[kZoomOut]->setEnabled(zoomable && level_ < fit_level_);
    buttons_[kZoom100]->setText(QString::number(100 / std::max(level_, 1)) + "%");
}

// Pan offsets are in full-image pixels. Example: a 3000-pixel width at level 2 with a 600-pixel
// pane gives rw = 1500 and vw = 600, so pan_x stays within 0 to 2 × 900 = 1800. An image smaller
// than the view can only have a pan of 0.
void MainDialog::clamp_pan() {
    ParameterRecord& p = services_.params();
    const Rect pane = layout_rect(kPreview);
    const int32_t rw = services_.image_width() / level_, rh = services_.image_height() / level_;
    const int32_t vw = std::min(rw, pane.width()), vh = std::min(rh, pane.height());
    p.pan_x = std::clamp(p.pan_x, 0, std::max(level_ * (rw - vw), 0));
    p.pan_y = std::clamp(p.pan_y, 0, std::max(level_ * (rh - vh), 0));
}

// Keeps the image point at the view's centre fixed. Example: width 3000, pane 600, pan 0, going
// from level 4 to 2. The old centre is (0 + 600 × 4) / 2 = 1200 and the new one is (0 + 600 × 2) /
// 2 = 600, so pan_x becomes 600 and the new view, 600 to 1800, is again centred on 1200.
void MainDialog::change_level(int32_t to) {
    ParameterRecord& p = services_.params();
    const Rect pane = layout_rect(kPreview);
    // The image point at the view's centre stays where it is.
    auto centre = [&](int32_t level, int32_t pan, int32_t extent, int32_t pane_extent) {
        const int32_t reduced = extent / level;
        const int32_t view = std::min(reduced, pane_extent);
        const int32_t first = pan / level;
        return (first * level + (first + view) * level) / 2;
    };
    const int32_t w = services_.image_width(), h = services_.image_height();
    const int32_t ax = centre(level_, p.pan_x, w, pane.width());
    const int32_t ay = centre(level_, p.pan_y, h, pane.height());
    const int32_t bx = centre(to, p.pan_x, w, pane.width());
    const int32_t by = centre(to, p.pan_y, h, pane.height());
    level_ = to;
    p.pan_x += ax - bx;
    p.pan_y += ay - by;
    clamp_pan();
    // The fit level always shows the whole image from the origin.
    if (level_ == fit_level_) {
        p.pan_x = p.pan_y = 0;
    }
    render_preview();
}

// A picture smaller than the pane is centred in it; a larger one is placed at the pane's top-left
// corner.
QRect MainDialog::preview_image_rect() const {
    const Rect pane = layout_rect(kPreview);
    const int32_t w = preview_.width(), h = preview_.height();
    const int32_t left = w < pane.width() ? pane.left + (pane.width() - w) / 2 : pane.left;
    const int32_t top = h < pane.height() ? pane.top + (pane.height() - h) / 2 : pane.top;
    return QRect(left, top, w, h);
}

// Turns a pane pixel into a full-image pixel through the level and the pan, then into a fraction
// of the image. Example: level 2, pan_x 600 and a click 100 pixels into the picture give ix = 800;
// with a width of 3000 that makes x_center about 0.267.
void MainDialog::click_preview(int32_t x, int32_t y) {
    ParameterRecord& p = services_.params();
    const QRect shown = preview_image_rect();
    const int32_t ix = (x - shown.left()) * level_ + p.pan_x;
    const int32_t iy = (y - shown.top()) * level_ + p.pan_y;
    p.x_center = float(ix) / float(std::max(services_.image_width(), 1));
    p.y_center = float(iy) / float(std::max(services_.image_height(), 1));
}

// Only drawn controls take part. The first enabled id whose rectangle holds the point wins;
// toolkit widgets get their own mouse events.
int32_t MainDialog::hit_test(int32_t x, int32_t y) const {
    for (int32_t id = 0; id < kControlCount; ++id) {
        const Kind kind = describe_control(id).kind;
        const bool candidate = kind == Kind::slider || kind == Kind::direction_pad ||
                               kind == Kind::picture_button || kind == Kind::memory_dot ||
                               kind == Kind::dot_preview || kind == Kind::preview;
        if (candidate && enabled_[size_t(id)] && layout_rect(id).contains(x, y)) {
            return id;
        }
    }
    return -1;
}

// The captured control receives every move until release. last_ is set to (-999, -999) to mean "no
// previous point", so the first move of a preview drag does not pan. The right button and Ctrl are
// recorded here for the release handler.
void MainDialog::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int32_t id = hit_test(at.x(), at.y());
    if (id < 0) {
        QDialog::mousePressEvent(event);
        return;
    }
    capture_ = id;
    moved_ = false;
    last_ = {-999, -999};
    right_press_ = event->button() == Qt::RightButton;
    ctrl_press_ = (event->modifiers() & Qt::ControlModifier) != 0;
    pressed_inside_ = true;
    // At the fit level the sun moves and the preview is rendered again right away, without an undo
    // step being pushed here.
    if (id == kPreview && level_ == fit_level_) {
        // At the fit level a press moves the sun at once.
        click_preview(at.x(), at.y());
        timer_.stop();
        refresh();
    }
    if (id == kPreview && level_ < fit_level_) {
        setCursor(Qt::ClosedHandCursor);
    }
    // The press acts as a move at the same point: a slider jumps to the pointer.
    QMouseEvent move(QEvent::MouseMove, event->position(), event->globalPosition(), Qt::NoButton,
                     event->buttons(), event->modifiers());
    mouseMoveEvent(&move);
}

// With nothing captured, a move only sets the cursor and the hovered dot. While the pointer is
// over the dot preview, the dot hovered before it stays hovered.
void MainDialog::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (capture_ < 0) {
        const int32_t id = hit_test(at.x(), at.y());
        setCursor(id == kPreview && level_ < fit_level_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
        hover_dot(is_dot(id) ? id - kFirstDot : (id == kDotPreview ? hovered_dot_ : -1));
        return;
    }
    const bool ctrl = (event->modifiers() & Qt::ControlModifier) != 0;
    const Rect r = layout_rect(capture_);
    const Kind kind = describe_control(capture_).kind;
    if (kind == Kind::slider) {
        // Dragging changes only values_ and the box; the record and the undo step follow at
        // release.
        if (at == last_) {
            return;
        }
        const int32_t v =
            slider_value_at(r, at.x(), minimum_[size_t(capture_)], maximum_[size_t(capture_)]);
        set_slider(capture_, v);
    } else if (kind == Kind::direction_pad) {
        // A pad is evaluated again when Ctrl changes even if the pointer has not moved, so
        // pressing or releasing Ctrl switches straight ahead on and off.
        if (at == last_ && ctrl == ctrl_press_) {
            return;
        }
        ctrl_press_ = ctrl;
        pads_[capture_ == kSpikePad ? 0 : 1] = pad_direction(r, at.x(), at.y(), ctrl);
        update(qrect(r));
    } else if (kind == Kind::memory_dot) {
        // The pressed look follows the pointer leaving and re-entering the dot.
        const bool inside = r.contains(at.x(), at.y());
        if (inside != pressed_inside_) {
            pressed_inside_ = inside;
            update(qrect(r));
        }
    } else if (capture_ == kPreview && level_ < fit_level_ && last_.x() != -999) {
        // The movement is scaled by the level and subtracted from the pan, so dragging right shows
        // more of the image's left side. The pane is repainted at once rather than queued.
        const int32_t dx = (at.x() - last_.x()) * level_, dy = (at.y() - last_.y()) * level_;
        if (dx != 0 || dy != 0) {
            moved_ = true;
            ParameterRecord& p = services_.params();
            p.pan_x -= dx;
            p.pan_y -= dy;
            clamp_pan();
            render_preview();
            repaint(qrect(layout_rect(kPreview)));
        }
    }
    last_ = at;
}

void MainDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (capture_ < 0) {
        QDialog::mouseReleaseEvent(event);
        return;
    }
    const int32_t id = capture_;
    const QPoint at = event->position().toPoint();
    const Kind kind = describe_control(id).kind;
    // Slider and pad changes are committed once, at release, as a single settings undo step.
    if (kind == Kind::slider || kind == Kind::direction_pad) {
        commit(id);
        timer_.stop();
        refresh();
    } else if (id == kPreview) {
        setCursor(level_ < fit_level_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
        // At a zoomed level a click without a drag moves the sun and is committed like a timer
        // commit. A drag only pans.
        if (level_ < fit_level_ && !moved_) {
            click_preview(at.x(), at.y());
            commit(kTimerCommit);
            timer_.stop();
            refresh();
        }
    } else if (is_dot(id)) {
        // A dot acts only if the button is released inside it.
        if (layout_rect(id).contains(at.x(), at.y())) {
            dot_clicked(id - kFirstDot);
        }
    } else if (id == kDotPreview) {
        // Ctrl with the left button saves again every matching file in a chosen folder; the right
        // button writes the dots page; a plain click recalls the hovered dot.
        if (ctrl_press_ && !right_press_) {
            FileChoice choice;
            if (choose(false, FileType::all, "Choose any file in the source folder", {},
                       services_.params().batch_folder, choice, false)) {
                batch_resave(QString::fromStdString(choice.folder));
            }
        } else if (right_press_) {
            pick_file_and(kDotPreview);
        } else if (hovered_dot_ >= 0 && services_.dot_occupied(hovered_dot_)) {
            services_.recall_dot(hovered_dot_);
            write_controls();
            commit(kDotPreview);
            refresh();
        }
    } else if (id == kPictureButton) {
        command(kPictureButton);
    }
    capture_ = -1;
    pressed_inside_ = false;
    update();
}

// On an empty dot a press stores the current settings and marks the dot unless Ctrl was held. On
// an occupied dot the right button clears it, Ctrl unmarks it, and a plain press recalls it. A
// recall takes the early return after its own commit and refresh.
void MainDialog::dot_clicked(int32_t dot) {
    const int32_t id = kFirstDot + dot;
    if (!services_.dot_occupied(dot)) {
        if (services_.store_dot(dot)) {
            services_.set_dot_mark(dot, !ctrl_press_);
        }
    } else if (right_press_) {
        services_.clear_dot(dot);
    } else if (ctrl_press_) {
        services_.set_dot_mark(dot, false);
    } else {
        services_.recall_dot(dot);
        write_controls();
        commit(id);
        timer_.stop();
        refresh();
        return;
    }
    commit(id);
    hover_dot(dot);
    update();
}

// Only an occupied dot becomes hovered. Its picture is decoded from stored JPEG bytes; if decoding
// fails the image stays null and only the frame is drawn.
void MainDialog::hover_dot(int32_t dot) {
    if (dot == hovered_dot_) {
        return;
    }
    hovered_dot_ = dot >= 0 && services_.dot_occupied(dot) ? dot : -1;
    dot_thumbnail_ = QImage();
    SettingsPicture picture;
    if (hovered_dot_ >= 0 && services_.dot_picture(hovered_dot_, picture)) {
        dot_thumbnail_.loadFromData(picture.jpeg.data(), int(picture.jpeg.size()), "JPG");
    }
    update(qrect(layout_rect(kDotPreview)));
}

// Scrolling up zooms in. The image point under the pointer stays under it. Example: level 4 going
// to 3, pan 0, pointer 100 pixels into the picture: ix = 400, so the new pan is 400 - 100 × 3 =
// 100.
void MainDialog::wheelEvent(QWheelEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!layout_rect(kPreview).contains(at.x(), at.y()) || !services_.can_zoom()) {
        return;
    }
    ParameterRecord& p = services_.params();
    const QRect shown = preview_image_rect();
    // The image point under the pointer stays under it.
    const int32_t ix = (at.x() - shown.left()) * level_ + p.pan_x;
    const int32_t iy = (at.y() - shown.top()) * level_ + p.pan_y;
    const int32_t to =
        event->angleDelta().y() > 0 ? std::max(level_ - 1, 1) : std::min(level_ + 1, fit_level_);
    if (to == level_) {
        return;
    }
    level_ = to;
    p.pan_x = ix - (at.x() - shown.left()) * level_;
    p.pan_y = iy - (at.y() - shown.top()) * level_;
    clamp_pan();
    if (level_ == fit_level_) {
        p.pan_x = p.pan_y = 0;
    }
    render_preview();
    update_zoom_buttons();
    update();
}

// A keyboard step is committed and rendered at once, with no timer wait.
void MainDialog::slider_key(int32_t id, int32_t step) {
    set_slider(id,
               std::clamp(values_[size_t(id)] + step, minimum_[size_t(id)], maximum_[size_t(id)]));
    commit(id);
    refresh();
}

bool MainDialog::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QPoint at = help->pos();
        int32_t found = -1;
        // The tooltip comes from the first id, skipping 0 and ids without a control, whose
        // rectangle holds the point. Drawn controls get tooltips this way too.
        for (int32_t id = 0; id < kControlCount && found < 0; ++id) {
            if (describe_control(id).kind != Kind::none && id != 0 &&
                layout_rect(id).contains(at.x(), at.y())) {
                found = id;
            }
        }
        const std::string text = found >= 0 ? tooltip_text(found) : std::string();
        if (text.empty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), QString::fromStdString(text), this);
        }
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The arrow keys move the slider the user last pressed, but not while a value box has
        // focus, where they move the text cursor instead. Shift makes each step 10.
        const bool in_box = qobject_cast<QLineEdit*>(focusWidget()) != nullptr;
        if (!in_box && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) &&
            describe_control(tooltip_control_).kind == Kind::slider) {
            const int32_t step = (key->modifiers() & Qt::ShiftModifier) ? 10 : 1;
            slider_key(tooltip_control_, key->key() == Qt::Key_Left ? -step : step);
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const int32_t id = hit_test(at.x(), at.y());
        if (describe_control(id).kind == Kind::slider) {
            tooltip_control_ = id; // the slider the arrow keys move
            // Taking focus away from any value box lets the arrow keys reach the dialog.
            setFocus();
        }
    }
    return QDialog::event(event);
}

bool MainDialog::eventFilter(QObject* watched, QEvent* event) {
    // A click on any toolkit widget ends a pending refresh through that widget's command; the
    // widgets themselves need nothing more here.
    return QDialog::eventFilter(watched, event);
}

// Handles each writable file whose name contains "q9q" or "q5q" anywhere, in any case. Each one is
// loaded, shown, and saved back to the same path; a "q9q" file saved that way is then renamed to
// its base name plus ".q5q". busy_ makes OK and Cancel do nothing meanwhile. Returns the number of
// files saved, and the record is left holding the settings of the last file loaded.
int MainDialog::batch_resave(const QString& folder) {
    busy_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int saved = 0;
    const QDir dir(folder);
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString name = file.fileName();
        const bool q9q = name.contains("q9q", Qt::CaseInsensitive);
        if ((!q9q && !name.contains("q5q", Qt::CaseInsensitive)) || !file.isWritable()) {
            continue;
        }
        const std::string path = file.absoluteFilePath().toStdString();
        if (!services_.load_settings(path)) {
            continue;
        }
        write_controls();
        refresh();
        if (!services_.save_settings(path)) {
            continue;
        }
        ++saved;
        if (q9q) {
            const QString renamed = file.absolutePath() + "/" + file.completeBaseName() + ".q5q";
            QFile::rename(file.absoluteFilePath(), renamed);
        }
    }
    QApplication::restoreOverrideCursor();
    busy_ = false;
    update();
    return saved;
}

// The about and info boxes are tracked by QPointer, which becomes null once a box is deleted, so
// only boxes still open are closed.
void MainDialog::close_small_boxes() {
    for (QPointer<QDialog>* box : {&about_, &info_}) {
        if (!box->isNull()) {
            (*box)->close();
        }
    }
}

// The last read_controls puts any typed value still waiting on the timer into the record before
// the dialog closes.
void MainDialog::accept() {
    if (busy_) {
        return;
    }
    timer_.stop();
    close_small_boxes();
    read_controls();
    outcome_ = 1;
    QDialog::accept();
}

// Restores the settings in force when the dialog opened, from the snapshot taken in open_steps.
void MainDialog::reject() {
    if (busy_) {
        return;
    }
    timer_.stop();
    close_small_boxes();
    // The settings in force when the dialog opened; the sun's centre stays where it is now.
    ParameterRecord& p = services_.params();
    restore_snapshot(snapshot_, p);
    outcome_ = 2;
    QDialog::reject();
}

bool MainDialog::choose_colour(int32_t id) {
    ParameterRecord& p = services_.params();
    uint16_t* c = colour_of(p, id);
    // Label texts 35 to 38 are the prompts for the sun, flare, halo and spike colours.
    const int label = id == kSunColour ? 35 : id == kFlareColour ? 36 : id == kHaloColour ? 37 : 38;
    // The host's own picker when it offers one; otherwise the toolkit's, whose sixteen custom
    // colours are shared by the four buttons for as long as the module is loaded.
    if (!services_.host_colour(label_text(label), c)) {
        const QColor chosen = QColorDialog::getColor(to_qcolor(c), this, label_text(label),
                                                     QColorDialog::DontUseNativeDialog);
        if (!chosen.isValid()) {
            return false;
        }
        // colour_word turns each 8-bit component back into the record's 16-bit form.
        c[0] = colour_word(chosen.red());
        c[1] = colour_word(chosen.green());
        c[2] = colour_word(chosen.blue());
    }
    show_colour(buttons_[id], to_qcolor(c));
    return true;
}

// The thumbnail maker copies the host's pixels, since they are valid only until its next call.
bool MainDialog::choose(bool save, FileType type, const QString& title, const QString& start,
                        char (&folder)[kTextBytes], FileChoice& choice, bool thumbnails) {
    // One file chooser at a time: a second request is refused at once.
    if (file_dialog_open_) {
        return false;
    }
    file_dialog_open_ = true;
    ThumbnailMaker maker;
    if (thumbnails) {
        maker = [this](const QString& path, int width, int height) {
            PreviewPixels pixels;
            if (!services_.preset_thumbnail(path.toStdString(), width, height, pixels)) {
                return QImage();
            }
            return QImage(pixels.rgb, pixels.width, pixels.height, pixels.row_bytes,
                          QImage::Format_RGB888)
                .copy();
        };
    }
    const bool chosen = choose_file(this, save, type, title, start, folder, choice, maker);
    file_dialog_open_ = false;
    return chosen;
}

// Returns true only for a settings file that loaded; every other action returns false so command
// does not render again.
bool MainDialog::pick_file_and(int32_t id) {
    ParameterRecord& p = services_.params();
    FileChoice choice;
    switch (id) {
    case kLoad: {
        // The folder moves only with a file that loads: a bad one leaves everything as it was.
        char folder[kTextBytes];
        std::memcpy(folder, p.settings_folder, sizeof folder);
        if (!choose(false, FileType::presets, "Open a settings file", {}, folder, choice, true)) {
            return false;
        }
        if (!services_.load_settings(choice.path)) {
            warning_box(this, "^0 is not a Lumenfold preset, or it is cut short or unreadable.",
                        choice.path);
            return false;
        }
        std::memcpy(p.settings_folder, folder, sizeof folder);
        set_text(p.settings_name, choice.title.c_str());
        write_controls();
        return true;
    }
    case kSave: {
        // The default save name is the settings name up to its last dot, so "Sunset.q4q" gives
        // "Sunset". A name whose only dot comes first, such as ".q4q", is kept whole.
        QString name = QString::fromUtf8(p.settings_name);
        if (name.isEmpty()) {
            name = "Lumenfold settings";
        }
        if (const int dot = int(name.lastIndexOf('.')); dot > 0) {
            name = name.left(dot);
        }
        if (choose(true, FileType::presets, "Save a settings file", name, p.settings_folder, choice,
                   false)) {
            if (services_.save_settings(choice.path)) {
                set_text(p.settings_name, choice.title.c_str());
            } else {
                warning_box(this, "The settings could not be saved as ^0.", choice.path);
            }
        }
        break;
    }
    case kPsdExport:
        if (choose(true, FileType::photoshop, "Save a PSD file", "Lumenfold result.psd",
                   p.psd_folder, choice, false)) {
            // The progress box runs the export a second after it opens.
            const std::string path = choice.path;
            ProgressBox box(this, [this, path](std::function<void(int)> percent) {
                return services_.export_psd(path, percent);
            });
            center_dialog(&box);
            box.exec();
            if (!box.finished()) {
                warning_box(this, "The PSD file ^0 could not be written.", path);
            }
        }
        break;
    case kPresetsPage: {
        if (!choose(false, FileType::presets, "Choose any file in the source folder", {},
                    p.batch_folder, choice, false)) {
            break;
        }
        // The source is the folder of the file picked; the page's own chooser remembers its folder
        // in psd_folder.
        const std::string source = choice.folder;
        FileChoice page;
        if (choose(true, FileType::html, "Save an HTML page", "Lumenfold presets.html",
                   p.psd_folder, page, false)) {
            busy_ = true;
            QApplication::setOverrideCursor(Qt::WaitCursor);
            services_.write_presets_page(source, page.path);
            QApplication::restoreOverrideCursor();
            busy_ = false;
        }
        break;
    }
    case kDotPreview:
        if (choose(true, FileType::html, "Save an HTML page", "Lumenfold memory dots.html",
                   p.psd_folder, choice, false)) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            services_.write_dots_page(choice.path);
            QApplication::restoreOverrideCursor();
        }
        break;
    default:
        break;
    }
    return false;
}

// ---- Painting ---------------------------------------------------------------------------------

void MainDialog::paint_slider(QPainter& p, int32_t id) const {
    // A disabled slider shows its track only, with no thumb.
    const Rect r = layout_rect(id);
    const bool enabled = enabled_[size_t(id)];
    art::track(p, r.left, r.top, r.width(), warm_track(describe_control(id).field), enabled);
    if (enabled) {
        art::thumb(p,
                   thumb_left(r, values_[size_t(id)], minimum_[size_t(id)], maximum_[size_t(id)]),
                   r.top);
    }
}

// The line runs from the pad's centre to the knob. The half-pixel offsets put the antialiased line
// on pixel centres.
void MainDialog::paint_pad(QPainter& p, int32_t id) const {
    const Rect r = layout_rect(id);
    art::pad(p, r.left, r.top);
    int32_t x = 0, y = 0;
    knob_point(r, pads_[id == kSpikePad ? 0 : 1], x, y);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 0), 1));
    p.drawLine(QPointF(r.left + 41.5, r.top + 40.5), QPointF(x + 0.5, y + 0.5));
    p.restore();
    art::knob(p, x, y);
}

// Dot states: 0 for empty, 1 for occupied, 2 for the current dot. A dot looks pressed only while
// it is captured and the pointer is inside it. The hovered picture is scaled to fit 88 × 88 and
// centred in the frame.
void MainDialog::paint_dots(QPainter& p) const {
    const int32_t current = services_.current_dot();
    for (int32_t dot = 0; dot < kMemoryDots; ++dot) {
        const int32_t id = kFirstDot + dot;
        const Rect r = layout_rect(id);
        int state = 0;
        if (services_.dot_occupied(dot)) {
            state = dot == current ? 2 : 1;
        }
        const bool pressed = capture_ == id && pressed_inside_;
        art::dot(p, r.left, r.top + 2, state, services_.dot_marked(dot), pressed);
    }
    const Rect frame = layout_rect(kDotPreview);
    art::dot_frame(p, frame.left, frame.top);
    if (!dot_thumbnail_.isNull()) {
        const QRect inner(frame.left + 4, frame.top + 4, 88, 88);
        const QImage scaled =
            dot_thumbnail_.scaled(inner.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(inner.left() + (88 - scaled.width()) / 2,
                    inner.top() + (88 - scaled.height()) / 2, scaled);
    }
}

// Without a picture, or with the preview off, the pane stays white inside its frame.
void MainDialog::paint_preview(QPainter& p) const {
    const Rect pane = layout_rect(kPreview);
    const QRect area = qrect(pane);
    p.fillRect(area, Qt::white);
    if (!preview_.isNull() && preview_on_) {
        p.drawImage(preview_image_rect().topLeft(), preview_);
    }
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(area.adjusted(1, 1, -2, -2));
}

// Index 0 means no text. Labels 3 and 4 are aligned left; the others align right in a box
// stretched 40 pixels to the left. Example: a rectangle with top 100 and height 20 gives a box
// with top 98 and height 18, which moves down (18 - 14) / 2 = 2 to top 100 with height 14.
void MainDialog::paint_labels(QPainter& p) const {
    for (int32_t id = 0; id < kControlCount; ++id) {
        const ControlInfo& info = describe_control(id);
        if (info.kind != Kind::label || info.label_index == 0) {
            continue;
        }
        const Rect r = layout_rect(id);
        // The text box: the rectangle raised by 2 pixels, centred on a 14-pixel line.
        QRect box(r.left, r.top - 2, r.width(), r.height() - 2);
        box.translate(0, (box.height() - 14) / 2);
        box.setHeight(14);
        const bool left = info.label_index == 3 || info.label_index == 4;
        p.setPen(enabled_[size_t(id)] ? QColor(Qt::black) : QColor(0x8C, 0x8C, 0x8C));
        // Slider labels end at their column's edge; a longer text runs to the left.
        QRect text_box = box;
        if (!left) {
            text_box.setLeft(box.left() - 40);
        }
        p.drawText(text_box, (left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                   label_text(info.label_index));
    }
    const Rect status = layout_rect(kStatusLine);
    p.setPen(Qt::black);
    p.drawText(qrect(status), Qt::AlignCenter | Qt::TextSingleLine, status_text());
}

// Drawn back to front: background, preview, sliders and pads, dots, badge, and finally the labels
// and status line on top.
void MainDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(dialog_font());
    art::background(p);
    paint_preview(p);
    for (int32_t id = 0; id < kControlCount; ++id) {
        const Kind kind = describe_control(id).kind;
        if (kind == Kind::slider) {
            paint_slider(p, id);
        } else if (kind == Kind::direction_pad) {
            paint_pad(p, id);
        }
    }
    paint_dots(p);
    const Rect badge = layout_rect(kPictureButton);
    art::badge(p, badge.left, badge.top);
    paint_labels(p);
}

} // namespace lumenfold::ui
