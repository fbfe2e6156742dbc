// Rendering into the framebuffer: text in the built-in fonts, the greeting, and the
// draw operations that gfx_init puts into the drawable widget classes.
#pragma once

#include "core/fmt.h"

struct Widget;

void gfx_text(int layer, int row, int col, Rgba fg, Rgba bg, const char* style, const char* text);
int gfx_greet(const char* line3, const char* line4);  // 1 if any line was drawn

int gfx_draw_text(Widget* widget);
int gfx_draw_icon(Widget* widget);
int gfx_draw_bar(Widget* widget);
int gfx_draw_image(Widget* widget);
int gfx_draw_graph(Widget* widget);
