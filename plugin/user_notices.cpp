#include "plugin/user_notices.h"

#include <cstdio>

namespace lumenfold {

void show_notice(Notice notice) {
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
        std::fputs("Plug-in error: Lumenfold works on RGB and grayscale images of 8, 16 or 32 "
                   "bits per channel.\n",
                   stderr);
        return;
    }
}

} // namespace lumenfold
