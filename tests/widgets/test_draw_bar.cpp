// Bar draw: fill lengths, directions, halves, frame, colours and the transferred rectangle.
#include <gtest/gtest.h>

#include <string>

#include "drivers/gfx_fixture.h"
#include "drivers/render.h"
#include "widgets/draw.h"
#include "widgets/draw_picture.h"
#include "widgets/widget.h"
#include "widgets/widget_bar.h"

namespace {

using test::BlitCall;

constexpr Rgba FG{0, 255, 0, 255};
constexpr Rgba BG{50, 50, 50, 255};
constexpr Rgba C0{255, 0, 0, 255};
constexpr Rgba C1{0, 0, 255, 255};
constexpr Rgba EMPTY{0, 0, 0, 0};

class DrawBar : public test::GfxFixture {
protected:
    // 4 x 4 cells keep the pictures small: a bar of length 2 is 8 pixels long.
    void SetUp() override {
        GfxFixture::SetUp();
        ASSERT_EQ(start(16, 16, 4, 4), 0);
    }
    // A bar placed anew: nothing of it is on the screen yet.
    void place(int direction, int style, double f1, double f2, int length = 2) {
        bar_.painted = {};
        bar_.direction = direction;
        bar_.style = style;
        bar_.length = length;
        bar_.fraction1 = f1;
        bar_.fraction2 = f2;
        bar_.color[0] = C0;
        bar_.color[1] = C1;
        bar_.color_valid[0] = bar_.color_valid[1] = 1;
        widget_.name = "B";
        widget_.layer = 1;
        widget_.row = 1;  // pixel row 4
        widget_.col = 1;  // pixel column 4
        widget_.fg_color = FG;
        widget_.bg_color = BG;
        widget_.fg_valid = widget_.bg_valid = 1;
        widget_.data = &bar_;
    }
    std::string drawn(int height, int width) {
        return test::picture(1, 4, 4, height, width, {{FG, 'F'}, {BG, '.'}, {C0, '0'}, {C1, '1'}, {EMPTY, ' '}});
    }
    BarState bar_;
    Widget widget_;
};

TEST_F(DrawBar, DirectionsAndFillLengths) {
    struct Case {
        const char* what;
        int direction;
        double f1, f2;
        const char* picture;
    };
    // Horizontal bars are 4 x 8 pixels here, vertical ones 8 x 4.
    const Case cases[] = {
        // Upper half shows the first value, lower half the second; 0 still shows one pixel.
        {"east", BAR_EAST, 0.5, 0.0, "0000....\n0000....\n1.......\n1.......\n"},
        {"east overfull and negative", BAR_EAST, 1.7, -3.0, "00000000\n00000000\n1.......\n1.......\n"},
        {"east just below one pixel", BAR_EAST, 0.99 / 8, 7.99 / 8, "0.......\n0.......\n1111111.\n1111111.\n"},
        // West bars fill from the far end.
        {"west", BAR_WEST, 0.5, 0.0, "....0000\n....0000\n.......1\n.......1\n"},
        {"west full", BAR_WEST, 1.0, 2.0, "00000000\n00000000\n11111111\n11111111\n"},
        // Left half shows the first value; south fills downwards from the top.
        {"south", BAR_SOUTH, 0.25, 0.0, "0011\n00..\n....\n....\n....\n....\n....\n....\n"},
        // North fills upwards from the bottom.
        {"north", BAR_NORTH, 0.25, 2.0, "..11\n..11\n..11\n..11\n..11\n..11\n0011\n0011\n"},
        {"north empty", BAR_NORTH, 0.0, 0.0, "....\n....\n....\n....\n....\n....\n....\n0011\n"},
    };
    for (const Case& c : cases) {
        place(c.direction, BAR_STYLE_PLAIN, c.f1, c.f2);
        const bool horizontal = c.direction & BAR_HORIZONTAL;
        const int height = horizontal ? 4 : 8, width = horizontal ? 8 : 4;
        blits().clear();
        EXPECT_EQ(gfx_draw_bar(&widget_), 0);
        EXPECT_EQ(drawn(height, width), c.picture) << c.what;
        EXPECT_EQ(blits(), (std::vector<BlitCall>{{4, 4, height, width}})) << c.what;
    }
}

TEST_F(DrawBar, FramedStyleDrawsAOnePixelFrameInTheForeground) {
    place(BAR_EAST, BAR_STYLE_FRAMED, 0.5, 1.0);
    EXPECT_EQ(gfx_draw_bar(&widget_), 0);
    EXPECT_EQ(drawn(4, 8), "FFFFFFFF\nF000...F\nF111111F\nFFFFFFFF\n");
}

TEST_F(DrawBar, ColoursFallBackToTheForegroundAndTheDefaults) {
    place(BAR_EAST, BAR_STYLE_PLAIN, 0.5, 0.25);
    bar_.color_valid[0] = bar_.color_valid[1] = 0;
    EXPECT_EQ(gfx_draw_bar(&widget_), 0);
    EXPECT_EQ(drawn(4, 8), "FFFF....\nFFFF....\nFF......\nFF......\n");

    // Without colours of its own the widget uses the display's defaults.
    widget_.fg_valid = widget_.bg_valid = 0;
    EXPECT_EQ(gfx_draw_bar(&widget_), 0);
    const Rgba fg = gfx_default_foreground(), bg = gfx_default_background();
    EXPECT_EQ(test::picture(1, 4, 4, 4, 8, {{fg, 'F'}, {bg, '.'}}), "FFFF....\nFFFF....\nFF......\nFF......\n");
}

TEST_F(DrawBar, GrowsTheFramebufferAndRefusesABadLayer) {
    place(BAR_EAST, BAR_STYLE_PLAIN, 1.0, 1.0, 5);  // 4 + 20 columns on a 16-wide display
    EXPECT_EQ(gfx_draw_bar(&widget_), 0);
    EXPECT_EQ(layout_cols, 24);
    EXPECT_EQ(gfx_layer(1)[4 * layout_cols + 23], C0);

    widget_.layer = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfx_draw_bar(&widget_), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Test: layer 3 out of bounds (0..2)\n");
}

// A bar drawn again with the same fill where nothing was drawn since is already on the layer:
// no paint, no transfer. A drawing elsewhere changes nothing; one over the bar, or another fill,
// paints it again.
TEST_F(DrawBar, UnchangedBarWhereNothingWasDrawnIsNotPaintedAgain) {
    place(BAR_EAST, BAR_STYLE_PLAIN, 0.5, 0.25);
    ASSERT_EQ(gfx_draw_bar(&widget_), 0);
    const std::string first = drawn(4, 8);
    ASSERT_EQ(gfx_draw_bar(&widget_), 0);
    EXPECT_EQ(blits().size(), 1u);

    gfx_text(1, 12, 0, FG, BG, "", "x");  // below the bar
    ASSERT_EQ(gfx_draw_bar(&widget_), 0);
    EXPECT_EQ(blits().size(), 2u);

    gfx_text(1, 4, 4, C1, C0, "", "x");  // over it
    ASSERT_EQ(gfx_draw_bar(&widget_), 0);
    EXPECT_EQ(blits().size(), 4u);
    EXPECT_EQ(drawn(4, 8), first);

    bar_.fraction1 = 1;
    ASSERT_EQ(gfx_draw_bar(&widget_), 0);
    EXPECT_EQ(blits().size(), 5u);
    EXPECT_NE(drawn(4, 8), first);
}

// A bar whose fills moved transfers only the pixels between the old and the new fill ends, and
// the whole bar again once something else was drawn over it or it looks otherwise different.
TEST_F(DrawBar, MovedFillTransfersOnlyTheSpanThatChanged) {
    place(BAR_EAST, BAR_STYLE_PLAIN, 0, 0);
    struct Step {
        const char* what;
        int direction;
        double f1, f2;
        bool overdrawn;  // something drawn over the bar before this step
        BlitCall blit;
        const char* picture;
    };
    // Horizontal bars are 4 x 8 pixels at (4, 4), vertical ones 8 x 4.
    const Step steps[] = {
        {"first draw", BAR_EAST, 0.25, 0.5, false, {4, 4, 4, 8}, "00......\n00......\n1111....\n1111....\n"},
        {"upper fill grows", BAR_EAST, 0.75, 0.5, false, {4, 6, 4, 4}, "000000..\n000000..\n1111....\n1111....\n"},
        {"both move", BAR_EAST, 0.5, 1.0, false, {4, 8, 4, 4}, "0000....\n0000....\n11111111\n11111111\n"},
        {"after an overdraw", BAR_EAST, 0.5, 0.875, true, {4, 4, 4, 8}, "0000....\n0000....\n1111111.\n1111111.\n"},
        {"west", BAR_WEST, 0.5, 0.875, false, {4, 4, 4, 8}, "....0000\n....0000\n.1111111\n.1111111\n"},
        {"west upper fill shrinks", BAR_WEST, 0.25, 0.875, false, {4, 8, 4, 2},
         "......00\n......00\n.1111111\n.1111111\n"},
        {"north", BAR_NORTH, 0.25, 0.5, false, {4, 4, 8, 4}, "....\n....\n....\n....\n..11\n..11\n0011\n0011\n"},
        {"north second fill grows", BAR_NORTH, 0.25, 0.75, false, {6, 4, 2, 4},
         "....\n....\n..11\n..11\n..11\n..11\n0011\n0011\n"},
    };
    for (const Step& s : steps) {
        const bool horizontal = s.direction & BAR_HORIZONTAL;
        if (s.overdrawn) gfx_text(1, 4, 4, C1, C0, "", "x");
        bar_.direction = s.direction;
        bar_.fraction1 = s.f1;
        bar_.fraction2 = s.f2;
        blits().clear();
        ASSERT_EQ(gfx_draw_bar(&widget_), 0);
        EXPECT_EQ(blits(), (std::vector<BlitCall>{s.blit})) << s.what;
        EXPECT_EQ(drawn(horizontal ? 4 : 8, horizontal ? 8 : 4), s.picture) << s.what;
    }
}

}  // namespace
