#pragma once

// The preview's view of the image: at which reduction it is shown and which part of the image
// it renders.

#include <cstdint>

#include "platform/pixel_rect.h"

namespace lumenfold {

struct FitResult {
    int32_t level = 1;
    PixelRect reduced; // the image rectangle divided by the level
};

// The smallest reduction at which a width × height image fits a pane of pane_width ×
// pane_height; 1 when the host cannot serve a zoomable preview.
FitResult fit_level(const PixelRect& image, int32_t pane_width, int32_t pane_height,
                    bool host_can_preview);

struct ViewSetup {
    PixelRect view; // the area the preview renders, in reduced image coordinates
    int32_t render_scale = 1;
    int64_t pixels = 0; // view width × height
};

// The view for a preview of the filter rectangle at reduction `level` in a pane of
// pane_width × pane_height. Hosts that need offset views get, above level 1, a view starting
// at the origin shifted by the pan offsets ÷ level.
ViewSetup setup_view(const PixelRect& filter, int32_t pane_width, int32_t pane_height,
                     int32_t level, bool host_can_preview, bool offset_views, int32_t pan_x,
                     int32_t pan_y);

} // namespace lumenfold
