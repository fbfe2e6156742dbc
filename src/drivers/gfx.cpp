// The layered RGBA framebuffer shared by the graphic drivers, and its composition.
#include "drivers/gfx.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "core/cfg.h"
#include "core/log.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"

GfxComposition gfx_composition;

namespace {

// The rectangles of the latest transfers, by draw count; a change of the framebuffer itself
// counts as the whole of it.
struct Drawn {
    std::uint64_t count = 0;
    long long row = 0, col = 0, height = 0, width = 0;
};
constexpr std::size_t DRAWN_KEPT = 64;
Drawn drawn[DRAWN_KEPT];
std::uint64_t draw_count = 0;

void note_drawn(long long row, long long col, long long height, long long width) {
    ++draw_count;
    drawn[draw_count % DRAWN_KEPT] = Drawn{draw_count, row, col, height, width};
}

}  // namespace

namespace {

constexpr Rgba EMPTY_PIXEL{0, 0, 0, 0};

// A layer far beyond any display is a configuration mistake, not a reason to take all memory.
constexpr std::size_t MAX_LAYER_PIXELS = std::size_t{1} << 24;

// Layers come zeroed from calloc, which is the empty pixel: the pages of a layer that nothing
// draws on are never touched and take no memory.
struct FreeDeleter {
    void operator()(Rgba* p) const { std::free(p); }
};
using Layer = std::unique_ptr<Rgba[], FreeDeleter>;
static_assert(std::is_trivially_copyable_v<Rgba> && sizeof(Rgba) == 4);

Layer layers[GFX_LAYERS];
// False while a layer holds only the empty pixel: since it was filled empty, nothing was handed
// out to draw on it. Composition then need not read it.
bool layer_used[GFX_LAYERS];

std::string section_name;
std::string driver_name;
const Driver* current = nullptr;  // whose blit and flush take the drawing

// Built-in values, kept when the key's text is rejected (they differ from the keys' defaults).
constexpr Rgba BUILTIN_FOREGROUND{0x00, 0x00, 0x00, 0xff};
constexpr Rgba BUILTIN_BACKGROUND{0xff, 0xff, 0xff, 0xff};
constexpr Rgba BUILTIN_BASE_COLOR{0xff, 0xff, 0xff, 0x00};

Rgba foreground = BUILTIN_FOREGROUND;
Rgba background = BUILTIN_BACKGROUND;
Rgba base_color = BUILTIN_BASE_COLOR;
int inverted = 0;

// The inline composition reads the layers and settings from here.
void publish() {
    note_drawn(LLONG_MIN / 4, LLONG_MIN / 4, LLONG_MAX / 2, LLONG_MAX / 2);
    for (int l = 0; l < GFX_LAYERS; ++l) gfx_composition.layer[l] = layers[l].get();
    gfx_composition.cols = static_cast<std::size_t>(layout_cols);
    gfx_composition.base = base_color;
    gfx_composition.inverted = inverted != 0;
}

// Writes only where something was drawn, so untouched pages stay untouched.
void fill_empty() {
    const std::size_t n = static_cast<std::size_t>(layout_rows) * static_cast<std::size_t>(layout_cols);
    for (auto& layer : layers) {
        if (!layer) continue;
        Rgba* p = layer.get();
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != EMPTY_PIXEL) p[i] = EMPTY_PIXEL;
    }
    for (bool& used : layer_used) used = false;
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

