#include "plugin/user_notices.h"

#include <cstdio>

#include "ui/dialog_services.h"

namespace lumenfold {

namespace {

void write_notice(Notice notice, const std::string& detail) {
    switch (notice) {
    case Notice::about:
        std::fputs("Lumenfold\nDraws fantasy suns.\n", stderr);
        return;
    case Notice::host_unsupported:
        std::fputs("Plug-in error: The filter cannot run because your paint program does not "
                   "support enough of the Photoshop 3.0 plug-in standard.\n",
                   stderr);
        return;
    case Notice::mode_unsupported:
        std::fprintf(stderr,
                     "Plug-in error: The filter cannot run on %s: Lumenfold works on RGB and "
                     "grayscale images of 8, 16 or 32 bits per channel.\n",
                     detail.c_str());
        return;
    }
}

} // namespace

void show_notice(Notice notice, const NoticeHost& host, const std::string& detail) {
    if (!host.unattended) {
        const ui::NoticeWindow window = notice == Notice::about ? ui::NoticeWindow::about
                                        : notice == Notice::host_unsupported
                                            ? ui::NoticeWindow::host_refusal
                                            : ui::NoticeWindow::mode_refusal;
        std::string error;
        if (ui::show_notice_window(window, host.window, {detail, "", "", ""}, error)) {
            return;
        }
    }
    write_notice(notice, detail);
}

} // namespace lumenfold
