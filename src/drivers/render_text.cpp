// Text in the built-in fonts, scaled to the character cell, and the start and end greeting.
#include <cstring>
#include <string>

#include "core/truncate.h"
#include "drivers/drv.h"
#include "drivers/font.h"
#include "drivers/gfx.h"
#include "drivers/render.h"

namespace {

constexpr const char* GREETING_LINE1[] = {
    "* Tablotron 0.11.0-SVN *", "Tablotron 0.11.0-SVN", "* Tablotron *", "Tablotron", "Tbltron",
};
constexpr const char* GREETING_LINE2[] = {"http://tablotron.github.io", "tablotron.github.io"};

// Cells up to this wide get their column masks computed once per text instead of per pixel.
constexpr int MASKED_CELL_WIDTH = 64;

// The glyph bit of each cell column: 0x20 >> (x * 6 / cell_width).
struct ColumnMasks {
    std::uint8_t mask[MASKED_CELL_WIDTH];
    bool ready;
};

ColumnMasks column_masks(int width) {
    ColumnMasks m{};
    m.ready = width <= MASKED_CELL_WIDTH;
    if (m.ready)
        for (int x = 0; x < width; ++x) m.mask[x] = static_cast<std::uint8_t>(0x20 >> (x * FONT_WIDTH / width));
    return m;
}

// One cell: the 6 x 8 glyph scaled to the cell by nearest neighbour.
void paint_cell(Rgba* layer, int row, int col, const std::uint8_t* glyph, Rgba fg, Rgba bg, const ColumnMasks& masks) {
    // The framebuffer may have failed to grow; what lies beyond it is dropped.
    int y_from, y_to, x_from, x_to;
    visible_span(row, cell_height, layout_rows, &y_from, &y_to);
    visible_span(col, cell_width, layout_cols, &x_from, &x_to);
    // Locals: the pixel stores could otherwise alias the geometry.
    const int width = cell_width, height = cell_height;
    const std::size_t stride = static_cast<std::size_t>(layout_cols);
    for (int y = y_from; y < y_to; ++y) {
        const std::uint8_t bits = glyph[1LL * y * FONT_HEIGHT / height];
        Rgba* line = layer + static_cast<std::size_t>(row + y) * stride + col;
        if (masks.ready) {
            for (int x = x_from; x < x_to; ++x) line[x] = (bits & masks.mask[x]) ? fg : bg;
        } else {
            for (int x = x_from; x < x_to; ++x) line[x] = (bits & (0x20 >> (1LL * x * FONT_WIDTH / width))) ? fg : bg;
        }
    }
}

}  // namespace

void gfx_text_cells(int layer, int row, int col, Rgba fg, Rgba bg, const char* style, const char* text, std::size_t n) {
    const int width = clamp_to_int(1LL * cell_width * static_cast<long long>(n));
    gfx_resize(clamp_to_int(1LL * row + cell_height), clamp_to_int(1LL * col + width));
    Rgba* buffer = gfx_layer(layer);

    const bool bold_style = style != nullptr && std::strstr(style, "bold") != nullptr;
    bool bold = false;
    const ColumnMasks masks = column_masks(cell_width);
    long long x = col;
    // Cells from the framebuffer's right edge on cannot be seen.
    for (std::size_t i = 0; i < n && x < layout_cols; ++i) {
        const char c = text[i];
        if (c == GFX_BOLD_TOGGLE) {
            bold = !bold;
            continue;
        }
        if (x + cell_width > 0)
            paint_cell(buffer, row, static_cast<int>(x), font_glyph(static_cast<unsigned char>(c), bold || bold_style),
                       fg, bg, masks);
        x += cell_width;
    }
    // Toggle bytes have no cell but still count, so the transfer may reach past the text.
    gfx_blit(row, col, cell_height, width);
}

void gfx_text(int layer, int row, int col, Rgba fg, Rgba bg, const char* style, const char* text) {
    if (gfx_check_layer(layer) != 0 || text == nullptr) return;
    gfx_text_cells(layer, row, col, fg, bg, style, text, std::strlen(text));
}

int gfx_greet(const char* line3, const char* line4) {
    const int cols = display_cols / cell_width;
    const int rows = display_rows / cell_height;
    int drawn = 0;

    auto draw = [&](int cell_row, const char* line) {
        const int length = static_cast<int>(std::strlen(line));
        if (length > cols) return false;
        gfx_text(0, clamp_to_int(1LL * cell_row * cell_height), (cols - length) / 2 * cell_width, gfx_default_foreground(),
                 gfx_default_background(), "norm", line);
        drawn = 1;
        return true;
    };

    for (const char* line : GREETING_LINE1)
        if (draw(0, line)) break;
    if (rows >= 2)
        for (const char* line : GREETING_LINE2)
            if (draw(1, line)) break;
    if (line3 && rows >= 3) draw(2, line3);
    if (line4 && rows >= 4) draw(3, line4);
    return drawn;
}
