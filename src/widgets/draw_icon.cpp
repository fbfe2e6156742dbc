// Icon draw: the current frame of an icon widget, one bit per pixel of its cell.
#include "core/truncate.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "widgets/draw.h"
#include "widgets/widget.h"
#include "widgets/widget_icon.h"

int gfx_draw_icon(Widget* widget) {
    IconState* icon = static_cast<IconState*>(widget->data);
    if (gfx_check_layer(widget->layer) != 0) return -1;
    // An icon without frames has nothing to show.
    if (!icon || icon->frames <= 0 || icon->current < 0 || icon->current >= icon->frames) return 0;

    const int row = clamp_to_int(1LL * widget->row * cell_height);
    const int col = clamp_to_int(1LL * widget->col * cell_width);
    gfx_resize(clamp_to_int(1LL * row + cell_height), clamp_to_int(1LL * col + cell_width));

    const unsigned char* bitmap = icon->bitmap.data() + static_cast<std::size_t>(icon->current) * cell_height;
    const bool visible = prop_number(&icon->visible) > 0;
    const Rgba fg = widget->fg_valid ? widget->fg_color : gfx_default_foreground();
    const Rgba bg = widget->bg_valid ? widget->bg_color : gfx_default_background();
    // Hidden icons show the display's background, not their own.
    const Rgba hidden = gfx_default_background();

    Rgba* layer = gfx_layer(widget->layer);
    // The layer may be smaller than asked for when it could not grow.
    int y_from, y_to, x_from, x_to;
    visible_span(row, cell_height, layout_rows, &y_from, &y_to);
    visible_span(col, cell_width, layout_cols, &x_from, &x_to);
    for (int y = y_from; y < y_to; y++) {
        for (int x = x_from; x < x_to; x++) {
            const int r = row + y, k = col + x;
            // A row byte holds 8 pixels; columns of wider cells have no bit.
            const int bit = cell_width - 1 - x;
            const bool set = bit < 8 && (bitmap[y] >> bit) & 1;
            layer[r * layout_cols + k] = visible ? (set ? fg : bg) : hidden;
        }
    }
    gfx_blit(row, col, cell_height, cell_width);
    return 0;
}
