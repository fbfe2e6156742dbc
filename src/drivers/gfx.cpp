// The layered RGBA framebuffer shared by the graphic drivers, and its composition.
#include "drivers/gfx.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "drivers/drv.h"
#include "drivers/render.h"
#include "widgets/widget_classes.h"

void (*drv_blit)(int row, int col, int height, int width) = nullptr;

namespace {

constexpr Rgba EMPTY_PIXEL{0, 0, 0, 0};

// A layer far beyond any display is a configuration mistake, not a reason to take all memory.
constexpr std::size_t MAX_LAYER_PIXELS = std::size_t{1} << 24;

std::unique_ptr<Rgba[]> layers[GFX_LAYERS];

std::string section_name;
std::string driver_name;

// Built-in values, kept when the key's text is rejected (they differ from the keys' defaults).
constexpr Rgba BUILTIN_FOREGROUND{0x00, 0x00, 0x00, 0xff};
constexpr Rgba BUILTIN_BACKGROUND{0xff, 0xff, 0xff, 0xff};
constexpr Rgba BUILTIN_BASE_COLOR{0xff, 0xff, 0xff, 0x00};

Rgba foreground = BUILTIN_FOREGROUND;
Rgba background = BUILTIN_BACKGROUND;
Rgba base_color = BUILTIN_BASE_COLOR;
int inverted = 0;

void fill_empty() {
    const std::size_t n = static_cast<std::size_t>(layout_rows) * static_cast<std::size_t>(layout_cols);
    for (auto& layer : layers)
        if (layer) std::fill_n(layer.get(), n, EMPTY_PIXEL);
}

// All three layers grow together or not at all, so they always share one size.
bool grow(int rows, int cols) {
    if (layout_rows >= rows && layout_cols >= cols) return true;
    const int new_rows = std::max(rows, layout_rows);
    const int new_cols = std::max(cols, layout_cols);
    // In 64 bits: with a 32-bit size_t the product of two large sides wraps to a small count.
    const std::uint64_t pixels = static_cast<std::uint64_t>(new_rows) * static_cast<std::uint64_t>(new_cols);
    if (pixels > MAX_LAYER_PIXELS) return false;
    const std::size_t n = static_cast<std::size_t>(pixels);

    std::unique_ptr<Rgba[]> fresh[GFX_LAYERS];
    for (auto& buffer : fresh) {
        buffer.reset(new (std::nothrow) Rgba[n]);
        if (!buffer) return false;
        std::fill_n(buffer.get(), n, EMPTY_PIXEL);
    }
    for (int l = 0; l < GFX_LAYERS; ++l) {
        if (layers[l]) {
            for (int r = 0; r < layout_rows; ++r)
                std::copy_n(layers[l].get() + static_cast<std::size_t>(r) * layout_cols, layout_cols,
                            fresh[l].get() + static_cast<std::size_t>(r) * new_cols);
        }
        layers[l] = std::move(fresh[l]);
    }
    layout_rows = new_rows;
    layout_cols = new_cols;
    return true;
}

void read_color(const char* key, const char* defval, Rgba* color) {
    const std::optional<std::string> text = cfg_lookup(section_name.c_str(), key, defval);
    if (!text) return;
    if (parse_rgba(text->c_str(), color) != 0)
        log_error("%s: ignoring illegal color '%s'", driver_name.c_str(), text->c_str());
}

// One layer's pixel over the colour so far.
inline void blend(Rgba& c, Rgba p) {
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

// An interval [start, start + length) clipped to [0, limit); false when nothing is left.
bool clip(int start, int length, int limit, int* from, int* count) {
    // The end is taken in 64 bits: a far-off rectangle must not wrap round into view.
    const long long end = static_cast<long long>(start) + length;
    if (limit < start || end < 0 || length <= 0) return false;
    *from = std::max(start, 0);
    *count = static_cast<int>(std::min<long long>(end, limit) - *from);
    return *count > 0;
}

}  // namespace

int gfx_init(const char* section, const char* driver) {
    section_name = section ? section : "";
    driver_name = driver ? driver : "";
    for (auto& layer : layers) layer.reset();
    layout_rows = 0;
    layout_cols = 0;
    foreground = BUILTIN_FOREGROUND;
    background = BUILTIN_BACKGROUND;
    base_color = BUILTIN_BASE_COLOR;
    inverted = 0;

    grow(display_rows, display_cols);
    for (const auto& layer : layers) {
        if (!layer) {
            log_error("%s: framebuffer could not be allocated: malloc() failed", driver_name.c_str());
            return -1;
        }
    }

    register_display_functions();

    read_color("foreground", "000000ff", &foreground);
    read_color("background", "ffffff00", &background);
    read_color("basecolor", "ffffff", &base_color);
    cfg_lookup_number(section_name.c_str(), "inverted", 0, 0, 1, &inverted);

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
    };
    for (const auto& d : drawables) {
        WidgetClass wc = *d.templ;
        wc.draw = d.draw;
        register_widget(&wc);
    }

    fill_empty();
    return 0;
}

void gfx_resize(int rows, int cols) {
    if (grow(rows, cols)) return;
    // The renderers clip to the old size, so a failed growth only loses what lies beyond it.
    log_error("%s: framebuffer could not be allocated: malloc() failed", driver_name.c_str());
}

Rgba gfx_get_pixel(int row, int col) {
    const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(layout_cols) + col;
    const Rgba p0 = layers[0][i];
    Rgba c{base_color.R, base_color.G, base_color.B, 0};
    // Layers behind the frontmost opaque pixel cannot show through, so they are not read.
    if (p0.A != 255) {
        const Rgba p1 = layers[1][i];
        if (p1.A != 255) blend(c, layers[2][i]);
        blend(c, p1);
    }
    blend(c, p0);
    if (inverted) {
        c.R = static_cast<std::uint8_t>(255 - c.R);
        c.G = static_cast<std::uint8_t>(255 - c.G);
        c.B = static_cast<std::uint8_t>(255 - c.B);
    }
    return c;
}

void gfx_blit(int row, int col, int height, int width) {
    if (drv_blit == nullptr) return;
    int r, c, h, w;
    if (!clip(row, height, display_rows, &r, &h)) return;
    if (!clip(col, width, display_cols, &c, &w)) return;
    drv_blit(r, c, h, w);
}

int gfx_clear() {
    fill_empty();
    gfx_blit(0, 0, layout_rows, layout_cols);
    return 0;
}

int gfx_quit() {
    for (auto& layer : layers) layer.reset();
    // No layer is left, so no size may promise pixels.
    layout_rows = 0;
    layout_cols = 0;
    release_widgets();
    return 0;
}

Rgba* gfx_layer(int layer) {
    if (layer < 0 || layer >= GFX_LAYERS) return nullptr;
    return layers[layer].get();
}

int gfx_check_layer(int layer) {
    if (layer < 0 || layer >= GFX_LAYERS) {
        log_error("%s: layer %d out of bounds (0..%d)", driver_name.c_str(), layer, GFX_LAYERS - 1);
        return -1;
    }
    // Nothing to draw into before gfx_init or after gfx_quit.
    return layers[layer] ? 0 : -1;
}

Rgba gfx_default_foreground() { return foreground; }
Rgba gfx_default_background() { return background; }
const char* gfx_driver_name() { return driver_name.c_str(); }
