/*
 * Picks the window that matches the notice and shows it over the host's window, with the detail as
 * its first placeholder. When the host is unattended or the window cannot be shown, the same words
 * go to standard error instead.
 */
#include "plugin/user_notices.h"

#include <cstdio>

#include "ui/dialog_layout.h"
#include "ui/dialog_services.h"

namespace lumenfold {

namespace {

void write_notice(Notice notice, const std::string& detail) {
    // The about notice has fixed text of its own. Every other notice fills the refusal template
    // chosen for it, one for a host without the tile interface and one for any other refusal.
    if (notice == Notice::about) {
        std::fputs("Lumenfold\nDraws fantasy suns.\n", stderr);
        return;
    }
    // The same words the notice's window shows.
    const ui::MessageTemplate* m =
        ui::message_template(notice == Notice::host_unsupported ? "REFUSAL2" : "REFUSAL_MODE");
    std::fprintf(stderr, "%s: %s\n", m->title,
                 ui::fill_placeholders(m->text, {detail, "", "", ""}).c_str());
}

} // namespace

void show_notice(Notice notice, const NoticeHost& host, const std::string& detail) {
    if (!host.unattended) {
        const ui::NoticeWindow window = notice == Notice::about ? ui::NoticeWindow::about
                                        : notice == Notice::host_unsupported
                                            ? ui::NoticeWindow::host_refusal
                                            : ui::NoticeWindow::mode_refusal;
        std::string error;
        // The error text is not passed on: a window that fails simply falls through to standard
        // error.
        if (ui::show_notice_window(window, host.window, {detail, "", "", ""}, error)) {
            return;
        }
    }
    write_notice(notice, detail);
}

} // namespace lumenfold
