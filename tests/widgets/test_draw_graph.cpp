// Graph draw: the whole rectangle painted and transferred once, then only the box of what
// changed, nothing for the same picture where nothing was drawn since, colours and the
// framebuffer's edges.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "drivers/gfx_fixture.h"
#include "drivers/render.h"
#include "widgets/draw.h"
#include "widgets/draw_picture.h"
#include "widgets/widget.h"
#include "widgets/widget_graph.h"

namespace {

using test::BlitCall;

constexpr Rgba FG{0, 255, 0, 255};
constexpr Rgba BG{50, 50, 50, 255};
constexpr Rgba EMPTY{0, 0, 0, 0};

class DrawGraph : public test::GfxFixture {
protected:
    // 4 x 4 cells: a graph of length 2 is 8 pixels wide and 4 high, at pixel (4, 4).
    void SetUp() override {
        GfxFixture::SetUp();
        ASSERT_EQ(start(16, 16, 4, 4), 0);
        graph_.length = 2;
        graph_.values.assign(8, NAN);
        graph_.scale_low = 0;
        graph_.scale_high = 4;
        widget_.name = "G";
        widget_.layer = 1;
        widget_.row = 1;
        widget_.col = 1;
        widget_.fg_color = FG;
        widget_.bg_color = BG;
        widget_.fg_valid = widget_.bg_valid = 1;
        widget_.data = &graph_;
    }
    // Adds a value as the widget's update does.
    void add(double v) {
        graph_.values[graph_.next] = v;
        graph_.next = (graph_.next + 1) % graph_.values.size();
    }
    std::string drawn() { return test::picture(1, 4, 4, 4, 8, {{FG, '#'}, {BG, '.'}, {EMPTY, ' '}}); }
    GraphState graph_;
    Widget widget_;
};

TEST_F(DrawGraph, FirstPaintTransfersTheWholeRectangleThenTheBoxOfWhatChanged) {
    add(2);
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(drawn(), "........\n........\n.......#\n.......#\n");
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{4, 4, 4, 8}}));

    // The same value again moves the first one left: only its new column changed.
    add(2);
    blits().clear();
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(drawn(), "........\n........\n......##\n......##\n");
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{6, 10, 2, 1}}));

    // A taller value: the rows between the old and the new tops of the columns that moved.
    add(4);
    blits().clear();
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(drawn(), ".......#\n.......#\n.....###\n.....###\n");
    add(1);
    blits().clear();
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(drawn(), "......#.\n......#.\n....###.\n....####\n");
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{4, 8, 4, 4}}));
}

// Painting only what changed leaves the same picture as painting it all, in both styles, and
// every pixel that changed lies inside the box handed to the driver.
TEST_F(DrawGraph, PartialPaintsEqualWholeOnesAndTheirBoxHoldsEveryChange) {
    graph_.length = 3;  // 12 x 4 pixels, up to the display's right edge
    graph_.values.assign(12, NAN);
    const double values[] = {0, 4, 1, NAN, 3, 3, 2, 0.4, 4, NAN, NAN, 1, 2, 3, 4, 0, 1, 1, 2, 0, 3, NAN, 4, 2};
    for (int style : {GRAPH_STYLE_AREA, GRAPH_STYLE_LINE}) {
        SCOPED_TRACE(style);
        graph_.style = style;
        graph_.painted.valid = false;
        ASSERT_EQ(gfx_draw_graph(&widget_), 0);
        for (double v : values) {
            const std::vector<Rgba> before(gfx_layer(1), gfx_layer(1) + layout_rows * layout_cols);
            add(v);
            blits().clear();
            ASSERT_EQ(gfx_draw_graph(&widget_), 0);
            const std::string partial = test::picture(1, 4, 4, 4, 12, {{FG, '#'}, {BG, '.'}, {EMPTY, ' '}});
            const std::vector<Rgba> after(gfx_layer(1), gfx_layer(1) + layout_rows * layout_cols);
            ASSERT_LE(blits().size(), 1u);
            for (int i = 0; i < layout_rows * layout_cols; ++i) {
                if (before[i] == after[i]) continue;
                ASSERT_EQ(blits().size(), 1u) << "a change without a transfer at " << i;
                const BlitCall& b = blits()[0];
                const int r = i / layout_cols, c = i % layout_cols;
                EXPECT_TRUE(r >= b.row && r < b.row + b.height && c >= b.col && c < b.col + b.width)
                    << "pixel " << r << "," << c << " outside the box";
            }
            graph_.painted.valid = false;
            ASSERT_EQ(gfx_draw_graph(&widget_), 0);
            EXPECT_EQ(partial, test::picture(1, 4, 4, 4, 12, {{FG, '#'}, {BG, '.'}, {EMPTY, ' '}})) << "after " << v;
        }
    }
}

// The same picture where nothing was drawn since is on the layer already: a full window of one
// value, or only gaps, that scrolls on is not painted or transferred again.
TEST_F(DrawGraph, TheSamePictureIsNotPaintedAgain) {
    for (int i = 0; i < 8; ++i) add(1);
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    add(1);
    blits().clear();
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_TRUE(blits().empty());

    gfx_text(1, 12, 0, FG, BG, "", "x");  // below the graph
    blits().clear();
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_TRUE(blits().empty());

    gfx_text(1, 4, 8, BG, FG, "", "x");  // over it
    blits().clear();
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{4, 4, 4, 8}}));
    EXPECT_EQ(drawn(), "........\n........\n........\n########\n");

    // A new scale changes the picture, as does another style.
    graph_.scale_high = 2;
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(drawn(), "........\n........\n########\n########\n");
    graph_.style = GRAPH_STYLE_LINE;
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(drawn(), "........\n........\n########\n........\n");
    EXPECT_EQ(blits().size(), 3u);
}

TEST_F(DrawGraph, ColoursAndScalesWithoutRoom) {
    add(4);
    add(3);
    widget_.fg_valid = widget_.bg_valid = 0;
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    const Rgba fg = gfx_default_foreground(), bg = gfx_default_background();
    EXPECT_EQ(test::picture(1, 4, 4, 4, 8, {{fg, '#'}, {bg, '.'}}), "......#.\n......##\n......##\n......##\n");

    // A scale without room between its ends draws every value at height 0.
    graph_.scale_low = graph_.scale_high = 4;
    widget_.fg_valid = widget_.bg_valid = 1;
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(drawn(), "........\n........\n........\n........\n");
}

TEST_F(DrawGraph, GrowsTheFramebufferAndRefusesABadLayer) {
    graph_.length = 5;  // 4 + 20 columns on a 16-wide display
    graph_.values.assign(20, 4);
    ASSERT_EQ(gfx_draw_graph(&widget_), 0);
    EXPECT_EQ(layout_cols, 24);
    EXPECT_EQ(gfx_layer(1)[4 * layout_cols + 23], FG);
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{4, 4, 4, 12}}));  // what of it the display shows

    widget_.layer = 3;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gfx_draw_graph(&widget_), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Test: layer 3 out of bounds (0..2)\n");
}

}  // namespace
