// Bar draw: the two fill fractions of a bar widget as pixels of its layer.
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "drivers/render.h"
#include "widgets/widget.h"
#include "widgets/widget_bar.h"

namespace {

// A fraction as a fill length in 1..total: an empty bar still shows one pixel, and values
// outside the scale (or not numbers at all) cannot run past the bar.
int fill_length(double fraction, int total) {
    const double p = fraction * total;
    if (!(p >= 1)) return 1;
    if (p >= total) return total;
    return static_cast<int>(p);
}

}  // namespace

int gfx_draw_bar(Widget* widget) {
    const BarState* bar = static_cast<const BarState*>(widget->data);
    if (gfx_check_layer(widget->layer) != 0) return -1;
    if (!bar) return 0;

    const int row = widget->row * cell_height;
    const int col = widget->col * cell_width;
    const bool horizontal = (bar->direction & BAR_HORIZONTAL) != 0;
    const int height = horizontal ? cell_height : bar->length * cell_height;
    const int width = horizontal ? bar->length * cell_width : cell_width;
    if (height <= 0 || width <= 0) return 0;
    gfx_resize(row + height, col + width);

    const int total = horizontal ? width : height;
    int p[2] = {fill_length(bar->fraction1, total), fill_length(bar->fraction2, total)};
    const bool reversed = (bar->direction & (BAR_WEST | BAR_NORTH)) != 0;
    if (reversed) {
        p[0] = total - p[0];
        p[1] = total - p[1];
    }

    const Rgba fg = widget->fg_valid ? widget->fg_color : gfx_default_foreground();
    const Rgba bg = widget->bg_valid ? widget->bg_color : gfx_default_background();
    const Rgba color[2] = {bar->color_valid[0] ? bar->color[0] : fg, bar->color_valid[1] ? bar->color[1] : fg};

    Rgba* layer = gfx_layer(widget->layer);
    // The layer may be smaller than asked for when it could not grow; draw what fits.
    auto put = [&](int y, int x, Rgba c) {
        const int r = row + y, k = col + x;
        if (r >= 0 && r < layout_rows && k >= 0 && k < layout_cols) layer[r * layout_cols + k] = c;
    };

    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // The first value fills the upper half of a horizontal bar, the left half of a vertical one.
            const int half = horizontal ? (y < cell_height / 2 ? 0 : 1) : (x < cell_width / 2 ? 0 : 1);
            const int along = horizontal ? x : y;
            const bool filled = (along < p[half]) != reversed;
            put(y, x, filled ? color[half] : bg);
        }
    }

    if (bar->style == BAR_STYLE_FRAMED) {
        for (int x = 0; x < width; x++) {
            put(0, x, fg);
            put(height - 1, x, fg);
        }
        for (int y = 0; y < height; y++) {
            put(y, 0, fg);
            put(y, width - 1, fg);
        }
    }

    gfx_blit(row, col, height, width);
    return 0;
}
