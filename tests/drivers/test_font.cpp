#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/font.h"

namespace {

std::vector<int> rows_of(unsigned char code, bool bold) {
    const std::uint8_t* g = font_glyph(code, bold);
    return std::vector<int>(g, g + FONT_HEIGHT);
}

TEST(Font, ListedRows) {
    struct Case {
        unsigned char code;
        bool bold;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {'A', false, {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00}},
        {'A', true, {0x0E, 0x1B, 0x1B, 0x1B, 0x1F, 0x1B, 0x1B, 0x00}},
        {'0', false, {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E, 0x00}},
        {'g', false, {0x00, 0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
        {'T', true, {0x3F, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x00}},
        {0x7F, false, {0x00, 0x04, 0x08, 0x1F, 0x08, 0x04, 0x00, 0x00}},
        {0xB0, false, {0x0E, 0x0A, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {0xE1, false, {0x0A, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows_of(c.code, c.bold), c.rows) << int(c.code) << (c.bold ? " bold" : "");
}

bool defined(unsigned char code) {
    return (code >= 0x21 && code <= 0x7F) || code == 0xB0 || code == 0xE1 || code == 0xE2 || code == 0xEF ||
           code == 0xF5;
}

// The layout rules every glyph keeps: exactly the listed codes drawn, bits 7 and 6 clear,
// the spacing column empty in the normal face and used by the bold one only in three glyphs.
TEST(Font, EveryGlyphKeepsTheCellLayout) {
    for (int code = 0; code < 256; ++code) {
        for (bool bold : {false, true}) {
            const std::uint8_t* g = font_glyph(static_cast<unsigned char>(code), bold);
            int ink = 0;
            bool spacing = false;
            for (int r = 0; r < FONT_HEIGHT; ++r) {
                EXPECT_EQ(g[r] & 0xC0, 0) << code;
                ink |= g[r];
                spacing |= (g[r] & 0x20) != 0;
            }
            EXPECT_EQ(ink != 0, defined(static_cast<unsigned char>(code))) << code << (bold ? " bold" : "");
            const bool may_use_spacing = bold && (code == '%' || code == '/' || code == 'T');
            if (!may_use_spacing) {
                EXPECT_FALSE(spacing) << code << (bold ? " bold" : "");
            }
        }
    }
}

// Only the letters with a descender and the comma reach into row 7.
TEST(Font, DescenderRowOnlyForDescenders) {
    const std::string with_tail = "gjpqy,";
    for (int code = 0x21; code <= 0x7F; ++code) {
        const bool tail = font_glyph(static_cast<unsigned char>(code), false)[7] != 0;
        EXPECT_EQ(tail, with_tail.find(static_cast<char>(code)) != std::string::npos) << char(code);
    }
}

// Bold is a different face for every letter and digit.
TEST(Font, BoldDiffersFromNormal) {
    for (int code = 0x21; code < 0x7F; ++code) {
        if (!std::isalnum(code)) continue;
        EXPECT_NE(rows_of(static_cast<unsigned char>(code), false), rows_of(static_cast<unsigned char>(code), true))
            << char(code);
    }
}

}  // namespace
