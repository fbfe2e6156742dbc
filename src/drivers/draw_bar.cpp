// Placeholder until this module is built.
#include "drivers/render.h"

int gfx_draw_bar(Widget*) { return 0; }
