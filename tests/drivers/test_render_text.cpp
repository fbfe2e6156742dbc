#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/font.h"
#include "drivers/gfx_fixture.h"
#include "drivers/render.h"
#include "widgets/draw.h"
#include "widgets/widget.h"
#include "widgets/widget_text.h"

namespace {

using test::BlitCall;

constexpr Rgba FG{10, 20, 30, 255};
constexpr Rgba BG{200, 210, 220, 255};
constexpr Rgba EMPTY{0, 0, 0, 0};

class RenderText : public test::GfxFixture {
protected:
    // The cell at pixel (row, col) of layer 0 as text, '#' for FG and '.' for BG.
    std::vector<std::string> cell(int layer, int row, int col) {
        std::vector<std::string> out;
        for (int y = 0; y < cell_height; ++y) {
            std::string line;
            for (int x = 0; x < cell_width; ++x) {
                const Rgba p = px(layer, row + y, col + x);
                line += p == fg_ ? '#' : p == bg_ ? '.' : '?';
            }
            out.push_back(line);
        }
        return out;
    }
    Rgba fg_ = FG;
    Rgba bg_ = BG;
    // The glyph scaled by nearest neighbour, worked out independently of the renderer.
    static std::vector<std::string> expected(unsigned char code, bool bold) {
        const std::uint8_t* g = font_glyph(code, bold);
        std::vector<std::string> out;
        for (int y = 0; y < cell_height; ++y) {
            std::string line;
            for (int x = 0; x < cell_width; ++x) {
                const int gy = y * 8 / cell_height, gx = x * 6 / cell_width;
                line += (g[gy] >> (5 - gx)) & 1 ? '#' : '.';
            }
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(RenderText, NormalAAt6x8) {
    ASSERT_EQ(start(16, 60), 0);
    gfx_text(0, 8, 6, FG, BG, "", "A");
    const std::vector<std::string> a = {
        "..###.", ".#...#", ".#...#", ".#...#", ".#####", ".#...#", ".#...#", "......",
    };
    EXPECT_EQ(cell(0, 8, 6), a);
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{8, 6, 8, 6}}));
    // nothing outside the cell, nothing on other layers
    EXPECT_EQ(px(0, 7, 6), EMPTY);
    EXPECT_EQ(px(0, 8, 12), EMPTY);
    EXPECT_EQ(px(1, 8, 7), EMPTY);
}

TEST_F(RenderText, ScaledCells) {
    struct Case {
        int cw, ch;
    };
    for (const Case c : {Case{6, 8}, Case{12, 16}, Case{5, 8}, Case{9, 12}, Case{3, 4}}) {
        ASSERT_EQ(start(64, 120, c.cw, c.ch), 0);
        gfx_text(1, 0, 0, FG, BG, "", "gA0");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(cell(1, 0, i * c.cw), expected(static_cast<unsigned char>("gA0"[i]), false))
                << c.cw << "x" << c.ch << " glyph " << i;
        EXPECT_EQ(blits(), (std::vector<BlitCall>{{0, 0, c.ch, 3 * c.cw}}));
        gfx_quit();
    }
}

TEST_F(RenderText, DoubleSizeMakesBlocksAndNarrowCellsDropTheRightColumn) {
    ASSERT_EQ(start(32, 60, 12, 16), 0);
    gfx_text(0, 0, 0, FG, BG, "", "A");
    // glyph row 1 is .#...#: pixel columns 2,3 and 10,11 in both pixel rows 2 and 3
    for (int y : {2, 3})
        EXPECT_EQ(cell(0, 0, 0)[y], "..##......##") << y;
    gfx_quit();

    // 5 pixels wide: glyph column 5 is never shown, so "A"'s right stroke disappears
    ASSERT_EQ(start(16, 60, 5, 8), 0);
    gfx_text(0, 0, 0, FG, BG, "", "A");
    EXPECT_EQ(cell(0, 0, 0)[1], ".#...");
    EXPECT_EQ(cell(0, 0, 0)[4], ".####");
}

TEST_F(RenderText, ByteSevenTogglesBoldAndCountsInTheTransfer) {
    ASSERT_EQ(start(16, 60), 0);
    gfx_text(0, 0, 0, FG, BG, "plain", "x\ay");
    EXPECT_EQ(cell(0, 0, 0), expected('x', false));
    EXPECT_EQ(cell(0, 0, 6), expected('y', true));
    EXPECT_EQ(px(0, 0, 12), EMPTY);
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{0, 0, 8, 18}}));
}

