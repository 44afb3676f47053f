// Loaded into a host process (LD_PRELOAD) by the GIMP plug-in's test: when the process makes its
// Qt application, this starts watching for the filter's dialog, moves nothing, and presses its
// OK button as a person would, then notes in LUMENFOLD_PRESSED_FILE that it did (and saves a
// picture of the dialog to LUMENFOLD_DIALOG_SHOT when set).

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <fstream>

namespace {

void watch() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(w);
            if (dialog == nullptr || !dialog->isVisible() || dialog->windowTitle() != "Lumenfold") {
                continue;
            }
            for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
                if (button->text().remove(QLatin1Char('&')) == "OK" && button->isVisible()) {
                    timer->stop();
                    if (const char* shot = std::getenv("LUMENFOLD_DIALOG_SHOT")) {
                        dialog->grab().save(QString::fromLocal8Bit(shot));
                    }
                    if (const char* file = std::getenv("LUMENFOLD_PRESSED_FILE")) {
                        std::ofstream(file) << "pressed OK on a " << dialog->width() << "x"
                                            << dialog->height() << " dialog\n";
                    }
                    // A click at window level, where the dialog's own hit testing runs.
                    const QPoint at = button->mapTo(dialog, button->rect().center());
                    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, at);
                    return;
                }
            }
        }
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch)
