// Image widget: PNG loading through libgd, alpha conversion, reload, visibility, inversion,
// shared instances, and files that are no usable PNG.
#include <gd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "widget_fixture.h"

namespace {

using wtest::capture;
using wtest::count;

// Stands for a layer pixel that no widget has drawn, or one that a shrinking picture has cleared
// again.
constexpr Rgba EMPTY{0, 0, 0, 0};

// Writes a true-colour PNG of width x height filled with one colour (libgd alpha 0..127).
void write_png(const std::string& path, int width, int height, int r, int g, int b, int alpha = 0) {
    gdImagePtr im = gdImageCreateTrueColor(width, height);
    // Blending is switched off so that the fill stores the given alpha in the pixels instead of
    // mixing the colour with the black canvas.
    gdImageAlphaBlending(im, 0);
    // Without this flag libgd leaves the alpha channel out of the PNG and every test picture would
    // load as opaque.
    gdImageSaveAlpha(im, 1);
    // The corners are inclusive, hence the minus one on both sides.
    gdImageFilledRectangle(im, 0, 0, width - 1, height - 1, gdTrueColorAlpha(r, g, b, alpha));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper alone; the calling test is marked as failed but
    // keeps running.
    ASSERT_NE(f, nullptr);
    gdImagePng(im, f);
    std::fclose(f);
    gdImageDestroy(im);
}

// Builds configurations around one widget P whose file is p.png in the test's directory. Tests
// rewrite that file between ticks to see when the widget reads it.
class ImageWidget : public wtest::DrawnWidgetTest {
protected:
    std::string path(const char* name) const { return dir_.file(name); }
    std::string conf(const std::string& settings, const std::string& layout = "  X1.Y1 'P'\n") const {
        return "Widget P {\n class 'image'\n file '" + path("p.png") + "'\n" + settings +
               "}\nLayout L {\n Layer 1 {\n" + layout + " }\n}\n";
    }
    // The layer is a flat array stored row by row, so the row is multiplied by the layout's width.
    static Rgba at(int row, int col) { return gfx_layer(1)[row * layout_cols + col]; }
};

// The number after X is the one-based row and the number after Y the column, so X3.Y1 puts the top
// left pixel at row 2, column 0. With 16 rows and 32 columns the picture covers rows 2 to 17 and
// columns 0 to 31, and the checks probe just inside and just outside those edges.
TEST_F(ImageWidget, PixelKeyXGivesTheRow) {
    write_png(path("p.png"), 32, 16, 10, 20, 30);
    setup(conf(" update 0\n", "  X3.Y1 'P'\n"));
    const auto logs = load();
    EXPECT_NE(logs.out.find("Layer 1, Y 2, X 0 (to 2,0)"), std::string::npos) << logs.out;
    const Rgba c{10, 20, 30, 255};
    EXPECT_EQ(at(1, 0), EMPTY);
    EXPECT_EQ(at(2, 0), c);
    EXPECT_EQ(at(17, 31), c);
    EXPECT_EQ(at(18, 0), EMPTY);
    EXPECT_EQ(at(2, 32), EMPTY);
    // The blit lists row, column, height and width, so the 32 x 16 picture appears as 16, 32.
    EXPECT_EQ(blits(), (std::vector<test::BlitCall>{{2, 0, 16, 32}}));
}

TEST_F(ImageWidget, AlphaAndInversion) {
    struct Case {
        int alpha;           // libgd: 0 opaque .. 127 transparent
        const char* inverted;
        Rgba expected;
    };
    // The expected alpha equals 255 minus the whole part of 255 * alpha / 127: 64 gives 255 - 128
    // = 127 and 1 gives 255 - 2 = 253. A fractional inverted setting acts by its whole part, so
    // 1.9 inverts and 0.5 does not.
    const Case cases[] = {
        {127, "0", {255, 255, 255, 0}},
        {64, "0", {255, 255, 255, 127}},
        {1, "0", {255, 255, 255, 253}},
        {0, "0", {255, 255, 255, 255}},
        {0, "1", {0, 0, 0, 255}},
        {64, "1.9", {0, 0, 0, 127}},  // inversion keeps alpha
        {0, "0.5", {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        write_png(path("p.png"), 2, 2, 255, 255, 255, c.alpha);
        setup(conf(std::string(" update 0\n inverted ") + c.inverted + "\n"));
        load();
        EXPECT_EQ(at(0, 0), c.expected) << "alpha " << c.alpha << " inverted " << c.inverted;
        gfx_quit();
        group_timer_release();
        cfg_release();
    }
}

// The same steps run with reload off and on. The interval is 100 ms, so each run of 200 ms leaves
// time for the new file to be picked up.
TEST_F(ImageWidget, ReloadReadsTheFileAgain) {
    for (const char* reload : {"0", "1"}) {
        write_png(path("p.png"), 4, 4, 255, 0, 0);
        setup(conf(std::string(" update 100\n reload ") + reload + "\n"));
        load();
        EXPECT_EQ(at(0, 0), (Rgba{255, 0, 0, 255}));
        // A larger picture replaces the file: the buffer grows with it.
        write_png(path("p.png"), 6, 5, 0, 0, 255);
        wtest::run_for(200, 10);
        if (reload[0] == '0') {
            EXPECT_EQ(at(0, 0), (Rgba{255, 0, 0, 255}));
            // Row 4, column 5 is the last pixel of the 6 x 5 picture and lies outside the 4 x 4
            // one, so it tells which picture size is shown.
            EXPECT_EQ(at(4, 5), EMPTY);
        } else {
            EXPECT_EQ(at(0, 0), (Rgba{0, 0, 255, 255}));
            EXPECT_EQ(at(4, 5), (Rgba{0, 0, 255, 255}));
            // Back to the smaller one: the rest of the grown buffer turns transparent.
            write_png(path("p.png"), 4, 4, 0, 255, 0);
            wtest::run_for(200, 10);
            EXPECT_EQ(at(3, 3), (Rgba{0, 255, 0, 255}));
            EXPECT_EQ(at(4, 5), EMPTY);
        }
        gfx_quit();
        group_timer_release();
        timer_release();
        cfg_release();
    }
}

// A hidden image still loads its file, because the picture's size decides the area to paint: 2
// rows of 3 pixels, with the surroundings left untouched.
TEST_F(ImageWidget, HiddenImagePaintsTheDefaultBackground) {
    write_png(path("p.png"), 3, 2, 255, 0, 0);
    setup(conf(" update 0\n visible 0\n"));
    load();
    const Rgba bg = gfx_default_background();
    EXPECT_EQ(test::picture(1, 0, 0, 3, 4, {{bg, '-'}, {EMPTY, ' '}}), "--- \n--- \n    \n");
}

TEST_F(ImageWidget, UpdateZeroDrawsOnceAndInstancesShareThePicture) {
    write_png(path("p.png"), 2, 2, 0, 255, 0);
    setup(conf(" update 0\n", "  X1.Y1 'P'\n  X11.Y21 'P'\n"));
    const auto logs = load();
    EXPECT_NE(logs.out.find("Parent 'P', Layer 1, Y 10, X 20 (to -1,-1)"), std::string::npos) << logs.out;
    EXPECT_EQ(at(0, 0), (Rgba{0, 255, 0, 255}));
    // The second place starts at row 10, column 20, so this is the last pixel of its 2 x 2
    // picture.
    EXPECT_EQ(at(11, 21), (Rgba{0, 255, 0, 255}));
    // One blit for each place comes from the load. With update 0 the count must not grow
    // afterwards, however long the timers run.
    EXPECT_EQ(blits().size(), 2u);
    wtest::run_for(500, 10);
    EXPECT_EQ(blits().size(), 2u);
}

TEST_F(ImageWidget, PlacesShowTheNewPictureAtOnce) {
    // Each reload by the first place is shown at both places after the same step, whatever
    // order the two places' slots run in.
    write_png(path("p.png"), 2, 2, 255, 0, 0);
    setup(conf(" update 100\n reload 1\n", "  X1.Y1 'P'\n  X11.Y21 'P'\n"));
    load();
    // The file starts out red, so the cycle begins with blue and ends with red; each step then
    // shows a colour different from the one before.
    const Rgba colours[] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
    for (int step = 0; step < 6; step++) {
        const Rgba& c = colours[step % 3];
        write_png(path("p.png"), 2, 2, c.R, c.G, c.B);
        // Ten ticks of 10 ms make up one update interval. The places are compared after every
        // tick, not just at the end, so even a brief difference between them fails the test.
        for (int t = 0; t < 100; t += 10) {
            tick(10);
            EXPECT_EQ(at(11, 21), at(0, 0)) << "step " << step << " at " << t + 10 << " ms";
        }
        EXPECT_EQ(at(0, 0), c) << "step " << step;
    }
}

// P is reported twice, once when the setting is read and once when the picture is loaded. Q has a
// file setting and fails later, at opening, where the message carries the system's error text.
// Neither draws anything, yet the layout still loads.
TEST_F(ImageWidget, MissingFileSettingAndUnreadableFileAreReported) {
    setup("Widget P {\n class 'image'\n update 0\n}\nWidget Q {\n class 'image'\n update 0\n file '" +
          path("missing.png") + "'\n}\nLayout L {\n Layer 1 {\n  X1.Y1 'P'\n  X1.Y9 'Q'\n }\n}\n");
    const auto logs = load();
    EXPECT_NE(logs.err.find("Warning: widget Widget:P has no file\n"), std::string::npos) << logs.err;
    EXPECT_NE(logs.err.find("Warning: Image P has no file\n"), std::string::npos) << logs.err;
    EXPECT_NE(logs.err.find("Warning: Image Q: fopen(" + path("missing.png") + ") failed: No such file or directory\n"),
              std::string::npos)
        << logs.err;
    EXPECT_TRUE(blits().empty());
}

// Files that are no usable PNG are reported at every load and never replace a good picture.
TEST_F(ImageWidget, BadFilesKeepTheLastGoodPicture) {
    write_png(path("good.png"), 8, 8, 255, 0, 0);
    const std::string good = test::read_file(path("good.png"));
    write_png(path("huge.png"), 5000, 2, 0, 0, 255);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The cases fail at different depths: a wrong signature, a cut inside the header, missing
    // image data, and a complete PNG that is refused for its width of 5000.
    const std::vector<Case> cases = {
        {"not a PNG", "GIF89a this is no PNG at all, but long enough to look at"},
        {"empty", ""},
        {"cut in the header", good.substr(0, 12)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"wider than 4096", test::read_file(path("huge.png"))},
    };
    for (const Case& c : cases) {
        // First a bad file from the start: reported, nothing drawn.
        test::write_file(path("p.png"), c.bytes);
        setup(conf(" update 100\n reload 1\n"));
        auto logs = load();
        EXPECT_NE(logs.err.find("Warning: Image P: CreateFromPng(" + path("p.png") + ") failed!\n"), std::string::npos)
            << c.what << "\n" << logs.err;
        EXPECT_EQ(at(0, 0), EMPTY) << c.what;

        // Then a good one, replaced by the bad one again: the good picture stays.
        test::write_file(path("p.png"), good);
        // One interval is enough for the reload to pick up the good file, even though the widget
        // began without any picture.
        wtest::run_for(100, 10);
        EXPECT_EQ(at(7, 7), (Rgba{255, 0, 0, 255})) << c.what;
        test::write_file(path("p.png"), c.bytes);
        logs = capture([] { wtest::run_for(300, 10); });
        // 300 ms hold three reloads of 100 ms, and each one reports the failure again.
        EXPECT_EQ(count(logs.err, "Warning: Image P: CreateFromPng("), 3) << c.what << "\n" << logs.err;
        EXPECT_EQ(at(7, 7), (Rgba{255, 0, 0, 255})) << c.what;
        // Column 8 is the first one beyond the 8-pixel picture. It stays empty, so a refused file
        // does not change the drawn size either.
        EXPECT_EQ(at(0, 8), EMPTY) << c.what;

        gfx_quit();
        group_timer_release();
        timer_release();
        cfg_release();
    }
}

}  // namespace
