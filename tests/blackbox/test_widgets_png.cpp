// End to end in one process: a configuration file with a bar, an animated icon, an image and
// graphs, the Image driver writing its PNG, and the widgets' own timers, down to the file's pixels.
#include <gd.h>
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "expr/value.h"
#include "sched/timer.h"
#include "support/png_reader.h"
#include "support/settings_guard.h"
#include "support/test_support.h"
#include "widgets/layout.h"
#include "widgets/widget_classes.h"

namespace {

struct timeval clock_now{7000000, 0};
void test_clock(struct timeval* now) { *now = clock_now; }

constexpr Rgba BLACK{0, 0, 0, 255};
constexpr Rgba WHITE{255, 255, 255, 255};
constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba GREEN{0, 255, 0, 255};

class WidgetsPng : public testing::Test {
protected:
    void SetUp() override {
        timer_set_clock(test_clock);
        out_ = dir_.file("display.png");
        output_file = out_.c_str();
    }
    void TearDown() override {
        if (running_) drv_shutdown(1);
        release_widgets();
        group_timer_release();
        timer_release();
        timer_set_clock(nullptr);
        cfg_release();
    }
    // Starts the daemon's pieces in their order: driver, timer class, layout.
    void start(const std::string& config) {
        test::write_file(dir_.file("tablotron.conf"), config);
        ASSERT_EQ(cfg_read_file(dir_.file("tablotron.conf").c_str()), 0);
        testing::internal::CaptureStderr();
        const int result = drv_init("Display:img", "Image", 1);
        running_ = result == 0;
        register_graphic_widgets();
        register_timer_widget();
        layout_load("L");
        err_ = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, 0) << err_;
    }
    // Lets ms of fake time pass in passes of 10 ms, as the main loop would.
    static void run_for(long ms) {
        for (long t = 0; t < ms; t += 10) {
            clock_now.tv_usec += 10000;
            if (clock_now.tv_usec >= 1000000) {
                clock_now.tv_sec++;
                clock_now.tv_usec -= 1000000;
            }
            TimerDelay delay;
            timer_run_due(&delay);
        }
    }
    test::PngImage png() {
        std::string error;
        auto image = test::read_png(out_, &error);
        EXPECT_TRUE(image) << error;
        return image ? *image : test::PngImage{};
    }
    // One row of the file as text: '#' black, '.' white.
    std::string row(const test::PngImage& p, int y, int x0, int width) {
        std::string text;
        for (int x = x0; x < x0 + width; x++) text += p.at(x, y) == BLACK ? '#' : p.at(x, y) == WHITE ? '.' : '?';
        return text;
    }

    test::TempDir dir_;
    std::string out_;
    std::string err_;
    bool running_ = false;

private:
    test::SettingsGuard settings_;
};

TEST_F(WidgetsPng, BarAndAnimatedIconReachTheFile) {
    // One file pixel per display pixel, so file coordinates are display coordinates.
    start("Display img {\n Driver 'Image'\n Format 'PNG'\n Size '24x16'\n font '6x8'\n pixel '1+0'\n"
          " gap '0x0'\n basecolor 'ffffff'\n}\n"
          "Widget Load {\n class 'bar'\n expression 30\n expression2 60\n min 0\n max 120\n length 4\n"
          " foreground '000000ff'\n background 'ffffffff'\n update 500\n}\n"
          "Widget Blink {\n class 'icon'\n speed 200\n foreground '000000ff'\n background 'ffffffff'\n"
          " Bitmap {\n  Row1 '******|......'\n  Row8 '*....*|.****.'\n }\n}\n"
          "Layout L {\n Layer 1 {\n  Row1.Col1 'Load'\n  Row2.Col1 'Blink'\n }\n}\n");
    EXPECT_EQ(err_, "");

    run_for(100);
    auto p = png();
    ASSERT_EQ(p.width, 24);
    ASSERT_EQ(p.height, 16);
    // 30 of 120 on the upper half, 60 of 120 on the lower half of 24 pixels.
    EXPECT_EQ(row(p, 0, 0, 24), "######..................");
    EXPECT_EQ(row(p, 3, 0, 24), "######..................");
    EXPECT_EQ(row(p, 4, 0, 24), "############............");
    EXPECT_EQ(row(p, 7, 0, 24), "############............");
    // The icon's load drew frame 1; the first pass of its group moved on to frame 0.
    EXPECT_EQ(row(p, 8, 0, 6), "######");
    EXPECT_EQ(row(p, 15, 0, 6), "#....#");
    EXPECT_EQ(row(p, 9, 0, 6), "......");

    run_for(200);
    p = png();
    // 200 ms later the next frame, and the bar stays as it was.
    EXPECT_EQ(row(p, 8, 0, 6), "......");
    EXPECT_EQ(row(p, 15, 0, 6), ".####.");
    EXPECT_EQ(row(p, 4, 0, 24), "############............");
    // The rest of the display stays the base colour.
    EXPECT_EQ(row(p, 12, 6, 18), "..................");
}

