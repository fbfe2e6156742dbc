// The draw operations of the drawable widget classes, which register_graphic_widgets puts
// into copies of their class templates (draw_text.cpp, draw_icon.cpp, draw_bar.cpp,
// draw_image.cpp, draw_graph.cpp).
#pragma once

struct Widget;

int gfx_draw_text(Widget* widget);
int gfx_draw_icon(Widget* widget);
int gfx_draw_bar(Widget* widget);
int gfx_draw_image(Widget* widget);
int gfx_draw_graph(Widget* widget);
