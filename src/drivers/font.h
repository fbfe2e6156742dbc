// The two built-in 6 x 8 fonts. A glyph is 8 row bytes, top row first; bits 5..0 are the
// pixel columns from the left. Codes without a glyph (the blank among them) are empty.
#pragma once

#include <cstdint>

constexpr int FONT_WIDTH = 6;
constexpr int FONT_HEIGHT = 8;

const std::uint8_t* font_glyph(unsigned char code, bool bold);