TEST_F(WidgetsPng, ImageWithAlphaOverAnotherLayer) {
    // A red picture, its right half half-transparent, in front of a green bar.
    gdImagePtr im = gdImageCreateTrueColor(4, 2);
    gdImageAlphaBlending(im, 0);
    gdImageSaveAlpha(im, 1);
    gdImageFilledRectangle(im, 0, 0, 1, 1, gdTrueColorAlpha(255, 0, 0, 0));
    gdImageFilledRectangle(im, 2, 0, 3, 1, gdTrueColorAlpha(255, 0, 0, 127));
    std::FILE* f = std::fopen(dir_.file("pic.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gdImagePng(im, f);
    std::fclose(f);
    gdImageDestroy(im);

    start("Display img {\n Driver 'Image'\n Format 'PNG'\n Size '12x8'\n font '6x8'\n pixel '1+0'\n"
          " gap '0x0'\n basecolor 'ffffff'\n}\n"
          "Widget Back {\n class 'bar'\n expression 1\n min 0\n max 1\n length 2\n foreground '00ff00ff'\n}\n"
          "Widget Pic {\n class 'image'\n file '" + dir_.file("pic.png") + "'\n update 0\n}\n"
          "Layout L {\n Layer 0 {\n  X3.Y2 'Pic'\n }\n Layer 2 {\n  Row1.Col1 'Back'\n }\n}\n");
    EXPECT_EQ(err_, "");
    run_for(100);
    const auto p = png();
    EXPECT_EQ(p.at(1, 2), RED);    // x 3 is the row: pixel row 2, column 1
    EXPECT_EQ(p.at(2, 3), RED);
    EXPECT_EQ(p.at(3, 2), GREEN);  // transparent part shows the bar behind
    EXPECT_EQ(p.at(0, 2), GREEN);
    EXPECT_EQ(p.at(1, 1), GREEN);
}

// ---- graphs: known sequences of values, fed one per update by a function of the test

constexpr double GAP = std::numeric_limits<double>::quiet_NaN();  // the source fails: an empty text

std::vector<double> samples;
std::size_t samples_taken = 0;

void next_sample(ExprValue* result) {
    const double v = samples_taken < samples.size() ? samples[samples_taken] : GAP;
    ++samples_taken;
    if (std::isnan(v)) {
        expr_set_string(result, "");
    } else {
        expr_set_number(result, v);
    }
}

// The graph's keys, a sequence and the file's picture after it, then optionally a second
// sequence and the picture after that. Rows of the file from the top: '#' the graph's
// foreground, '.' its background, ' ' the base colour beside it.
struct GraphCase {
    const char* what;
    const char* keys;
    std::vector<double> values;
    const char* picture;
    std::vector<double> more = {};
    const char* then = nullptr;
};

class GraphPng : public WidgetsPng {
protected:
    // An 8 x 8 display of 4 x 4 cells, the graph 2 cells (8 pixels) wide in its top left corner.
    void start_graph(const std::string& keys) {
        samples.clear();
        samples_taken = 0;
        expr_register_function("sample", 0, next_sample);
        start("Display img {\n Driver 'Image'\n Format 'PNG'\n Size '8x8'\n font '4x4'\n pixel '1+0'\n"
              " gap '0x0'\n basecolor 'ff0000'\n}\n"
              "Widget G {\n class 'graph'\n expression sample()\n length 2\n update 1000\n"
              " foreground '000000ff'\n background 'ffffffff'\n" +
              keys + "}\nLayout L {\n Layer 1 {\n  Row1.Col1 'G'\n }\n}\n");
    }
    // Runs the timers until the graph has taken the values, one an update, and the file shows
    // the last one; the file's first rows as text.
    std::string feed(const std::vector<double>& values, int rows) {
        samples.insert(samples.end(), values.begin(), values.end());
        for (int pass = 0; samples_taken < samples.size() && pass < 100000; ++pass) run_for(10);
        run_for(200);
        const auto p = png();
        std::string text;
        for (int y = 0; y < std::min(rows, p.height); ++y) {
            for (int x = 0; x < p.width; ++x) {
                const Rgba c = p.at(x, y);
                text += c == BLACK ? '#' : c == WHITE ? '.' : c == RED ? ' ' : '?';
            }
            text += '\n';
        }
        return text;
    }
    void stop() {
        if (running_) drv_shutdown(1);
        running_ = false;
        release_widgets();
        group_timer_release();
        timer_release();
        cfg_release();
    }
    // rows: the graph's height in pixels.
    void check(int rows, const std::vector<GraphCase>& cases) {
        for (const GraphCase& c : cases) {
            start_graph(c.keys + std::string(rows > 4 ? " height 2\n" : ""));
            EXPECT_EQ(err_, "") << c.what;
            EXPECT_EQ(feed(c.values, rows), c.picture) << c.what;
            if (c.then) {
                EXPECT_EQ(feed(c.more, rows), c.then) << c.what << ", then";
            }
            stop();
        }
    }
};

TEST_F(GraphPng, NewestValueOnTheRightAndNothingBesideTheGraph) {
    start_graph(" min 0\n max 4\n");
    EXPECT_EQ(feed({1, 2, 3}, 8),
              "........\n"
              ".......#\n"
              "......##\n"
              ".....###\n"  // the columns that have no value yet are background
              "        \n"
              "        \n"
              "        \n"
              "        \n");
}

const char* const FIXED = " min 0\n max 4\n";
const char* const AUTO = " min 0\n";

TEST_F(GraphPng, AreaOneCellHigh) {
    check(4, {
        {"a constant", FIXED, {2, 2, 2}, "........\n........\n.....###\n.....###\n"},
        {"a ramp", FIXED, {0, 1, 2, 3, 4}, ".......#\n......##\n.....###\n....####\n"},
        // Held to the graph: above max full, below min empty.
        {"above max, below min", FIXED, {9, -3, 2}, ".....#..\n.....#..\n.....#.#\n.....#.#\n"},
        {"gaps", FIXED, {4, GAP, 1, 3}, "....#...\n....#..#\n....#..#\n....#.##\n"},
        // 1.5 of 4 is 1.5 pixels, rounded to 2; 0.4 to 0.
        {"rounding", FIXED, {1.5, 0.4, 0.6}, "........\n........\n.....#..\n.....#.#\n"},
        {"a full window scrolls", FIXED, {1, 1, 1, 1, 1, 1, 1, 1, 4}, ".......#\n.......#\n.......#\n########\n"},
        // The top of the scale is the window's largest value: a peak of 8 halves the others, and
        // once it has scrolled out the rest fills the graph.
        {"auto scale shrinks as the peak leaves", AUTO, {8, 4, 4, 4, 4, 4, 4, 4},
         "#.......\n#.......\n########\n########\n", {4}, "########\n########\n########\n########\n"},
        // Never below min + 1: small values stay small.
        {"auto scale at least one", AUTO, {0.5, 0.25}, "........\n........\n......#.\n......##\n"},
    });
}

TEST_F(GraphPng, LineOneCellHigh) {
    const std::string line = " style 'line'\n";
    const std::string fixed = FIXED + line, automatic = AUTO + line;
    check(4, {
        {"a constant", fixed.c_str(), {2, 2, 2}, "........\n........\n.....###\n........\n"},
        // Height 0 sets no pixel; each step up is one pixel, joined to the one before.
        {"a ramp", fixed.c_str(), {0, 1, 2, 3, 4}, ".......#\n......#.\n.....#..\n....#...\n"},
        // From the top to the bottom and up again, without holes in the line.
        {"above max, below min", fixed.c_str(), {9, -3, 2}, ".....#..\n......#.\n......##\n......##\n"},
        // A gap breaks the line: the column after it starts anew.
        {"gaps", fixed.c_str(), {4, GAP, 1, 3}, "....#...\n.......#\n.......#\n......#.\n"},
        {"auto scale shrinks as the peak leaves", automatic.c_str(), {8, 4, 4, 4, 4, 4, 4, 4},
         "#.......\n.#......\n.#######\n........\n", {4}, "########\n........\n........\n........\n"},
    });
}

TEST_F(GraphPng, TwoCellsHigh) {
    const char* const fixed = " min 0\n max 8\n";
    const char* const line = " min 0\n max 8\n style 'L'\n";
    check(8, {
        {"area ramp", fixed, {0, 2, 4, 6, 8},
         ".......#\n.......#\n......##\n......##\n.....###\n.....###\n....####\n....####\n"},
        // Two pixels a step: the column between takes the pixel between.
        {"line ramp", line, {0, 2, 4, 6, 8},
         ".......#\n.......#\n......#.\n......#.\n.....#..\n.....#..\n....#...\n....#...\n"},
        {"area with a gap and a fall", fixed, {8, GAP, 3, 1},
         "....#...\n....#...\n....#...\n....#...\n....#...\n....#.#.\n....#.#.\n....#.##\n"},
        // Down from 3 to 1: the two pixels below the old height.
        {"line with a gap and a fall", line, {8, GAP, 3, 1},
         "....#...\n........\n........\n........\n........\n......#.\n.......#\n.......#\n"},
        {"area auto scale", " min 0\n", {16, 8, 8, 8, 8, 8, 8, 8},
         "#.......\n#.......\n#.......\n#.......\n########\n########\n########\n########\n",
         {8}, "########\n########\n########\n########\n########\n########\n########\n########\n"},
    });
}

}  // namespace
