/*
 * Works out how far the preview is reduced and what it renders. fit_level finds the smallest whole
 * reduction at which the image fits the pane. setup_view divides the filter rectangle by a level
 * and cuts it to the pane's size.
 */
#include "render/view_geometry.h"

#include <algorithm>

namespace lumenfold {

namespace {

PixelRect divided(const PixelRect& r, int32_t level) {
    const int32_t l = std::max(level, 1);
    return {r.top / l, r.left / l, r.bottom / l, r.right / l};
}

int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

} // namespace

FitResult fit_level(const PixelRect& image, int32_t pane_width, int32_t pane_height,
                    bool host_can_preview) {
    FitResult fit;
    const int64_t w = std::max(image.width(), 0), h = std::max(image.height(), 0);
    const int64_t pw = std::min<int64_t>(pane_width, w), ph = std::min<int64_t>(pane_height, h);
    // A pane or image of no size cannot be fitted: it is shown unreduced.
    if (host_can_preview && pw > 0 && ph > 0) {
        // Each axis' ratio is rounded up, and the larger one wins. For example, a 1000 × 600 image
        // in a 400 × 400 pane gives max(3, 2) = 3.
        fit.level =
            int32_t(std::clamp<int64_t>(std::max(ceil_div(w, pw), ceil_div(h, ph)), 1, INT32_MAX));
    }
    fit.reduced = divided(image, fit.level);
    return fit;
}

ViewSetup setup_view(const PixelRect& filter, int32_t pane_width, int32_t pane_height,
                     int32_t level, bool host_can_preview, bool offset_views, int32_t pan_x,
                     int32_t pan_y) {
    if (!host_can_preview || level < 1) {
        level = 1;
    }
    const PixelRect v = divided(filter, level);
    ViewSetup setup;
    const int32_t width = std::min(v.width(), std::max(pane_width, 0));
    const int32_t height = std::min(v.height(), std::max(pane_height, 0));
    setup.view = {v.top, v.left, v.top + height, v.left + width};
    if (offset_views && level > 1) {
        // Offset views start at the pan offsets divided by the level instead of at the divided
        // filter's corner. For example, a pan of 300, 150 at level 2 starts the view at x 150, y
        // 75.
        const int32_t dx = pan_x / level, dy = pan_y / level;
        setup.view = {dy, dx, dy + height, dx + width};
    }
    setup.render_scale = level;
    setup.pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
    return setup;
}

} // namespace lumenfold
