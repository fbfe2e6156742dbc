// Image draw: copies an image widget's pixels, alpha included, into its layer.
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "drivers/render.h"
#include "widgets/truncate.h"
#include "widgets/widget.h"
#include "widgets/widget_image.h"

int gfx_draw_image(Widget* widget) {
    ImageState* image = static_cast<ImageState*>(widget->data);
    if (gfx_check_layer(widget->layer) != 0) return -1;
    if (!image || !image->pixels || image->width < 1 || image->height < 1) return 0;

    // Image widgets are placed in pixels already.
    const int row = widget->row, col = widget->col;
    gfx_resize(row + image->height, col + image->width);

    const bool visible = truncate_to_int(prop_number(&image->visible)) != 0;
    const Rgba hidden = gfx_default_background();
    Rgba* layer = gfx_layer(widget->layer);
    for (int y = 0; y < image->height; y++) {
        for (int x = 0; x < image->width; x++) {
            const int r = row + y, k = col + x;
            // The layer may be smaller than asked for when it could not grow.
            if (r < 0 || r >= layout_rows || k < 0 || k >= layout_cols) continue;
            layer[r * layout_cols + k] =
                visible ? image->pixels[static_cast<std::size_t>(y) * image->width + x] : hidden;
        }
    }
    gfx_blit(row, col, image->height, image->width);
    return 0;
}
