// Placeholder until this module is built.
#include "drivers/render.h"

void gfx_text(int, int, int, Rgba, Rgba, const char*, const char*) {}
int gfx_greet(const char*, const char*) { return 0; }
int gfx_draw_text(Widget*) { return 0; }
