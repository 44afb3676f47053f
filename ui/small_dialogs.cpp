/*
 * Builds the small windows around the main dialog and places them over their owner. center_dialog
 * takes the screen from screen_area and the owner rectangle from owner_area, then has place_dialog
 * compute the position; the message dialog uses it after sizing itself. The message and warning
 * texts are filled from their markers and cut to a maximum length before they are shown. AboutBox
 * and InfoBox delete themselves on close. ProgressBox runs its work from a timer inside its own
 * event loop and repaints through show_percent.
 */
#include "ui/small_dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#ifndef LUMENFOLD_HOME_PAGE
// Without a build definition the home page is empty, and AboutBox then shows no website button.
#define LUMENFOLD_HOME_PAGE ""
#endif
#ifndef LUMENFOLD_VERSION
#define LUMENFOLD_VERSION ""
#endif

namespace lumenfold::ui {

// Example: parent at (100, 50) sized 800 × 600, dialog 400 × 300, button 24 with system menu,
// screen 1024 × 768: x = 100 + 200 − 24 = 276, y = 50 + 300 / 3 = 150, and nothing overflows. A
// dialog wider or taller than its parent gets a free span of 0, so it starts at the parent's edge
// less the shift.
Placement place_dialog(int parent_left, int parent_top, int parent_width, int parent_height,
                       int width, int height, int caption_button, bool system_menu,
                       int screen_width, int screen_height) {
    // Without a system menu the shift is two thirds of the button, with integer division: 24 − 8 =
    // 16.
    const int s = system_menu ? caption_button : caption_button - caption_button / 3;
    Placement p;
    p.x = parent_left + std::max(0, parent_width - width) / 2 - s;
    p.y = parent_top + std::max(0, parent_height - height) / 3;
    // The screen is clamped only on overflow to the right or bottom, against its width and height
    // alone. A pulled-back coordinate is floored at 0.
    if (p.x + width > screen_width) {
        p.x = std::max(screen_width - width, 0);
    }
    if (p.y + height > screen_height) {
        p.y = std::max(screen_height - height, 0);
    }
    return p;
}

// The fallback order is the dialog's own screen, then the primary screen, then a fixed 1024 × 768
// area when no screen exists at all.
QRect screen_area(const QWidget* dialog) {
    QScreen* screen =
        dialog->screen() != nullptr ? dialog->screen() : QApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// The owner's top-level window is used, not the owner widget itself. Its origin is mapped to
// global coordinates so it compares with screen positions.
QRect owner_area(const QWidget* dialog) {
    if (const QWidget* owner = dialog->parentWidget()) {
        const QWidget* window = owner->window();
        return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    return screen_area(dialog);
}

// This reads the dialog's current size, so it must run after the dialog is sized, as
// show_message_dialog does with adjustSize first.
void center_dialog(QWidget* dialog) {
    const QRect screen_rect = screen_area(dialog);
    const QRect parent = owner_area(dialog);
    const int button = dialog->style()->pixelMetric(QStyle::PM_TitleBarButtonSize);
    const Placement p =
        place_dialog(parent.left(), parent.top(), parent.width(), parent.height(), dialog->width(),
                     dialog->height(), button, true, screen_rect.width(), screen_rect.height());
    dialog->move(p.x, p.y);
}

namespace {

// This is the code returned for Cancel and for any other way the message window is rejected.
constexpr int kCancelButton = 2;
// The limit counts the bytes of the std::string after the markers are filled.
constexpr size_t kMessageChars = 1499;

} // namespace

// The dialog lives on the stack, and every widget and layout created below is parented to it, so
// all go away when this returns.
int show_message_dialog(QWidget* owner, const std::string& name, const MessageTexts& texts) {
    const MessageTemplate* found = message_template(name);
    if (found == nullptr) {
        return 0;
    }
    QDialog box(owner);
    box.setObjectName("lumenfold-message");
    box.setWindowTitle(found->title);
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(&box);
    icon->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    std::string text = fill_placeholders(found->text, texts);
    text.resize(std::min(text.size(), kMessageChars));
    auto* label = new QLabel(QString::fromStdString(text), &box);
    label->setObjectName("lumenfold-message-text");
    label->setWordWrap(true);
    label->setMinimumWidth(300);
    row->addWidget(icon);
    row->addWidget(label, 1);
    layout->addLayout(row);
    auto* cancel = new QPushButton("Cancel", &box);
    // Capturing the box by reference holds because exec blocks until the box closes, inside this
    // scope.
    QObject::connect(cancel, &QPushButton::clicked, &box, [&box] { box.done(kCancelButton); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    box.adjustSize();
    center_dialog(&box);
    const int button = box.exec();
    // QDialog::Rejected comes from Escape or the window's close button; it is reported as Cancel,
    // so callers never see 0 from a shown window.
    return button == QDialog::Rejected ? kCancelButton : button;
}

void warning_box(QWidget* owner, const std::string& text, const std::string& first,
                 const std::string& second) {
    // A marker without its text is removed rather than shown.
    std::string filled = text;
    // "^0" is replaced everywhere before "^1". Each search restarts at the beginning of the
    // string, and an empty value simply deletes the marker.
    for (const auto& [marker, value] : {std::pair{std::string("^0"), first}, {"^1", second}}) {
        for (size_t at = filled.find(marker); at != std::string::npos; at = filled.find(marker)) {
            filled.replace(at, 2, value);
        }
    }
    // The cut to 255 happens after filling, so long values can push the end of the template out of
    // view.
    filled.resize(std::min<size_t>(filled.size(), 255));
    QMessageBox box(QMessageBox::Warning, "Lumenfold", QString::fromStdString(filled),
                    QMessageBox::Ok, owner);
    box.setObjectName("lumenfold-warning");
    box.exec();
}

AboutBox::AboutBox(QWidget* owner) : QDialog(owner) {
    setWindowTitle("About");
    setObjectName("lumenfold-about");
    // With WA_DeleteOnClose the box must be created with new, and no pointer to it may be used
    // after it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet("QDialog { background: white; }");
    auto* layout = new QVBoxLayout(this);
    auto* badge = new QLabel(this);
    QPixmap sun(48, 48);
    sun.fill(Qt::transparent);
    {
        QPainter p(&sun);
        p.setRenderHint(QPainter::Antialiasing);
        // The gradient runs from a pale centre through orange at 40% of the radius to fully
        // transparent orange at the 24-pixel edge.
        QRadialGradient g(QPointF(24, 24), 24);
        g.setColorAt(0, QColor(255, 250, 220));
        g.setColorAt(0.4, QColor(255, 190, 70));
        g.setColorAt(1, QColor(255, 120, 30, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QRectF(0, 0, 48, 48));
    }
    badge->setPixmap(sun);
    auto* title = new QLabel(
        QString("<b style='font-size:16px'>Lumenfold</b> %1").arg(QString(LUMENFOLD_VERSION)),
        this);
    auto* line = new QLabel("Draws fantasy suns into images: a textured, flat or eclipse disc, a "
                            "halo, a spectral bow, streaky flares and diffraction spikes, laid "
                            "into the picture by one of nineteen glues.",
                            this);
    line->setWordWrap(true);
    auto* top = new QHBoxLayout;
    top->addWidget(badge);
    top->addWidget(title, 1);
    layout->addLayout(top);
    layout->addWidget(line);
    auto* buttons = new QHBoxLayout;
    const QString home = LUMENFOLD_HOME_PAGE;
    // Clicking the website button opens the page in the system browser, then closes the box as
    // accepted.
    if (!home.isEmpty()) {
        auto* visit = new QPushButton("Visit the Lumenfold website...", this);
        visit->setObjectName("lumenfold-visit");
        connect(visit, &QPushButton::clicked, this, [this, home] {
            QDesktopServices::openUrl(QUrl(home));
            accept();
        });
        buttons->addWidget(visit);
    }
    buttons->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // Once the width is fixed, adjustSize derives the height that the wrapped description needs.
    setFixedWidth(360);
    adjustSize();
}

QImage info_picture(const QImage& sample) {
    QImage picture(666, 428, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect shown(16, 16, 400, 300);
    // A null sample leaves the frame white. Otherwise the sample is scaled to 400 × 300 regardless
    // of its own aspect ratio.
    if (!sample.isNull()) {
        p.drawImage(shown, sample);
    }
    p.setPen(QColor(140, 140, 140));
    // Shrinking by one pixel keeps the border inside the 400 × 300 frame.
    p.drawRect(shown.adjusted(0, 0, -1, -1));
    QFont font("Liberation Sans");
    font.setPixelSize(12);
    p.setFont(font);
    // Where the elements of the sample sun are, with what changes them.
    struct Note {
        QPointF at; // on the sample, in its 400 × 300 frame
        int row;    // the note's line on the right
        QString title;
        QString text;
    };
    const Note notes[] = {
        {{260, 150},
         0,
         "Disc",
         "Sun radius, cold/hot, swirls, detail; Style: textured, flat, eclipse"},
        {{300, 120}, 1, "Halo", "Halo radius and brightness"},
        {{200, 150}, 2, "Bow", "Bow radius, width, brightness, smear; Flip"},
        {{150, 60}, 3, "Flares", "Flare count, radius, width, detail; the flare pad aims them"},
        {{330, 40}, 4, "Spikes", "Spike count, radius, width, gamma, diffraction; the spike pad"},
    };
    for (const Note& note : notes) {
        // Note positions are given in the frame's coordinates, so the frame origin (16, 16) is
        // added. The Disc point (260, 150) lands at (276, 166).
        const QPointF on_picture = QPointF(shown.left(), shown.top()) + note.at;
        // Rows are 58 pixels apart, from y = 30 to y = 262 for row 4. The leader line ends at x =
        // 428, just left of the text column at 436.
        const int y = 30 + note.row * 58;
        p.setPen(QPen(QColor(230, 130, 40), 1.5));
        p.drawLine(on_picture, QPointF(428, y + 6));
        p.setBrush(QColor(230, 130, 40));
        p.drawEllipse(on_picture, 3, 3);
        QFont bold = font;
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(Qt::black);
        p.drawText(QRectF(436, y - 2, 220, 16), Qt::AlignLeft | Qt::AlignVCenter, note.title);
        p.setFont(font);
        p.setPen(QColor(70, 70, 70));
        // The 36-pixel box holds about three wrapped lines at the 12-pixel font.
        p.drawText(QRectF(436, y + 14, 220, 36), Qt::AlignLeft | Qt::TextWordWrap, note.text);
    }
    p.setPen(QColor(70, 70, 70));
    p.drawText(QRectF(16, 330, 634, 84), Qt::AlignLeft | Qt::TextWordWrap,
               "Master brightness scales the whole sun. The glue decides how it meets the "
               "picture: screen and add lay light over it, normal replaces it. Click the preview "
               "to move the sun; + and - zoom, drag to look around. Memory dots keep settings: "
               "click an empty dot to store, a full one to recall, right-click to clear.");
    return picture;
}

// The timer is a member, so it stops when the box is deleted on close.
InfoBox::InfoBox(QWidget* owner, const QImage& sample, std::function<bool()> still_open)
    : QDialog(owner) {
    setWindowTitle("Info");
    setObjectName("lumenfold-info");
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet("QDialog { background: white; }");
    auto* layout = new QVBoxLayout(this);
    auto* picture = new QLabel(this);
    picture->setPixmap(QPixmap::fromImage(info_picture(sample)));
    layout->addWidget(picture);
    auto* close = new QPushButton("Close", this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignRight);
    adjustSize();
    // Every second: the box goes when the main dialog has gone.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this, still_open] {
        if (!still_open()) {
            // `this->` is needed because the local `close` button hides QWidget::close here.
            this->close();
        }
    });
    timer_.start();
}

// The box does not delete itself on close, so the caller can read finished() after exec returns.
ProgressBox::ProgressBox(QWidget* owner, std::function<bool(std::function<void(int)>)> work)
    : QDialog(owner), work_(std::move(work)) {
    setWindowTitle("PSD file progress");
    setObjectName("lumenfold-progress");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Rendering...", this));
    percent_ = new QLabel("0%", this);
    percent_->setObjectName("lumenfold-percent");
    layout->addWidget(percent_);
    setFixedSize(240, 90);
    // The single shot one second after construction lets exec show the box before the work begins.
    // The work then runs synchronously inside the timer slot, and the box is accepted whatever the
    // work returns.
    timer_.setSingleShot(true);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        finished_ = work_([this](int percent) { show_percent(percent); });
        QApplication::restoreOverrideCursor();
        accept();
    });
    timer_.start();
}

// This must be called from inside the work. Processing events lets the label repaint while the
// work blocks the loop, and excluding user input keeps clicks from re-entering the dialog
// meanwhile.
void ProgressBox::show_percent(int percent) {
    percent_->setText(QString::number(percent) + "%");
    raise();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace lumenfold::ui
