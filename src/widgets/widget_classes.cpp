// Registration of the drawable widget classes: copies of their class templates with the
// draw operations of the renderers filled in.
#include "widgets/widget_classes.h"

#include "widgets/draw.h"

int register_graphic_widgets() {
    // The registry keeps its own copies, so the filled-in records can live on the stack.
    struct Drawable {
        const WidgetClass* templ;
        int (*draw)(Widget*);
    };
    const Drawable drawables[] = {
        {&Widget_Text, gfx_draw_text},
        {&Widget_Icon, gfx_draw_icon},
        {&Widget_Bar, gfx_draw_bar},
        {&Widget_Image, gfx_draw_image},
        {&Widget_Graph, gfx_draw_graph},
    };
    for (const auto& d : drawables) {
        WidgetClass wc = *d.templ;
        wc.draw = d.draw;
        register_widget(&wc);
    }
    return 0;
}