TEST_F(RenderText, BoldStyleWinsOverTheToggle) {
    ASSERT_EQ(start(16, 60), 0);
    gfx_text(0, 0, 0, FG, BG, "extrabold", "T\aT");
    EXPECT_EQ(cell(0, 0, 0), expected('T', true));
    EXPECT_EQ(cell(0, 0, 6), expected('T', true));
}

TEST_F(RenderText, GrowsTheFramebufferButTransfersOnlyTheDisplay) {
    ASSERT_EQ(start(8, 12), 0);
    gfx_text(2, 4, 6, FG, BG, "", "abc");
    EXPECT_EQ(layout_rows, 12);
    EXPECT_EQ(layout_cols, 24);
    EXPECT_EQ(cell(2, 4, 18), expected('c', false));
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{4, 6, 4, 6}}));
}

TEST_F(RenderText, BadLayerDrawsNothing) {
    ASSERT_EQ(start(8, 12), 0);
    testing::internal::CaptureStderr();
    gfx_text(3, 0, 0, FG, BG, "", "A");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Test: layer 3 out of bounds (0..2)\n");
    EXPECT_TRUE(blits().empty());
    EXPECT_EQ(px(0, 1, 1), EMPTY);
}

// A text widget in cell row 1, column 4 of a layer, with its own colours.
Widget text_widget(TextWidget* text, int layer) {
    Widget w;
    w.data = text;
    w.layer = layer;
    w.row = 1;
    w.col = 4;
    w.fg_color = FG;
    w.bg_color = BG;
    w.fg_valid = 1;
    w.bg_valid = 1;
    return w;
}

TEST_F(RenderText, TextDrawUsesTheWidgetsCellAndColoursOrTheDefaults) {
    ASSERT_EQ(start(32, 60), 0);
    TextWidget text;
    text.buffer = "Ab";
    Widget w = text_widget(&text, 2);
    EXPECT_EQ(gfx_draw_text(&w), 0);
    EXPECT_EQ(cell(2, 8, 24), expected('A', false));
    EXPECT_EQ(cell(2, 8, 30), expected('b', false));
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{8, 24, 8, 12}}));

    // invalid own colours: the display's defaults
    w.fg_valid = 0;
    w.bg_valid = 0;
    text.buffer = "A";
    EXPECT_EQ(gfx_draw_text(&w), 0);
    fg_ = gfx_default_foreground();
    bg_ = gfx_default_background();
    EXPECT_EQ(cell(2, 8, 24), expected('A', false));

    // a bad layer is reported and drawn nowhere, and the result is still 0
    w.layer = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfx_draw_text(&w), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Test: layer 5 out of bounds (0..2)\n");
}

// A text drawn again unchanged, with nothing drawn in between, is already on the layer: no
// paint and no transfer. Anything drawn since (here over the text itself) makes it paint again.
TEST_F(RenderText, UnchangedTextOnAnUnchangedFramebufferIsNotPaintedAgain) {
    ASSERT_EQ(start(32, 60), 0);
    TextWidget text;
    text.buffer = "Ab";
    Widget w = text_widget(&text, 1);
    gfx_draw_text(&w);
    gfx_draw_text(&w);
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{8, 24, 8, 12}}));

    gfx_text(1, 8, 24, BG, FG, "", "XY");  // another drawing over it
    gfx_draw_text(&w);
    EXPECT_EQ(cell(1, 8, 24), expected('A', false));
    EXPECT_EQ(blits().size(), 3u);

    text.buffer = "Ac";  // a changed text paints at once
    gfx_draw_text(&w);
    EXPECT_EQ(cell(1, 8, 30), expected('c', false));
    EXPECT_EQ(blits().size(), 4u);

    // a bad layer is reported every time
    w.layer = 5;
    testing::internal::CaptureStderr();
    gfx_draw_text(&w);
    gfx_draw_text(&w);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Test: layer 5 out of bounds (0..2)\nTest: layer 5 out of bounds (0..2)\n");
}

