// Graph widget: settings, end coordinates, the scale it reports, and histories of its own.
#include <gtest/gtest.h>

#include <string>

#include "widget_fixture.h"

namespace {

using wtest::capture;
using wtest::count;

constexpr Rgba FG{0, 0, 0, 255};
constexpr Rgba BG{255, 255, 255, 255};

class GraphWidget : public wtest::DrawnWidgetTest {
protected:
    // The bottom pixel row of a one-cell graph in cell row r: '#' drawn, '.' background.
    static std::string bottom_row(int r, int width) {
        std::string row = test::picture(1, r * 8 + 7, 0, 1, width, {{FG, '#'}, {BG, '.'}});
        row.pop_back();
        return row;
    }
};

TEST_F(GraphWidget, SettingsAndEndCoordinates) {
    struct Case {
        const char* settings;
        const char* info;  // the end coordinates as the registry reports them
        const char* error;
    };
    const Case cases[] = {
        {" length 4\n height 2\n style 'line'\n", "Row 2, Col 3 (to 3,6)", ""},
        {" length 4\n style 'Area'\n", "Row 2, Col 3 (to 2,6)", ""},
        {" length 4\n style 'bars'\n", "Row 2, Col 3 (to 2,6)",
         "widget G has unknown style 'bars'; known styles: 'area' or 'line'; using 'area'\n"},
        // Six cells from the fourth column of eight, two rows from the third of four.
        {" length 6\n", "(to 2,8)", "widget 'G' at Row3.Col4 runs past the display (4 rows of 8 columns): clipped\n"},
        {" height 3\n", "(to 4,3)", "widget 'G' at Row3.Col4 runs past the display (4 rows of 8 columns): clipped\n"},
        {" length 0\n", "Row 2, Col 3 (to 2,3)", "bad 'Widget:G.length' value '0' in "},
        {" height 0\n", "Row 2, Col 3 (to 2,3)", "bad 'Widget:G.height' value '0' in "},
        {" update 5\n", "Creating new timer group (10 ms)", "bad 'Widget:G.update' value '5' in "},
    };
    for (const Case& c : cases) {
        setup(std::string("Widget G {\n class 'graph'\n expression 1\n min 0\n max 2\n") + c.settings +
              "}\nLayout L {\n Layer 1 {\n  Row3.Col4 'G'\n }\n}\n");
        const auto logs = load();
        EXPECT_NE(logs.out.find(c.info), std::string::npos) << c.settings << logs.out;
        EXPECT_EQ(logs.err.substr(0, std::string(c.error).size()), c.error) << c.settings << logs.err;
        if (!*c.error) {
            EXPECT_EQ(logs.err, "") << c.settings;
        }
        gfx_quit();
        group_timer_release();
        cfg_release();
    }
}

TEST_F(GraphWidget, MissingExpressionIsReportedAndDrawsGaps) {
    setup("Widget G {\n class 'graph'\n foreground '000000ff'\n background 'ffffffff'\n}\n"
          "Layout L {\n Layer 1 {\n  Row1.Col1 'G'\n }\n}\n");
    const auto logs = load();
    EXPECT_EQ(logs.err, "Warning: widget Widget:G has no expression\n");
    tick(0);
    EXPECT_EQ(bottom_row(0, 6), "......");
}

// The scale is reported when it changes: the top follows the window's largest value.
TEST_F(GraphWidget, ReportsItsScale) {
    setup("Widget G {\n class 'graph'\n expression v\n min 10\n length 1\n}\n"
          "Layout L {\n Layer 1 {\n  Row1.Col1 'G'\n }\n}\n");
    expr_set_variable_number("v", 30);
    load();
    auto logs = capture([] { tick(0); });
    EXPECT_NE(logs.out.find("widget_graph: Graph 'G': new scale 10 - 30\n"), std::string::npos) << logs.out;
    logs = capture([] { tick(1000); });
    EXPECT_EQ(count(logs.out, "new scale"), 0) << logs.out;
    // The 30 leaves the 6-column window after six more updates of 5: the top falls to min + 1.
    expr_set_variable_number("v", 5);
    logs = capture([] {
        for (int i = 0; i < 6; ++i) tick(1000);
    });
    EXPECT_EQ(count(logs.out, "new scale"), 1) << logs.out;
    EXPECT_NE(logs.out.find("widget_graph: Graph 'G': new scale 10 - 11\n"), std::string::npos) << logs.out;
}

// Two graphs of one expression, and one graph placed twice: each keeps a history of its own.
TEST_F(GraphWidget, EveryGraphKeepsItsOwnHistory) {
    setup("Widget Fast {\n class 'graph'\n expression v\n min 0\n max 1\n update 500\n"
          " foreground '000000ff'\n background 'ffffffff'\n}\n"
          "Widget Slow {\n class 'graph'\n expression v\n min 0\n max 1\n update 1000\n"
          " foreground '000000ff'\n background 'ffffffff'\n}\n"
          "Layout L {\n Layer 1 {\n  Row1.Col1 'Fast'\n  Row2.Col1 'Slow'\n  Row3.Col1 'Fast'\n }\n}\n");
    expr_set_variable_number("v", 1);
    load();
    tick(0);  // both groups' first pass
    tick(500);
    tick(500);
    EXPECT_EQ(bottom_row(0, 6), "...###");
    EXPECT_EQ(bottom_row(1, 6), "....##");
    EXPECT_EQ(bottom_row(2, 6), "...###");
}

}  // namespace
