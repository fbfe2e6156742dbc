// Placeholder until this module is built.
#include "drivers/gfx.h"

void (*drv_blit)(int, int, int, int) = nullptr;

int gfx_init(const char*, const char*) { return -1; }
void gfx_resize(int, int) {}
Rgba gfx_get_pixel(int, int) { return Rgba{}; }
void gfx_blit(int, int, int, int) {}
int gfx_clear() { return 0; }
int gfx_quit() { return 0; }
Rgba* gfx_layer(int) { return nullptr; }
int gfx_check_layer(int) { return -1; }
Rgba gfx_default_foreground() { return Rgba{0, 0, 0, 255}; }
Rgba gfx_default_background() { return Rgba{255, 255, 255, 0}; }
const char* gfx_driver_name() { return ""; }