// A text of the same length at the same place, where nothing was drawn since, is painted and
// transferred from its first to its last changed cell only; the layer ends up as a full paint
// of the new text would leave it. A change of length or a toggle byte paints the whole text.
TEST_F(RenderText, ChangedTextIsPaintedFromItsFirstToItsLastChangedCell) {
    struct Case {
        const char *before, *after;
        BlitCall expected;
    };
    const Case cases[] = {
        {"12:00:09", "12:00:10", {8, 24 + 6 * 6, 8, 12}},  // the last two cells
        {"abcde", "xbcdz", {8, 24, 8, 30}},                  // first and last: all between them too
        {"abcde", "abXde", {8, 24 + 2 * 6, 8, 6}},
        {"abc", "abcd", {8, 24, 8, 24}},                      // longer: whole
        {"a\007bc", "a\007bd", {8, 24, 8, 24}},             // a toggle byte: whole
    };
    for (const Case& c : cases) {
        ASSERT_EQ(start(32, 80), 0);
        TextWidget text;
        Widget w = text_widget(&text, 1);
        text.buffer = c.before;
        gfx_draw_text(&w);
        blits().clear();
        text.buffer = c.after;
        gfx_draw_text(&w);
        EXPECT_EQ(blits(), (std::vector<BlitCall>{c.expected})) << c.after;
        // The same text painted whole on another layer gives the same pixels.
        gfx_text(2, 8, 24, FG, BG, "", c.after);
        for (int y = 8; y < 16; ++y)
            for (int x = 24; x < 24 + 6 * 5; ++x) ASSERT_EQ(px(1, y, x), px(2, y, x)) << c.after << " at " << y << "," << x;
        gfx_quit();
    }
}

class Greet : public RenderText {
protected:
    // Text of one cell row of layer 0, read back through the normal font.
    std::string line(int cell_row) {
        std::string out;
        const int cols = display_cols / cell_width;
        for (int c = 0; c < cols; ++c) {
            char found = '?';
            const auto drawn = cell(0, cell_row * cell_height, c * cell_width);
            bool empty = true;
            for (const auto& l : drawn) empty &= l.find_first_not_of('?') == std::string::npos;
            if (empty) {
                found = '_';  // not drawn at all
            } else {
                for (int code = 0x20; code < 0x80; ++code)
                    if (drawn == expected(static_cast<unsigned char>(code), false)) found = static_cast<char>(code);
            }
            out += found;
        }
        return out;
    }
    int greet(int rows, int cols, const char* l3, const char* l4) {
        EXPECT_EQ(start(rows * 8, cols * 6), 0);
        fg_ = gfx_default_foreground();
        bg_ = gfx_default_background();
        return gfx_greet(l3, l4);
    }
};

TEST_F(Greet, TwentyCellsWide) {
    const int r = greet(4, 20, "Image 120x32", "much too long for the display");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(line(0), "Tablotron 0.11.0-SVN");
    EXPECT_EQ(line(1), "tablotron.github.io_");
    EXPECT_EQ(line(2), "____Image 120x32____");
    EXPECT_EQ(line(3), "____________________");
}

TEST_F(Greet, WideDisplayShowsTheLongForms) {
    EXPECT_EQ(greet(4, 53, "DPF 320x240", nullptr), 1);
    EXPECT_EQ(line(0), std::string(14, '_') + "* Tablotron 0.11.0-SVN *" + std::string(15, '_'));
    EXPECT_EQ(line(1), std::string(13, '_') + "http://tablotron.github.io" + std::string(14, '_'));
    EXPECT_EQ(line(2), std::string(21, '_') + "DPF 320x240" + std::string(21, '_'));
}

TEST_F(Greet, SmallDisplays) {
    // one cell row: only the first line, whatever else is asked for
    int r = greet(1, 24, "three", "four");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(line(0), "* Tablotron 0.11.0-SVN *");
    EXPECT_EQ(blits().size(), 1u);
    gfx_quit();
    blits().clear();

    // six cells: no first line fits, nor the address; only the short third line
    r = greet(3, 6, "ok", nullptr);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(line(0), "______");
    EXPECT_EQ(line(1), "______");
    EXPECT_EQ(line(2), "__ok__");
    gfx_quit();

    r = greet(2, 6, nullptr, nullptr);
    EXPECT_EQ(r, 0);
}

}  // namespace
