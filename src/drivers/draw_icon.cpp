// Placeholder until this module is built.
#include "drivers/render.h"

int gfx_draw_icon(Widget*) { return 0; }
