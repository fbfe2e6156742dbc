// Graph draw: the history of a graph widget as columns of its layer, the newest on the right;
// after the first paint only the rows that changed are painted and handed to the driver.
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

// Rows [from, to) of a column; empty when from >= to.
struct RowSpan {
    int from, to;
};

// The rows of column x that take the foreground, inside the visible rows [y_from, y_to).
RowSpan foreground_rows(const std::vector<int>& heights, int x, int style, int height, int y_from, int y_to) {
    // The pixels from height lo to hi (1 is the bottom row) take the foreground.
    const int h = heights[static_cast<std::size_t>(x)];
    int lo = 1, hi = h;
    if (style == GRAPH_STYLE_LINE && h >= 0) {
        // The top of the area, joined to the previous column's so that the line has no gaps.
        const int previous = x > 0 ? heights[static_cast<std::size_t>(x) - 1] : -1;
        lo = std::max(h, 1);
        if (previous >= 0 && previous < h) lo = previous + 1;
        if (previous > h) hi = previous - 1;
    }
    // Level height - y from lo to hi: rows height - hi to height - lo, none when hi < lo.
    const int from = static_cast<int>(std::clamp(1LL * height - hi, 1LL * y_from, 1LL * y_to));
    const int to = static_cast<int>(std::clamp(1LL * height - lo + 1, 1LL * from, 1LL * y_to));
    return {from, to};
}

// The rows that differ between a column painted with foreground rows was and with now (all
// others background): one span holding them, empty when none differ.
RowSpan changed_rows(RowSpan was, RowSpan now) {
    const bool was_empty = was.from >= was.to, now_empty = now.from >= now.to;
    if (was_empty) return now;
    if (now_empty) return was;
    if (was.from == now.from && was.to == now.to) return {0, 0};
    const int from = was.from != now.from ? std::min(was.from, now.from) : std::min(was.to, now.to);
    const int to = was.to != now.to ? std::max(was.to, now.to) : std::max(was.from, now.from);
    return {from, to};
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

    // Where nothing was drawn since, the layer holds the last picture: the same one needs no
    // paint, and another only its changed rows (a scroll moves a few pixels of each column).
    GraphState::Painted& last = graph->painted;
    const bool on_last = last.valid && last.layer == widget->layer && last.row == row && last.col == col &&
                         last.height == height && last.width == width && last.style == graph->style &&
                         last.fg == fg && last.bg == bg && gfx_untouched_since(last.draw_count, row, col, height, width);
    if (on_last && last.heights == heights) return 0;

    Rgba* layer = gfx_layer(widget->layer);
    // The layer may be smaller than asked for when it could not grow; draw what fits.
    int y_from, y_to, x_from, x_to;
    visible_span(row, height, layout_rows, &y_from, &y_to);
    visible_span(col, width, layout_cols, &x_from, &x_to);

    // The box of what was painted, handed to the driver once.
    int box_top = y_to, box_bottom = y_from, box_left = x_to, box_right = x_from;
    for (int x = x_from; x < x_to; ++x) {
        // A column depends on its own height, and in the line style on the previous one too.
        const std::size_t at = static_cast<std::size_t>(x);
        if (on_last && heights[at] == last.heights[at] &&
            (graph->style != GRAPH_STYLE_LINE || x == 0 || heights[at - 1] == last.heights[at - 1]))
            continue;
        const RowSpan now = foreground_rows(heights, x, graph->style, height, y_from, y_to);
        RowSpan paint{y_from, y_to};
        if (on_last) {
            paint = changed_rows(foreground_rows(last.heights, x, graph->style, height, y_from, y_to), now);
            if (paint.from >= paint.to) continue;
        }
        // Background above the foreground rows, the foreground, background below: three spans.
        const int fg_from = std::clamp(now.from, paint.from, paint.to);
        const int fg_to = std::clamp(now.to, fg_from, paint.to);
        Rgba* pixel = layer + ((1LL * row + paint.from) * layout_cols + col + x);
        for (int y = paint.from; y < fg_from; ++y, pixel += layout_cols) *pixel = bg;
        for (int y = fg_from; y < fg_to; ++y, pixel += layout_cols) *pixel = fg;
        for (int y = fg_to; y < paint.to; ++y, pixel += layout_cols) *pixel = bg;
        box_top = std::min(box_top, paint.from);
        box_bottom = std::max(box_bottom, paint.to);
        box_left = std::min(box_left, x);
        box_right = x + 1;
    }

    if (box_left < box_right && box_top < box_bottom)
        gfx_blit(row + box_top, col + box_left, box_bottom - box_top, box_right - box_left);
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
