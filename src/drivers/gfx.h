// Layered RGBA framebuffer shared by the graphic drivers.
#pragma once

#include "core/fmt.h"

constexpr int GFX_LAYERS = 3;

// The current driver's transfer operation; nullptr transfers nothing.
extern void (*drv_blit)(int row, int col, int height, int width);

int gfx_init(const char* section, const char* driver);
void gfx_resize(int rows, int cols);
Rgba gfx_get_pixel(int row, int col);
// The composed colours of width pixels of one row from col on, as gfx_get_pixel gives them,
// into out: what the drivers use for a rectangle, without a call per pixel.
void gfx_compose_row(int row, int col, int width, Rgba* out);
void gfx_blit(int row, int col, int height, int width);
int gfx_clear();
int gfx_quit();

// For the renderers: direct access to one layer (layout_rows x layout_cols, row-major),
// nullptr before gfx_init and after gfx_quit.
Rgba* gfx_layer(int layer);
// 0, or -1 after "%s: layer %d out of bounds (0..%d)".
int gfx_check_layer(int layer);
// Default colours of the display section.
Rgba gfx_default_foreground();
Rgba gfx_default_background();
// Driver name given to gfx_init (starts the graphic layer's messages).
const char* gfx_driver_name();
