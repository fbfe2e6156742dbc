// Graph draw: the history of a graph widget as columns of its layer, the newest on the right.
#include <algorithm>
#include <cmath>

#include "core/truncate.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "widgets/draw.h"
#include "widgets/widget.h"
#include "widgets/widget_graph.h"

namespace {

// A value as a height in pixels from the bottom, 0..total, or -1 for a column without one.
int column_height(double value, double low, double high, int total) {
    if (std::isnan(value)) return -1;
    if (!(high > low)) return 0;
    const double h = (value - low) / (high - low) * total;
    if (!(h > 0)) return 0;
    if (h >= total) return total;
    return static_cast<int>(std::lround(h));
}

}  // namespace

int gfx_draw_graph(Widget* widget) {
    GraphState* graph = static_cast<GraphState*>(widget->data);
    if (gfx_check_layer(widget->layer) != 0) return -1;
    if (!graph) return 0;

    const int row = clamp_to_int(1LL * widget->row * cell_height);
    const int col = clamp_to_int(1LL * widget->col * cell_width);
    const int height = clamp_to_int(1LL * graph->height * cell_height);
    const int width = clamp_to_int(1LL * graph->length * cell_width);
    if (height <= 0 || width <= 0) return 0;
    gfx_resize(clamp_to_int(1LL * row + height), clamp_to_int(1LL * col + width));

    std::vector<int>& heights = graph->heights;
    heights.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        heights[x] = column_height(graph_value(*graph, x, width), graph->scale_low, graph->scale_high, height);

    const Rgba fg = widget->fg_valid ? widget->fg_color : gfx_default_foreground();
    const Rgba bg = widget->bg_valid ? widget->bg_color : gfx_default_background();

    // The same picture where nothing was drawn since: every pixel is already there.
    GraphState::Painted& last = graph->painted;
    if (last.valid && last.layer == widget->layer && last.row == row && last.col == col && last.height == height &&
        last.width == width && last.style == graph->style && last.fg == fg && last.bg == bg &&
        last.heights == heights && gfx_untouched_since(last.draw_count, row, col, height, width))
        return 0;

    Rgba* layer = gfx_layer(widget->layer);
    // The layer may be smaller than asked for when it could not grow; draw what fits.
    int y_from, y_to, x_from, x_to;
    visible_span(row, height, layout_rows, &y_from, &y_to);
    visible_span(col, width, layout_cols, &x_from, &x_to);

    for (int x = x_from; x < x_to; ++x) {
        // The pixels from height lo to hi (1 is the bottom row) take the foreground.
        const int h = heights[x];
        int lo = 1, hi = h;
        if (graph->style == GRAPH_STYLE_LINE && h >= 0) {
            // The top of the area, joined to the previous column's so that the line has no gaps.
            const int previous = x > 0 ? heights[x - 1] : -1;
            lo = std::max(h, 1);
            if (previous >= 0 && previous < h) lo = previous + 1;
            if (previous > h) hi = previous - 1;
        }
        // Level height - y from lo to hi: rows height - hi to height - lo, none when hi < lo.
        const int fg_from = static_cast<int>(std::clamp(1LL * height - hi, 1LL * y_from, 1LL * y_to));
        const int fg_to = static_cast<int>(std::clamp(1LL * height - lo + 1, 1LL * fg_from, 1LL * y_to));
        Rgba* pixel = layer + ((1LL * row + y_from) * layout_cols + col + x);
        for (int y = y_from; y < fg_from; ++y, pixel += layout_cols) *pixel = bg;
        for (int y = fg_from; y < fg_to; ++y, pixel += layout_cols) *pixel = fg;
        for (int y = fg_to; y < y_to; ++y, pixel += layout_cols) *pixel = bg;
    }

    gfx_blit(row, col, height, width);
    last.valid = true;
    last.draw_count = gfx_draw_count();
    last.layer = widget->layer;
    last.row = row;
    last.col = col;
    last.height = height;
    last.width = width;
    last.style = graph->style;
    last.fg = fg;
    last.bg = bg;
    last.heights.swap(heights);
    return 0;
}
