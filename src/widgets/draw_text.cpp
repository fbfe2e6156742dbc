// Text draw: paints a text widget's cells, only those that changed since its last draw.
#include <cstring>
#include <string>

#include "core/truncate.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "drivers/render.h"
#include "widgets/draw.h"
#include "widgets/widget.h"
#include "widgets/widget_text.h"

int gfx_draw_text(Widget* widget) {
    auto* text = static_cast<TextWidget*>(widget->data);
    if (text == nullptr) return 0;
    const Rgba fg = widget->fg_valid ? widget->fg_color : gfx_default_foreground();
    const Rgba bg = widget->bg_valid ? widget->bg_color : gfx_default_background();
    const char* style = prop_string(&text->style);
    if (!style) style = "";
    const int row = clamp_to_int(1LL * widget->row * cell_height), col = clamp_to_int(1LL * widget->col * cell_width);
    // The same cells where nothing was drawn since: every pixel is already there, and of a
    // changed text of the same length only the cells from the first to the last changed one
    // need painting. Toggle bytes shift the cells, so a text with one is painted whole.
    TextWidget::Painted& last = text->painted;
    const std::string& shown = text->buffer;
    const std::size_t n = std::strlen(shown.c_str());
    const int width = clamp_to_int(1LL * cell_width * static_cast<long long>(n));
    const bool kept = last.valid && last.style == style && last.fg == fg && last.bg == bg &&
                      last.layer == widget->layer && last.row == row && last.col == col && last.cell_w == cell_width &&
                      last.cell_h == cell_height && gfx_untouched_since(last.draw_count, row, col, cell_height, width);
    if (kept && last.buffer == shown) return 0;
    std::size_t first = 0, end = n;
    if (kept && shown.size() == n && last.buffer.size() == n && shown.find(GFX_BOLD_TOGGLE) == std::string::npos &&
        last.buffer.find(GFX_BOLD_TOGGLE) == std::string::npos) {
        while (last.buffer[first] == shown[first]) ++first;
        while (last.buffer[end - 1] == shown[end - 1]) --end;
    }
    if (gfx_check_layer(widget->layer) == 0)
        gfx_text_cells(widget->layer, row, clamp_to_int(1LL * col + 1LL * cell_width * static_cast<long long>(first)),
                       fg, bg, style, shown.c_str() + first, end - first);
    // A refused layer is reported at every draw, so it is never taken as painted.
    last.valid = gfx_layer(widget->layer) != nullptr;
    last.draw_count = gfx_draw_count();
    last.buffer = text->buffer;
    last.style = style;
    last.fg = fg;
    last.bg = bg;
    last.layer = widget->layer;
    last.row = row;
    last.col = col;
    last.cell_w = cell_width;
    last.cell_h = cell_height;
    return 0;
}
