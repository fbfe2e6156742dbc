// Image draw: copies an image widget's pixels, alpha included, into its layer.
#include "core/truncate.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "widgets/draw.h"
#include "widgets/widget.h"
#include "widgets/widget_image.h"

int gfx_draw_image(Widget* widget) {
    ImageState* image = static_cast<ImageState*>(widget->data);
    if (gfx_check_layer(widget->layer) != 0) return -1;
    if (!image || !image->pixels || image->width < 1 || image->height < 1) return 0;

    // Image widgets are placed in pixels already.
    const int row = widget->row, col = widget->col;
    gfx_resize(clamp_to_int(1LL * row + image->height), clamp_to_int(1LL * col + image->width));

    const bool visible = truncate_to_int(prop_number(&image->visible)) != 0;
    const Rgba hidden = gfx_default_background();
    Rgba* layer = gfx_layer(widget->layer);
    // The layer may be smaller than asked for when it could not grow.
    int y_from, y_to, x_from, x_to;
    visible_span(row, image->height, layout_rows, &y_from, &y_to);
    visible_span(col, image->width, layout_cols, &x_from, &x_to);
    for (int y = y_from; y < y_to; y++) {
        for (int x = x_from; x < x_to; x++) {
            const int r = row + y, k = col + x;
            layer[r * layout_cols + k] =
                visible ? image->pixels[static_cast<std::size_t>(y) * image->width + x] : hidden;
        }
    }
    gfx_blit(row, col, image->height, image->width);
    return 0;
}
