// Running the modal main dialog and the notices from inside a host's process: the Qt
// application the host already has, or one made for the window's lifetime, and never an abort
// when no display can be opened.

#include <QApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ui/dialog_services.h"
#include "ui/main_dialog.h"
#include "ui/small_dialogs.h"

namespace lumenfold::ui {

namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether Qt can open its platform here. Qt ends the process when it cannot, so the display
// is tried first: the offscreen platforms always work; X needs a server that answers.
bool display_available(std::string& error) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && (std::strncmp(platform, "offscreen", 9) == 0 ||
                                std::strncmp(platform, "minimal", 7) == 0)) {
        return true;
    }
    if (platform != nullptr && std::strncmp(platform, "wayland", 7) == 0) {
        if (set("WAYLAND_DISPLAY")) {
            return true;
        }
        error = "no display: WAYLAND_DISPLAY is not set";
        return false;
    }
    if (!set("DISPLAY")) {
        error = "no display to show the dialog on (DISPLAY is not set)";
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) {
        xcb_disconnect(connection);
    }
    if (!ok) {
        error = std::string("cannot open the display ") + std::getenv("DISPLAY");
    }
    return ok;
}

// The Qt application a window needs: the host's own, or one made for as long as this lives.
class QtScope {
public:
    bool open(std::string& error) {
        if (QCoreApplication::instance() == nullptr) {
            if (!display_available(error)) {
                return false;
            }
            static int argc = 1;
            static char name[] = "lumenfold";
            static char* argv[] = {name, nullptr};
            own_ = std::make_unique<QApplication>(argc, argv);
        } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
            error = "the host runs Qt without widgets; no window can be shown";
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<QApplication> own_;
};

// Keeps `dialog` above the host's window, a native window.
void stay_above_host(QDialog& dialog, void* owner) {
    if (owner == nullptr) {
        return;
    }
    dialog.winId();
    if (QWindow* host = QWindow::fromWinId(WId(owner))) {
        dialog.windowHandle()->setTransientParent(host);
    }
}

} // namespace

bool run_main_dialog(DialogServices& services, void* owner, std::string& error) {
    QtScope qt;
    if (!qt.open(error)) {
        return false;
    }
    MainDialog dialog(services);
    dialog.setModal(true);
    stay_above_host(dialog, owner);
    dialog.exec();
    return dialog.outcome() == 1;
}

bool show_notice_window(NoticeWindow notice, void* owner, const MessageTexts& texts,
                        std::string& error) {
    QtScope qt;
    if (!qt.open(error)) {
        return false;
    }
    switch (notice) {
    case NoticeWindow::about: {
        AboutBox about(nullptr);
        about.setAttribute(Qt::WA_DeleteOnClose, false); // it lives here, not on the heap
        about.setModal(true);
        stay_above_host(about, owner);
        about.adjustSize();
        center_dialog(&about);
        about.exec();
        break;
    }
    case NoticeWindow::host_refusal:
        show_message_dialog(nullptr, "REFUSAL2", texts);
        break;
    case NoticeWindow::mode_refusal:
        show_message_dialog(nullptr, "REFUSAL_MODE", texts);
        break;
    }
    return true;
}

} // namespace lumenfold::ui
