#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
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

// A row with every pixel that lies within one column of an ink pixel of the given row.
int widened(int row) { return (row | (row << 1) | (row >> 1)) & 0x3F; }

int ink(const std::uint8_t* g) {
    int n = 0;
    for (int r = 0; r < FONT_HEIGHT; ++r) n += __builtin_popcount(g[r]);
    return n;
}

// How far a bold glyph is from being a heavier form of a normal one: normal pixels the bold
// one lacks, plus bold pixels not next to any normal pixel of their row.
int distance(const std::uint8_t* bold, const std::uint8_t* normal) {
    int d = 0;
    for (int r = 0; r < FONT_HEIGHT; ++r)
        d += __builtin_popcount(normal[r] & ~bold[r]) + __builtin_popcount(bold[r] & ~widened(normal[r]));
    return d;
}

// Background areas that do not reach the cell's edge: the inside of "0", "A", the degree ring.
int holes(const std::uint8_t* g) {
    constexpr int W = 6, H = FONT_HEIGHT;
    auto ink_at = [g](int y, int x) { return (g[y] >> (5 - x)) & 1; };
    bool seen[H][W] = {};
    int count = 0;
    for (int y0 = 0; y0 < H; ++y0)
        for (int x0 = 0; x0 < W; ++x0) {
            if (ink_at(y0, x0) || seen[y0][x0]) continue;
            std::vector<std::pair<int, int>> todo = {{y0, x0}};
            seen[y0][x0] = true;
            bool edge = false;
            while (!todo.empty()) {
                const auto [y, x] = todo.back();
                todo.pop_back();
                edge |= y == 0 || y == H - 1 || x == 0 || x == W - 1;
                const int next[4][2] = {{y + 1, x}, {y - 1, x}, {y, x + 1}, {y, x - 1}};
                for (const auto& [ny, nx] : next)
                    if (ny >= 0 && ny < H && nx >= 0 && nx < W && !seen[ny][nx] && !ink_at(ny, nx)) {
                        seen[ny][nx] = true;
                        todo.push_back({ny, nx});
                    }
            }
            if (!edge) ++count;
        }
    return count;
}

// Every bold glyph is its normal form with heavier strokes: it keeps each normal pixel or one
// beside it, has at least as much ink and the same enclosed areas (a ring stays a ring), and
// no other character's normal form is a closer match (a bold "0" must not read as "O").
TEST(Font, BoldIsTheHeavierFormOfTheSameCharacter) {
    std::vector<int> codes;
    for (int code = 0; code < 256; ++code)
        if (defined(static_cast<unsigned char>(code))) codes.push_back(code);
    for (int code : codes) {
        const std::uint8_t* bold = font_glyph(static_cast<unsigned char>(code), true);
        const std::uint8_t* normal = font_glyph(static_cast<unsigned char>(code), false);
        for (int r = 0; r < FONT_HEIGHT; ++r)
            EXPECT_EQ(normal[r] & ~widened(bold[r]), 0) << "code 0x" << std::hex << code << " row " << r;
        EXPECT_GE(ink(bold), ink(normal)) << "code 0x" << std::hex << code;
        EXPECT_EQ(holes(bold), holes(normal)) << "code 0x" << std::hex << code;
        const int own = distance(bold, normal);
        for (int other : codes) {
            if (other == code) continue;
            EXPECT_GE(distance(bold, font_glyph(static_cast<unsigned char>(other), false)), own)
                << "bold 0x" << std::hex << code << " is closer to the normal 0x" << other;
        }
    }
}

// Two characters look the same in bold only where they do in the normal face.
TEST(Font, BoldGlyphsAreDistinct) {
    for (int a = 0; a < 256; ++a)
        for (int b = a + 1; b < 256; ++b) {
            const auto ua = static_cast<unsigned char>(a), ub = static_cast<unsigned char>(b);
            if (!defined(ua) || !defined(ub) || rows_of(ua, false) == rows_of(ub, false)) continue;
            EXPECT_NE(rows_of(ua, true), rows_of(ub, true)) << "0x" << std::hex << a << " and 0x" << b;
        }
}

}  // namespace
