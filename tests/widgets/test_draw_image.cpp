// Image draw: pixel copy with alpha at pixel coordinates, hidden images, empty buffers.
#include <gtest/gtest.h>

#include <string>

#include "drivers/gfx_fixture.h"
#include "widgets/draw.h"
#include "widgets/draw_picture.h"
#include "widgets/widget.h"
#include "widgets/widget_image.h"

namespace {

using test::BlitCall;

constexpr Rgba A{10, 20, 30, 255};
// The alpha of 127 is there to show that a partly transparent pixel reaches the layer unchanged,
// not blended with what lies below.
constexpr Rgba B{200, 100, 0, 127};
constexpr Rgba EMPTY{0, 0, 0, 0};

class DrawImage : public test::GfxFixture {
protected:
    void SetUp() override {
        GfxFixture::SetUp();
        ASSERT_EQ(start(16, 16), 0);
        // 3 x 2 pixels: A B A / B A EMPTY
        image_.width = 3;
        image_.height = 2;
        // Pixels are stored row by row, so the pixel at row r, column c of the image is element r
        // * 3 + c. The last element is the empty one.
        image_.pixels.reset(new Rgba[6]{A, B, A, B, A, EMPTY});
        widget_.name = "P";
        widget_.layer = 2;
        widget_.row = 5;  // pixels
        widget_.col = 1;
        widget_.data = &image_;
    }
    void TearDown() override {
        expr_clear_value(&image_.visible.value);
        GfxFixture::TearDown();
    }
    ImageState image_;
    Widget widget_;
};

TEST_F(DrawImage, CopiesPixelsWithAlphaAtPixelPosition) {
    test::set_property(&image_.visible, 1);
    // Layer pixel (6, 3) is image row 1, column 2, because the image starts at (5, 1). Copying
    // must replace the opaque colour with the transparent pixel, not skip it.
    gfx_layer(2)[6 * layout_cols + 3] = Rgba{1, 1, 1, 255};  // under the empty pixel: overwritten
    EXPECT_EQ(gfx_draw_image(&widget_), 0);
    // The window starts one pixel above and left of the image and ends one past it, so a copy that
    // strays over an edge shows up as well.
    EXPECT_EQ(test::picture(2, 4, 0, 4, 5, {{A, 'A'}, {B, 'B'}, {EMPTY, ' '}}), "     \n ABA \n BA  \n     \n");
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{5, 1, 2, 3}}));
}

TEST_F(DrawImage, HiddenImagePaintsTheDefaultBackground) {
    test::set_property(&image_.visible, 0.7);  // truncated: hidden
    EXPECT_EQ(gfx_draw_image(&widget_), 0);
    const Rgba bg = gfx_default_background();
    EXPECT_EQ(test::picture(2, 5, 1, 2, 3, {{bg, '-'}}), "---\n---\n");
}

// Both a missing buffer and a height of 0 end the draw with 0 and no transfer.
TEST_F(DrawImage, NothingToDrawWithoutPixels) {
    image_.pixels.reset();
    EXPECT_EQ(gfx_draw_image(&widget_), 0);
    image_.pixels.reset(new Rgba[6]{});
    image_.height = 0;
    EXPECT_EQ(gfx_draw_image(&widget_), 0);
    EXPECT_TRUE(blits().empty());

    // The height is still 0 here, so the -1 shows that a bad layer is reported even when there is
    // nothing to draw.
    widget_.layer = 5;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfx_draw_image(&widget_), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Test: layer 5 out of bounds (0..2)\n");
}

// The image needs 15 + 2 = 17 rows and 14 + 3 = 17 columns, one more each way than the display
// has.
TEST_F(DrawImage, GrowsTheFramebufferForAnImagePastTheEdge) {
    test::set_property(&image_.visible, 1);
    widget_.row = 15;
    widget_.col = 14;
    EXPECT_EQ(gfx_draw_image(&widget_), 0);
    EXPECT_EQ(layout_rows, 17);
    EXPECT_EQ(layout_cols, 17);
    // Growing changes the row stride, so the index uses the new layout_cols. Pixel (16, 15) is row
    // 1, column 1 of the image, which is A.
    EXPECT_EQ(gfx_layer(2)[16 * layout_cols + 15], A);
}

}  // namespace
