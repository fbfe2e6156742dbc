// Bar widget: settings, the growing scale, fractions as drawn, end coordinates.
#include <gtest/gtest.h>

#include <string>

#include "widget_fixture.h"

namespace {

using wtest::capture;
using wtest::count;

// Loads small configurations with one bar widget, moves the clock with tick() and checks the log
// text and the pixels the bar leaves on its layer. The usual path is setup() for the
// configuration, load() for the layout, then tick(), which runs the due update that evaluates the
// expression and draws. Pixels are read back as text by matching these two colours, so a
// configuration whose pixels are compared has to use the same foreground and background.
constexpr Rgba FG{0, 0, 0, 255};
constexpr Rgba BG{255, 255, 255, 255};

class BarWidget : public wtest::DrawnWidgetTest {
protected:
    // The top pixel row of a horizontal bar in cell (0, 0): '#' filled, '.' empty.
    static std::string top_row(int width) {
        // The width is in pixels, six to a cell, so a bar of length 2 spans 12. picture() ends
        // each row with a newline, which is dropped so that tests can compare plain strings.
        std::string row = test::picture(1, 0, 0, 1, width, {{FG, '#'}, {BG, '.'}});
        row.pop_back();
        return row;
    }
    static std::string bottom_row(int width) {
        // Pixel row 7 is the last of the 8 in a cell and belongs to the lower half of the bar,
        // where expression2 shows.
        std::string row = test::picture(1, 7, 0, 1, width, {{FG, '#'}, {BG, '.'}});
        row.pop_back();
        return row;
    }
};

// No min or max is given, so the scale follows the values of v. Layer 1 is also the layer that
// top_row() and bottom_row() read.
const char* const bar_conf =
    "Widget B {\n class 'bar'\n expression v\n length 2\n foreground '000000ff'\n background 'ffffffff'\n}\n"
    "Layout L {\n Layer 1 {\n  Row1.Col1 'B'\n }\n}\n";

TEST_F(BarWidget, AutomaticScaleOnlyWidensAndAlwaysHoldsZero) {
    setup(bar_conf);
    expr_set_variable_number("v", 50);
    load();
    // The bar group's timer is due at once: the first pass updates the bar.
    auto logs = capture([] { tick(0); });
    EXPECT_NE(logs.out.find("widget_bar: Bar 'B': new scale 0 - 50\n"), std::string::npos) << logs.out;
    EXPECT_EQ(top_row(12), "############");

    expr_set_variable_number("v", 80);
    logs = capture([] { tick(1000); });
    EXPECT_NE(logs.out.find("widget_bar: Bar 'B': new scale 0 - 80\n"), std::string::npos) << logs.out;
    EXPECT_EQ(top_row(12), "############");

    // A smaller value leaves the scale at 0 - 80, so 40 is half of it and fills 6 of the 12
    // pixels.
    expr_set_variable_number("v", 40);
    logs = capture([] { tick(1000); });
    EXPECT_EQ(count(logs.out, "new scale"), 0) << logs.out;
    EXPECT_EQ(top_row(12), "######......");
    // Without expression2 both halves show the same value.
    EXPECT_EQ(bottom_row(12), "######......");

    // Only the low end moves here: the 80 reached earlier stays as the top.
    expr_set_variable_number("v", -10);
    logs = capture([] { tick(1000); });
    EXPECT_NE(logs.out.find("widget_bar: Bar 'B': new scale -10 - 80\n"), std::string::npos) << logs.out;
}

// With -10 as the only value seen, zero becomes the top of the scale and the value sits at its
// very bottom.
TEST_F(BarWidget, NegativeFirstValueWidensTheLowEnd) {
    setup(bar_conf);
    expr_set_variable_number("v", -10);
    load();
    const auto logs = capture([] { tick(0); });
    EXPECT_NE(logs.out.find("widget_bar: Bar 'B': new scale -10 - 0\n"), std::string::npos) << logs.out;
    EXPECT_EQ(top_row(12), "#...........");  // fraction 0 still shows one pixel
}

TEST_F(BarWidget, FixedScaleAndTwoValues) {
    setup("Widget B {\n class 'bar'\n expression 25\n expression2 150\n min 0\n max 100\n length 2\n"
          " foreground '000000ff'\n background 'ffffffff'\n update 500\n}\n"
          "Layout L {\n Layer 1 {\n  Row1.Col1 'B'\n }\n}\n");
    load();
    const auto logs = capture([] { tick(0); });
    EXPECT_NE(logs.out.find("new scale 0 - 100"), std::string::npos) << logs.out;
    // 25 on a scale of 0 to 100 is a quarter: 3 of 12 pixels.
    EXPECT_EQ(top_row(12), "###.........");
    EXPECT_EQ(bottom_row(12), "############");  // above the scale: full
}

// Equal limits leave no range to take a fraction of; the bar is drawn as for fraction 0, with its
// single pixel.
TEST_F(BarWidget, MinNotBelowMaxGivesEmptyBars) {
    setup("Widget B {\n class 'bar'\n expression 5\n min 10\n max 10\n length 2\n"
          " foreground '000000ff'\n background 'ffffffff'\n}\n"
          "Layout L {\n Layer 1 {\n  Row1.Col1 'B'\n }\n}\n");
    load();
    tick(0);
    EXPECT_EQ(top_row(12), "#...........");
}

TEST_F(BarWidget, DirectionAndStyleSettings) {
    struct Case {
        const char* settings;
        const char* info;  // the end coordinates as the registry reports them
        const char* error;
    };
    // Coordinates count from 0, so Row3.Col4 is row 2, column 3. A length of 4 ends at 3 + 4 - 1 =
    // 6 eastwards, or at row 2 + 4 - 1 = 5 downwards. West and north report the same ends as east
    // and south. Length 0 gives 3 + 0 - 1 = 2, one column before the start.
    const Case cases[] = {
        {" direction 'east'\n", "Row 2, Col 3 (to 2,6)", ""},
        {" direction 'W'\n", "Row 2, Col 3 (to 2,6)", ""},
        // Four cells down from the third row of four.
        {" direction 's'\n", "Row 2, Col 3 (to 5,3)", "widget 'B' at Row3.Col4 runs past the display (4 rows of 8 columns): clipped\n"},
        {" direction 'North'\n", "Row 2, Col 3 (to 5,3)", "widget 'B' at Row3.Col4 runs past the display (4 rows of 8 columns): clipped\n"},
        {" direction 'X'\n", "Row 2, Col 3 (to 2,6)",
         "widget B has unknown direction 'X'; known directions: 'E', 'W', 'N', 'S'; using 'E(ast)'\n"},
        {" style 'h'\n", "(to 2,6)", ""},
        {" style 1\n", "(to 2,6)", "widget B has unknown style '1'; known styles: '0' or 'H'; using '0'\n"},
        {" length 0\n", "Row 2, Col 3 (to 2,2)", ""},
    };
    for (const Case& c : cases) {
        // The case's settings follow length 4, so a length given there replaces it.
        setup(std::string("Widget B {\n class 'bar'\n expression 1\n length 4\n") + c.settings +
              "}\nLayout L {\n Layer 1 {\n  Row3.Col4 'B'\n }\n}\n");
        const auto logs = load();
        EXPECT_NE(logs.out.find(c.info), std::string::npos) << c.settings << logs.out;
        // The error text is compared whole, so an additional message fails the case too.
        EXPECT_EQ(logs.err, c.error) << c.settings;
        // Each round takes down the display, timers and configuration, so that the next setup()
        // starts afresh.
        gfx_quit();
        group_timer_release();
        cfg_release();
    }
}

TEST_F(BarWidget, FramedStyleAndBarColours) {
    // The value 1 is half of the 0 to 2 scale. The frame takes one pixel on every side of the 6 by
    // 8 cell, leaving 4 columns inside, of which 2 are filled.
    setup("Widget B {\n class 'bar'\n expression 1\n min 0\n max 2\n style 'H'\n"
          " foreground '000000ff'\n background 'ffffffff'\n barcolor0 'ff0000'\n barcolor1 'zz'\n}\n"
          "Layout L {\n Layer 1 {\n  Row1.Col1 'B'\n }\n}\n");
    const auto logs = load();
    EXPECT_EQ(logs.err, "widget 'B': ignoring illegal barcolor1 color 'zz'\n");
    tick(0);
    constexpr Rgba RED{255, 0, 0, 255};
    EXPECT_EQ(test::picture(1, 0, 0, 8, 6, {{FG, '#'}, {BG, '.'}, {RED, 'r'}}),
              "######\n"
              "#rr..#\n"
              "#rr..#\n"
              "#rr..#\n"
              "###..#\n"  // the second half falls back to the foreground
              "###..#\n"
              "###..#\n"
              "######\n");
}

TEST_F(BarWidget, UpdateHasAMinimumAndAMissingExpressionIsReported) {
    setup("Widget B {\n class 'bar'\n update 5\n}\nLayout L {\n Layer 1 {\n  Row1.Col1 'B'\n }\n}\n");
    const auto logs = load();
    EXPECT_NE(logs.err.find("Warning: widget Widget:B has no expression\n"), std::string::npos) << logs.err;
    // The text between this part of the message and the minimum is left unchecked.
    EXPECT_NE(logs.err.find("bad 'Widget:B.update' value '5' in "), std::string::npos) << logs.err;
    EXPECT_NE(logs.err.find(", minimum is 10\n"), std::string::npos) << logs.err;
    // The timer group's interval shows that the update of 5 was raised to 10.
    EXPECT_NE(logs.out.find("Creating new timer group (10 ms)"), std::string::npos) << logs.out;
}

}  // namespace
