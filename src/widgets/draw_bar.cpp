// Bar draw: the two fill fractions of a bar widget as pixels of its layer.
#include <algorithm>

#include "core/truncate.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "widgets/draw.h"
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
    BarState* bar = static_cast<BarState*>(widget->data);
    if (gfx_check_layer(widget->layer) != 0) return -1;
    if (!bar) return 0;

    const int row = clamp_to_int(1LL * widget->row * cell_height);
    const int col = clamp_to_int(1LL * widget->col * cell_width);
    const bool horizontal = (bar->direction & BAR_HORIZONTAL) != 0;
    const int height = horizontal ? cell_height : clamp_to_int(1LL * bar->length * cell_height);
    const int width = horizontal ? clamp_to_int(1LL * bar->length * cell_width) : cell_width;
    if (height <= 0 || width <= 0) return 0;
    gfx_resize(clamp_to_int(1LL * row + height), clamp_to_int(1LL * col + width));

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

    // The same bar where nothing was drawn since: every pixel is already there. When only the
    // fills moved, only the pixels between an old and a new fill end differ from those shown.
    BarState::Painted& last = bar->painted;
    const bool same_look = last.valid && last.layer == widget->layer && last.row == row && last.col == col &&
                           last.height == height && last.width == width && last.direction == bar->direction &&
                           last.style == bar->style && last.fg == fg && last.bg == bg && last.color[0] == color[0] &&
                           last.color[1] == color[1] && gfx_untouched_since(last.draw_count, row, col, height, width);
    if (same_look && last.fill[0] == p[0] && last.fill[1] == p[1]) return 0;
    int span_from = 0, span_to = total;  // along the bar, the part that changed
    if (same_look) {
        span_from = total;
        span_to = 0;
        for (int half = 0; half < 2; ++half) {
            if (last.fill[half] == p[half]) continue;
            span_from = std::min({span_from, last.fill[half], p[half]});
            span_to = std::max({span_to, last.fill[half], p[half]});
        }
    }

    Rgba* layer = gfx_layer(widget->layer);
    // The layer may be smaller than asked for when it could not grow; draw what fits.
    auto put = [&](int y, int x, Rgba c) {
        const long long r = 1LL * row + y, k = 1LL * col + x;
        if (r >= 0 && r < layout_rows && k >= 0 && k < layout_cols) layer[r * layout_cols + k] = c;
    };
    int y_from, y_to, x_from, x_to;
    visible_span(row, height, layout_rows, &y_from, &y_to);
    visible_span(col, width, layout_cols, &x_from, &x_to);

    // Row by row in runs of one colour: within the visible spans every pixel lies inside the layer.
    auto run = [&](int y, int x0, int x1, Rgba c) {
        if (x0 >= x1) return;
        Rgba* start = layer + ((1LL * row + y) * layout_cols + col + x0);
        std::fill_n(start, x1 - x0, c);
    };
    for (int y = y_from; y < y_to; y++) {
        if (horizontal) {
            // The first value fills the upper half of a horizontal bar.
            const int half = y < cell_height / 2 ? 0 : 1;
            const int s = std::clamp(p[half], x_from, x_to);
            run(y, x_from, s, reversed ? bg : color[half]);
            run(y, s, x_to, reversed ? color[half] : bg);
        } else {
            // The first value fills the left half of a vertical one.
            const int s = std::clamp(cell_width / 2, x_from, x_to);
            for (int half = 0; half < 2; ++half) {
                const bool filled = (y < p[half]) != reversed;
                run(y, half == 0 ? x_from : s, half == 0 ? s : x_to, filled ? color[half] : bg);
            }
        }
    }

    if (bar->style == BAR_STYLE_FRAMED) {
        for (int x = x_from; x < x_to; x++) {
            put(0, x, fg);
            put(height - 1, x, fg);
        }
        for (int y = y_from; y < y_to; y++) {
            put(y, 0, fg);
            put(y, width - 1, fg);
        }
    }

    if (horizontal)
        gfx_blit(row, clamp_to_int(1LL * col + span_from), height, span_to - span_from);
    else
        gfx_blit(clamp_to_int(1LL * row + span_from), col, span_to - span_from, width);
    last = BarState::Painted{true, gfx_draw_count(), widget->layer, row, col, height, width, {p[0], p[1]},
                             bar->direction, bar->style, fg, bg, {color[0], color[1]}};
    return 0;
}
