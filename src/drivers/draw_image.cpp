// Placeholder until this module is built.
#include "drivers/render.h"

int gfx_draw_image(Widget*) { return 0; }