    Layer fresh[GFX_LAYERS];
    for (auto& buffer : fresh) {
        buffer.reset(static_cast<Rgba*>(std::calloc(n, sizeof(Rgba))));
        if (!buffer) return false;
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
    publish();
    return true;
}

void read_color(const char* key, const char* defval, Rgba* color) {
    const std::optional<std::string> text = cfg_lookup(section_name.c_str(), key, defval);
    if (!text) return;
    if (parse_rgba(text->c_str(), color) != 0)
        log_error("%s: ignoring illegal color '%s'", driver_name.c_str(), text->c_str());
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

int gfx_init(const char* section, const Driver* driver) {
    section_name = section ? section : "";
    driver_name = driver && driver->name ? driver->name : "";
    current = driver;
    for (auto& layer : layers) layer.reset();
    layout_rows = 0;
    layout_cols = 0;
    foreground = BUILTIN_FOREGROUND;
    background = BUILTIN_BACKGROUND;
    base_color = BUILTIN_BASE_COLOR;
    inverted = 0;
    publish();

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
    publish();

    fill_empty();
    return 0;
}

void gfx_resize(int rows, int cols) {
    if (grow(rows, cols)) return;
    // The renderers clip to the old size, so a failed growth only loses what lies beyond it.
    log_error("%s: framebuffer could not be allocated: malloc() failed", driver_name.c_str());
}

namespace {

// A pixel as one number: equal pixels in one comparison.
std::uint32_t word(Rgba p) { return std::bit_cast<std::uint32_t>(p); }

}  // namespace

void gfx_compose_row(int row, int col, int width, Rgba* out) {
    const std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(layout_cols) + col;
    const Rgba* p0 = layers[0].get() + i;
    const Rgba* p1 = layers[1].get() + i;
    const Rgba* p2 = layers[2].get() + i;
    // Settings in locals: the byte-sized stores below could otherwise alias them.
    const Rgba base = base_color;
    const bool invert = inverted != 0;
    if (width <= 0) return;
    // Rows are mostly runs of one colour (backgrounds, graphs, bars): a pixel like the one before
    // it composes as that one did, without blending it again.
    if (!layer_used[0] && !layer_used[2]) {
        // Only the middle layer can hold anything: the others are empty everywhere, and an empty
        // pixel changes no composition.
        std::uint32_t in = word(p1[0]);
        Rgba composed = gfx_compose(EMPTY_PIXEL, p1[0], EMPTY_PIXEL, base, invert);
        for (int k = 0; k < width; ++k) {
            if (word(p1[k]) != in) {
                in = word(p1[k]);
                composed = gfx_compose(EMPTY_PIXEL, p1[k], EMPTY_PIXEL, base, invert);
            }
            out[k] = composed;
        }
        return;
    }
    std::uint32_t in0 = word(p0[0]), in1 = word(p1[0]), in2 = word(p2[0]);
    Rgba composed = gfx_compose(p0[0], p1[0], p2[0], base, invert);
    for (int k = 0; k < width; ++k) {
        if ((word(p0[k]) ^ in0) | (word(p1[k]) ^ in1) | (word(p2[k]) ^ in2)) {
            in0 = word(p0[k]), in1 = word(p1[k]), in2 = word(p2[k]);
            composed = gfx_compose(p0[k], p1[k], p2[k], base, invert);
        }
        out[k] = composed;
    }
}

void gfx_blit(int row, int col, int height, int width) {
    note_drawn(row, col, height, width);
    if (current == nullptr || current->blit == nullptr) return;
    int r, c, h, w;
    if (!clip(row, height, display_rows, &r, &h)) return;
    if (!clip(col, width, display_cols, &c, &w)) return;
    current->blit(r, c, h, w);
}

const Driver* gfx_set_driver(const Driver* driver) {
    const Driver* replaced = current;
    current = driver;
    return replaced;
}

void gfx_flush() {
    if (current != nullptr && current->flush != nullptr) current->flush();
}

int gfx_clear() {
    fill_empty();
    gfx_blit(0, 0, layout_rows, layout_cols);
    return 0;
}

int gfx_quit() {
    current = nullptr;
    for (auto& layer : layers) layer.reset();
    // No layer is left, so no size may promise pixels.
    layout_rows = 0;
    layout_cols = 0;
    publish();
    return 0;
}

Rgba* gfx_layer(int layer) {
    if (layer < 0 || layer >= GFX_LAYERS) return nullptr;
    // Whoever asks may draw on it.
    if (layers[layer]) layer_used[layer] = true;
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

std::uint64_t gfx_draw_count() { return draw_count; }

bool gfx_untouched_since(std::uint64_t count, int row, int col, int height, int width) {
    if (count > draw_count || draw_count - count >= DRAWN_KEPT) return false;
    for (std::uint64_t k = count + 1; k <= draw_count; ++k) {
        const Drawn& d = drawn[k % DRAWN_KEPT];
        if (d.row < 1LL * row + height && 1LL * row < d.row + d.height && d.col < 1LL * col + width &&
            1LL * col < d.col + d.width)
            return false;
    }
    return true;
}

Rgba gfx_default_foreground() { return foreground; }
Rgba gfx_default_background() { return background; }
const char* gfx_driver_name() { return driver_name.c_str(); }
