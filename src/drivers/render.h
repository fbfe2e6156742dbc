// Rendering into the framebuffer: text in the built-in fonts and the greeting.
#pragma once

#include <cstddef>

#include "core/fmt.h"

// Byte 7 inside a text switches between the normal and the bold face.
constexpr char GFX_BOLD_TOGGLE = 7;

void gfx_text(int layer, int row, int col, Rgba fg, Rgba bg, const char* style, const char* text);
// The n bytes of text in cells from (row, col) on, then the transfer of exactly those cells.
// The layer must have passed gfx_check_layer.
void gfx_text_cells(int layer, int row, int col, Rgba fg, Rgba bg, const char* style, const char* text, std::size_t n);
int gfx_greet(const char* line3, const char* line4);  // 1 if any line was drawn
