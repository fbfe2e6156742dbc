#include <gtest/gtest.h>

#include "drivers/gfx_fixture.h"

namespace {

using test::BlitCall;

constexpr Rgba EMPTY{0, 0, 0, 0};
constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba BLUE{0, 0, 255, 255};
// Alpha 0 marks a spot where no layer has drawn; as soon as a layer contributes, the composed
// alpha is 255.
constexpr Rgba WHITE_BASE{255, 255, 255, 0};

class Gfx : public test::GfxFixture {};

TEST_F(Gfx, InitSizesTheFramebufferToTheDisplay) {
    ASSERT_EQ(start(24, 40), 0);
    EXPECT_EQ(layout_rows, 24);
    EXPECT_EQ(layout_cols, 40);
    for (int l = 0; l < GFX_LAYERS; ++l) {
        ASSERT_NE(gfx_layer(l), nullptr);
        for (int i = 0; i < 24 * 40; ++i) ASSERT_EQ(gfx_layer(l)[i], EMPTY);
    }
    // Valid layers are 0 to 2, so 3 is the first index past the end and must give null rather than
    // a pointer.
    EXPECT_EQ(gfx_layer(3), nullptr);
    EXPECT_STREQ(gfx_driver_name(), "Test");
    EXPECT_EQ(gfx_default_foreground(), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(gfx_default_background(), (Rgba{255, 255, 255, 0}));
    EXPECT_TRUE(err_.empty()) << err_;
}

// The cases work out as back * (255 - a) / 255 + front * a / 255 per channel. In "two blends", red
// at 128 over white gives 255,127,127; blue at 128 over that gives 127,63,191. In "blend over
// opaque", black at 51 leaves 255 * 204 / 255 = 204 of the red.
TEST_F(Gfx, Composition) {
    struct Case {
        const char* what;
        Rgba l0, l1, l2, expected;
    };
    const Case cases[] = {
        {"all empty: base colour, transparent", EMPTY, EMPTY, EMPTY, WHITE_BASE},
        {"opaque behind a transparent pixel", EMPTY, RED, EMPTY, RED},
        {"opaque front hides the rest", BLUE, RED, Rgba{0, 255, 0, 128}, BLUE},
        {"half black over white base", Rgba{0, 0, 0, 128}, EMPTY, EMPTY, Rgba{127, 127, 127, 255}},
        {"back layer only", EMPTY, EMPTY, RED, RED},
        // blend is applied back to front: red at 128 over base, then blue at 128 over that
        {"two blends", Rgba{0, 0, 255, 128}, Rgba{255, 0, 0, 128}, EMPTY, Rgba{127, 63, 191, 255}},
        // the opaque pixel of layer 1 hides layer 2, then layer 0 blends over it
        {"blend over opaque", Rgba{0, 0, 0, 51}, RED, BLUE, Rgba{204, 0, 0, 255}},
        {"blend over an opaque back layer", Rgba{255, 255, 255, 255}, EMPTY, RED, Rgba{255, 255, 255, 255}},
    };
    ASSERT_EQ(start(2, 2), 0);
    for (const auto& c : cases) {
        // All three layers are rewritten for each case, so nothing of the previous case is left at
        // this pixel.
        px(0, 1, 1) = c.l0;
        px(1, 1, 1) = c.l1;
        px(2, 1, 1) = c.l2;
        EXPECT_EQ(gfx_get_pixel(1, 1), c.expected) << c.what;
        EXPECT_EQ(gfx_get_pixel(0, 0), WHITE_BASE) << "neighbour of: " << c.what;
    }
}

TEST_F(Gfx, ResizeOnlyGrowsAndKeepsPixels) {
    ASSERT_EQ(start(4, 5), 0);
    px(0, 0, 0) = RED;
    // This is the last cell of the 4x5 layout, at index 3 * 5 + 4 = 19. Once the layout is 9
    // columns wide the same cell sits at 3 * 9 + 4 = 31, so growing has to move pixels row by row;
    // a flat copy would put it elsewhere.
    px(1, 3, 4) = BLUE;
    px(2, 2, 1) = Rgba{1, 2, 3, 4};

    gfx_resize(2, 2);
    EXPECT_EQ(layout_rows, 4);
    EXPECT_EQ(layout_cols, 5);
    gfx_resize(3, 9);  // wider only: rows stay
    EXPECT_EQ(layout_rows, 4);
    EXPECT_EQ(layout_cols, 9);
    gfx_resize(10, 1);  // taller only: columns stay
    EXPECT_EQ(layout_rows, 10);
    EXPECT_EQ(layout_cols, 9);

    EXPECT_EQ(px(0, 0, 0), RED);
    EXPECT_EQ(px(1, 3, 4), BLUE);
    EXPECT_EQ(px(2, 2, 1), (Rgba{1, 2, 3, 4}));
    // Counting the non-empty pixels over all layers catches what the three lookups cannot: a stale
    // copy left at an old index, or new cells that were not emptied.
    int drawn = 0;
    for (int l = 0; l < GFX_LAYERS; ++l)
        for (int i = 0; i < layout_rows * layout_cols; ++i) drawn += !(gfx_layer(l)[i] == EMPTY);
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(gfx_get_pixel(9, 8), WHITE_BASE);
}

TEST_F(Gfx, ResizeRefusesAnAbsurdSizeAndKeepsTheFramebuffer) {
    ASSERT_EQ(start(4, 5), 0);
    px(0, 1, 1) = RED;
    testing::internal::CaptureStderr();
    // The request is for 2^40 pixels per layer. That product does not fit in 32 bits, where it
    // would wrap to 0 and look like a tiny request.
    gfx_resize(1 << 20, 1 << 20);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Test: framebuffer could not be allocated: malloc() failed"), std::string::npos) << err;
    EXPECT_EQ(layout_rows, 4);
    EXPECT_EQ(layout_cols, 5);
    EXPECT_EQ(px(0, 1, 1), RED);
}

// A rectangle is cut to the part inside the 10x20 display, and nothing is sent when no part is
// left. For -3,-2 with size 5x4, rows -3..1 and columns -2..1 shrink to 0..1 each, hence 0,0,2,2.
// For column 17 and width 6, columns 17..22 end at 19, which leaves width 3.
TEST_F(Gfx, BlitClipsToTheDisplay) {
    struct Case {
        int row, col, height, width;
        std::vector<BlitCall> expected;
    };
    const Case cases[] = {
        {0, 0, 8, 6, {{0, 0, 8, 6}}},
        {2, 17, 4, 6, {{2, 17, 4, 3}}},        // straddles the right edge
        {2, 21, 4, 6, {}},                     // entirely right of the display
        {2, 20, 4, 6, {}},                     // starts at the edge
        {-3, -2, 5, 4, {{0, 0, 2, 2}}},        // straddles the top left corner
        {-5, 0, 5, 4, {}},                     // ends exactly at the top
        {9, 0, 5, 4, {{9, 0, 1, 4}}},          // straddles the bottom
        {0, 0, 0, 5, {}},                      // no height
        {0, 0, 100, 100, {{0, 0, 10, 20}}},    // larger than the display
    };
    ASSERT_EQ(start(10, 20), 0);
    for (const auto& c : cases) {
        // Recorded calls accumulate, so each case starts from an empty list.
        blits().clear();
        gfx_blit(c.row, c.col, c.height, c.width);
        EXPECT_EQ(blits(), c.expected) << c.row << "," << c.col << "," << c.height << "," << c.width;
    }
    // After gfx_quit the driver gets no more rectangles.
    gfx_quit();
    blits().clear();
    gfx_blit(0, 0, 1, 1);
    EXPECT_TRUE(blits().empty());
}

TEST_F(Gfx, ClearEmptiesEveryLayerAndTransfersTheDisplay) {
    ASSERT_EQ(start(10, 20), 0);
    // The layout now exceeds the 10x20 display. Clearing must reach the pixel at 29,39, which the
    // display cannot show, while the transfer stays limited to the display's own size.
    gfx_resize(30, 40);
    px(0, 0, 0) = RED;
    px(1, 29, 39) = RED;
    px(2, 5, 5) = BLUE;
    EXPECT_EQ(gfx_clear(), 0);
    for (int l = 0; l < GFX_LAYERS; ++l)
        for (int i = 0; i < layout_rows * layout_cols; ++i) ASSERT_EQ(gfx_layer(l)[i], EMPTY);
    // The list is not emptied after the resize, so a rectangle sent by gfx_resize would fail this
    // comparison as well.
    EXPECT_EQ(blits(), (std::vector<BlitCall>{{0, 0, 10, 20}}));
}

TEST_F(Gfx, QuitReleasesTheLayers) {
    ASSERT_EQ(start(10, 20), 0);
    EXPECT_EQ(gfx_quit(), 0);
    for (int l = 0; l < GFX_LAYERS; ++l) EXPECT_EQ(gfx_layer(l), nullptr);
    // a renderer asking now is turned away rather than writing into nothing
    EXPECT_EQ(gfx_check_layer(0), -1);
}

TEST_F(Gfx, CheckLayer) {
    ASSERT_EQ(start(10, 20), 0);
    for (int l = 0; l < GFX_LAYERS; ++l) EXPECT_EQ(gfx_check_layer(l), 0);
    // These are the nearest invalid values on either side of the range.
    for (int l : {-1, 3}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(gfx_check_layer(l), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Test: layer " + std::to_string(l) + " out of bounds (0..2)\n");
    }
}

TEST_F(Gfx, DisplayColours) {
    if (!test::evaluator_ready()) GTEST_SKIP() << "evaluator not built yet";
    // Eight hex digits are red, green, blue and alpha, so 80 becomes alpha 128. With six digits
    // the foreground and background keys are opaque, but the base colour keeps alpha 0.
    ASSERT_EQ(read_config("Display Test {\n foreground 'ff000080'\n background '00ff00'\n basecolor '102030'\n}\n"), 0);
    ASSERT_EQ(start(2, 2), 0);
    EXPECT_EQ(gfx_default_foreground(), (Rgba{255, 0, 0, 128}));
    EXPECT_EQ(gfx_default_background(), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(gfx_get_pixel(0, 0), (Rgba{0x10, 0x20, 0x30, 0}));
}

// An illegal background ends up as opaque white, unlike a missing one, which stays white with
// alpha 0 as the first test expects. '12345g' has a valid length and fails only on its last digit.
TEST_F(Gfx, IllegalColoursKeepTheBuiltInValues) {
    if (!test::evaluator_ready()) GTEST_SKIP() << "evaluator not built yet";
    ASSERT_EQ(read_config("Display Test {\n foreground 'black'\n background 'nope'\n basecolor '12345g'\n}\n"), 0);
    ASSERT_EQ(start(2, 2), 0);
    EXPECT_NE(err_.find("Test: ignoring illegal color 'black'"), std::string::npos) << err_;
    EXPECT_NE(err_.find("Test: ignoring illegal color 'nope'"), std::string::npos) << err_;
    EXPECT_NE(err_.find("Test: ignoring illegal color '12345g'"), std::string::npos) << err_;
    EXPECT_EQ(gfx_default_foreground(), (Rgba{0, 0, 0, 255}));
    // not the key's transparent default
    EXPECT_EQ(gfx_default_background(), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(gfx_get_pixel(0, 0), WHITE_BASE);
}

TEST_F(Gfx, InvertedFlipsTheComposedColour) {
    if (!test::evaluator_ready()) GTEST_SKIP() << "evaluator not built yet";
    ASSERT_EQ(read_config("Display Test {\n inverted 1\n}\n"), 0);
    ASSERT_EQ(start(2, 2), 0);
    // Each colour channel becomes 255 minus itself and alpha is left alone, so the white base
    // turns to black with alpha 0. Below, 10 becomes 245 while alpha stays 255.
    EXPECT_EQ(gfx_get_pixel(0, 0), (Rgba{0, 0, 0, 0}));
    px(1, 0, 1) = Rgba{255, 0, 10, 255};
    EXPECT_EQ(gfx_get_pixel(0, 1), (Rgba{0, 255, 245, 255}));
}


// A row composed in one call is the same as its pixels one by one, also after the framebuffer
// grew wider (the row length changes) and with inverted colours.
TEST_F(Gfx, RowsComposeAsSinglePixels) {
    if (!test::evaluator_ready()) GTEST_SKIP() << "evaluator not built yet";
    for (const char* inverted : {"0", "1"}) {
        ASSERT_EQ(read_config(std::string("Display Test {\n basecolor '204060'\n inverted ") + inverted + "\n}\n"), 0);
        ASSERT_EQ(start(3, 5), 0);
        px(1, 2, 4) = RED;
        gfx_resize(4, 9);
        // Red was written at width 5 and is read at width 9, so this pins the pixel's place and
        // the inversion before the pattern below overwrites it.
        EXPECT_EQ(gfx_get_pixel(2, 4), inverted[0] == '1' ? (Rgba{0, 255, 255, 255}) : RED);
        for (int l = 0; l < GFX_LAYERS; ++l)
            for (int i = 0; i < 4 * 9; ++i) {
                // A repeatable scatter: the unsigned product wraps modulo 2^32 and its top ten
                // bits give 0..1023. The remainder by 3 then mixes transparent, opaque and
                // in-between alphas.
                const unsigned v = static_cast<unsigned>(i * 2654435761u + l * 977u) >> 22;
                const std::uint8_t alpha = v % 3 == 0 ? 0 : v % 3 == 1 ? 255 : static_cast<std::uint8_t>(v);
                // Every seventh cell is skipped and stays empty, so drawn and untouched pixels
                // alternate within a row.
                if (i % 7 != 3) gfx_layer(l)[i] = Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v * 3), 9, alpha};
            }
        for (int r = 0; r < 4; ++r) {
            Rgba row[7];
            // Composition starts at column 2 and runs to the last column, 8, so row[0] must hold
            // column 2; a start column that was ignored would show up here.
            gfx_compose_row(r, 2, 7, row);
            for (int c = 0; c < 7; ++c) EXPECT_EQ(row[c], gfx_get_pixel(r, c + 2)) << r << "," << c + 2 << " inverted " << inverted;
        }
        // The display and the configuration are both released so that the next pass can load the
        // other inverted value and start afresh.
        gfx_quit();
        cfg_release();
    }
}

// Rows compose the same whichever layers were drawn on: only the middle one, then the front or
// back one as well, and again only the middle one after a clear.
TEST_F(Gfx, RowsComposeAsSinglePixelsWhateverLayersAreInUse) {
    if (!test::evaluator_ready()) GTEST_SKIP() << "evaluator not built yet";
    ASSERT_EQ(read_config("Display Test {\n basecolor '204060'\n}\n"), 0);
    ASSERT_EQ(start(3, 8), 0);
    auto paint = [](int layer, unsigned salt) {
        for (int i = 0; i < 3 * 8; ++i) {
            const unsigned v = static_cast<unsigned>(i * 2654435761u + salt) >> 22;
            const std::uint8_t alpha = v % 3 == 0 ? 0 : v % 3 == 1 ? 255 : static_cast<std::uint8_t>(v);
            if (i % 5 != 2) gfx_layer(layer)[i] = Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v * 5), 7, alpha};
        }
    };
    // Composes each full row in one call and compares it with the same pixels fetched singly.
    auto rows_match = [](const char* what) {
        for (int r = 0; r < 3; ++r) {
            Rgba row[8];
            gfx_compose_row(r, 0, 8, row);
            for (int c = 0; c < 8; ++c) EXPECT_EQ(row[c], gfx_get_pixel(r, c)) << what << " " << r << "," << c;
        }
    };
    paint(1, 11);
    rows_match("middle");
    paint(0, 23);
    rows_match("front and middle");
    // Empties the front layer too, so the next check has only the middle layer in use although the
    // front one was drawn on before.
    gfx_clear();
    paint(1, 37);
    rows_match("middle after clear");
    paint(2, 41);
    rows_match("middle and back");
    gfx_quit();
    cfg_release();
}

// Runs of one colour compose once per run: a pixel that differs from the one before it in any
// layer, only in its alpha, or only in the front or back layer inside a run of the middle one,
// still composes as itself.
TEST_F(Gfx, RowsOfRunsComposeAsSinglePixels) {
    if (!test::evaluator_ready()) GTEST_SKIP() << "evaluator not built yet";
    ASSERT_EQ(read_config("Display Test {\n basecolor '204060'\n}\n"), 0);
    ASSERT_EQ(start(2, 12), 0);
    auto rows_match = [](const char* what) {
        for (int r = 0; r < 2; ++r) {
            Rgba row[12];
            gfx_compose_row(r, 0, 12, row);
            for (int c = 0; c < 12; ++c) EXPECT_EQ(row[c], gfx_get_pixel(r, c)) << what << " " << r << "," << c;
        }
    };
    const Rgba half{200, 100, 50, 128};
    // Columns 0..5 and 6..11 share one colour and differ only in alpha, 128 against 127, so a run
    // comparison that ignored alpha would carry the first half's result across.
    for (int i = 0; i < 2 * 12; ++i) gfx_layer(1)[i] = i % 12 < 6 ? half : Rgba{200, 100, 50, 127};
    // One step of red in column 3 splits the first run, and column 4 must return to the earlier
    // colour.
    gfx_layer(1)[3] = Rgba{201, 100, 50, 128};
    rows_match("middle only");
    // The middle layer does not change at these spots: index 2 is row 0, column 2, index 8 is row
    // 0, column 8, and index 14 is row 1, column 2. Comparing the middle layer alone would miss
    // all three.
    gfx_layer(0)[2] = Rgba{0, 0, 255, 64};
    gfx_layer(2)[8] = Rgba{0, 255, 0, 255};
    gfx_layer(2)[14] = Rgba{255, 0, 0, 90};
    rows_match("front and back inside runs of the middle");
    gfx_quit();
    cfg_release();
}

}  // namespace
