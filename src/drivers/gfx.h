// Layered RGBA framebuffer shared by the graphic drivers.
#pragma once

#include <cstddef>

#include "core/fmt.h"

constexpr int GFX_LAYERS = 3;

// What composition reads: the layers (layout_rows x layout_cols, row-major), the row length
// and the settings. Owned and kept current by gfx.cpp; here so that the drivers' per-pixel
// reads compile inline instead of a call per pixel.
struct GfxComposition {
    Rgba* layer[GFX_LAYERS] = {};
    std::size_t cols = 0;
    Rgba base{};
    bool inverted = false;
};
extern GfxComposition gfx_composition;

// One pixel through the three layers, front to back. Layers behind the frontmost opaque pixel
// cannot show through, so they count for nothing; a transparent pixel leaves the colour as it
// is, a translucent one blends over it.
inline void gfx_blend(Rgba& c, Rgba p) {
    const unsigned a = p.A;
    if (a == 0) return;
    if (a == 255) {
        c = p;
        return;
    }
    const unsigned b = 255 - a;
    c.R = static_cast<std::uint8_t>((p.R * a + c.R * b) / 255);
    c.G = static_cast<std::uint8_t>((p.G * a + c.G * b) / 255);
    c.B = static_cast<std::uint8_t>((p.B * a + c.B * b) / 255);
    c.A = 255;
}

inline Rgba gfx_compose(Rgba p0, Rgba p1, Rgba p2, Rgba base, bool inverted) {
    Rgba c;
    if (p0.A == 255) {
        c = p0;
    } else {
        if (p1.A == 255) {
            c = p1;
        } else {
            c = Rgba{base.R, base.G, base.B, 0};
            gfx_blend(c, p2);
            gfx_blend(c, p1);
        }
        gfx_blend(c, p0);
    }
    if (inverted) {
        c.R = static_cast<std::uint8_t>(255 - c.R);
        c.G = static_cast<std::uint8_t>(255 - c.G);
        c.B = static_cast<std::uint8_t>(255 - c.B);
    }
    return c;
}

struct Driver;

// Starts the layers for driver: its name starts the messages, its blit and flush take what is
// drawn until gfx_quit.
int gfx_init(const char* section, const Driver* driver);
void gfx_resize(int rows, int cols);
// The composed colour of one pixel inside the framebuffer.
inline Rgba gfx_get_pixel(int row, int col) {
    const GfxComposition& g = gfx_composition;
    const std::size_t i = static_cast<std::size_t>(row) * g.cols + static_cast<std::size_t>(col);
    return gfx_compose(g.layer[0][i], g.layer[1][i], g.layer[2][i], g.base, g.inverted);
}
// The composed colours of width pixels of one row from col on, as gfx_get_pixel gives them,
// into out: what the drivers use for a rectangle, without a call per pixel.
void gfx_compose_row(int row, int col, int width, Rgba* out);
// The rectangle, clipped to the display, to the driver's blit.
void gfx_blit(int row, int col, int height, int width);
// The driver's flush: what its blit held back goes out now.
void gfx_flush();
// Bench seam: another driver record takes the drawing; returns the one it replaces.
const Driver* gfx_set_driver(const Driver* driver);
// Counts every gfx_blit (each drawing operation ends with one) and every change of the
// framebuffer itself.
std::uint64_t gfx_draw_count();
// True when, since the draw count was count, nothing was drawn on any layer that overlaps the
// rectangle and the framebuffer itself did not change: what was painted there is still there.
// False when too much was drawn since to tell.
bool gfx_untouched_since(std::uint64_t count, int row, int col, int height, int width);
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
