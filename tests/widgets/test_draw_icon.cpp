// Icon draw: bit order, frame selection, colours and the hidden icon.
#include <gtest/gtest.h>

#include <string>

#include "drivers/gfx_fixture.h"
#include "widgets/draw.h"
#include "widgets/draw_picture.h"
#include "widgets/widget.h"
#include "widgets/widget_icon.h"

namespace {

using test::BlitCall;

constexpr Rgba FG{0, 255, 0, 255};
constexpr Rgba BG{50, 50, 50, 255};

// At 6 x 8 pixels a cell, the widget at row 1, column 2 has its top left corner at pixel row 8,
// column 12, which is why the tests look for a box 8 high and 6 wide there.
class DrawIcon : public test::GfxFixture {
protected:
    void SetUp() override {
        GfxFixture::SetUp();
        ASSERT_EQ(start(16, 24, 6, 8), 0);
        // Two frames: a frame of the leftmost column, and one of the rightmost.
        icon_.frames = 2;
        icon_.bitmap.assign(16, 0);
        for (int y = 0; y < 8; y++) {
            // The lowest six bits of a byte make one pixel row, with bit 5 on the left and bit 0
            // on the right. So 0x20 sets only the first column, and 0x01 only the last.
            icon_.bitmap[y] = 0x20;
            // Frames lie one after the other, 8 bytes each, so frame 1 starts at byte 8.
            icon_.bitmap[8 + y] = 0x01;
        }
        // In six bits 0x1e is 011110, drawn as ".****.". A reversed bit order would leave this row
        // unchanged; the 0x20 rows below it are what would reveal it.
        icon_.bitmap[0] = 0x1e;  // first row of frame 0: pixels 1 to 4
        widget_.name = "I";
        widget_.layer = 0;
        widget_.row = 1;
        widget_.col = 2;
        widget_.fg_color = FG;
        widget_.bg_color = BG;
        widget_.fg_valid = widget_.bg_valid = 1;
        widget_.data = &icon_;
    }
    void TearDown() override {
        expr_clear_value(&icon_.visible.value);
        GfxFixture::TearDown();
    }
    static std::string drawn() { return test::picture(0, 8, 12, 8, 6, {{FG, '*'}, {BG, '.'}}); }
    IconState icon_;
    Widget widget_;
};

TEST_F(DrawIcon, FramesShowTheirBitsLeftToRight) {
    test::set_property(&icon_.visible, 1);
    EXPECT_EQ(gfx_draw_icon(&widget_), 0);
    EXPECT_EQ(drawn(), ".****.\n*.....\n*.....\n*.....\n*.....\n*.....\n*.....\n*.....\n");
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{8, 12, 8, 6}}));

    // Only the frame index changes, so the second picture has to come from bytes 8 to 15.
    icon_.current = 1;
    EXPECT_EQ(gfx_draw_icon(&widget_), 0);
    EXPECT_EQ(drawn(), ".....*\n.....*\n.....*\n.....*\n.....*\n.....*\n.....*\n.....*\n");
}

TEST_F(DrawIcon, HiddenIconShowsTheDefaultBackground) {
    test::set_property(&icon_.visible, 0);
    EXPECT_EQ(gfx_draw_icon(&widget_), 0);
    const Rgba hidden = gfx_default_background();
    // If both colours were equal, the picture below could not tell a hidden icon from one drawn
    // with its own clear pixels.
    ASSERT_NE(hidden, BG);
    std::string expected;
    for (int y = 0; y < 8; y++) expected += "------\n";
    EXPECT_EQ(test::picture(0, 8, 12, 8, 6, {{hidden, '-'}}), expected);
}

// Having no frames is not an error: the draw returns 0, transfers nothing and leaves the layer's
// pixels fully transparent, rather than filling them with a background.
TEST_F(DrawIcon, IconWithoutFramesIsNotDrawn) {
    icon_.frames = 0;
    icon_.bitmap.clear();
    EXPECT_EQ(gfx_draw_icon(&widget_), 0);
    EXPECT_TRUE(blits().empty());
    std::string untouched;
    for (int y = 0; y < 8; y++) untouched += "      \n";
    EXPECT_EQ(test::picture(0, 8, 12, 8, 6, {{Rgba{0, 0, 0, 0}, ' '}}), untouched);
}

TEST_F(DrawIcon, BadLayerIsReported) {
    widget_.layer = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfx_draw_icon(&widget_), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Test: layer -1 out of bounds (0..2)\n");
}

}  // namespace
