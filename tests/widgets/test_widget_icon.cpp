// Icon widget: bitmap packing, frames, animation order, visibility and shared instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget_fixture.h"

namespace {

using wtest::capture;

constexpr Rgba FG{0, 0, 0, 255};
constexpr Rgba BG{255, 255, 255, 255};

class IconWidget : public wtest::DrawnWidgetTest {
protected:
    // The cell (row, col) of layer 0 as text, '*' foreground and '.' background.
    static std::string cell(int row, int col) { return test::picture(0, row * 8, col * 6, 8, 6, {{FG, '*'}, {BG, '.'}}); }
    // The top pixel row of the cell.
    static std::string top(int row, int col) { return cell(row, col).substr(0, 6); }
    // The top rows shown in cell (0, 0) over total_ms, one entry per change, starting with
    // what the layout load drew.
    static std::vector<std::string> changes(long total_ms) {
        std::vector<std::string> shown = {top(0, 0)};
        for (long t = 0; t < total_ms; t += 10) {
            tick(10);
            if (top(0, 0) != shown.back()) shown.push_back(top(0, 0));
        }
        return shown;
    }
    static std::string conf(const std::string& settings, const std::string& layout = "  Row1.Col1 'I'\n") {
        return "Widget I {\n class 'icon'\n foreground '000000ff'\n background 'ffffffff'\n" + settings +
               "}\nLayout L {\n Layer 0 {\n" + layout + " }\n}\n";
    }
};

TEST_F(IconWidget, RowsArePackedFromTheRight) {
    struct Case {
        const char* row1;
        const char* top;
    };
    const Case cases[] = {
        {".****.", ".****."},     // bits 4 to 1: pixels 1 to 4 from the left
        {"**", "....**"},         // fewer characters leave the left columns clear
        {"*.........*", ".....*"},  // more push the first ones out
        {"x*x*x*", ".*.*.*"},     // anything but '*' clears
    };
    for (const Case& c : cases) {
        setup(conf(std::string(" speed 0\n Bitmap {\n  Row1 '") + c.row1 + "'\n  Row8 '******'\n }\n"));
        load();
        EXPECT_EQ(top(0, 0), c.top) << c.row1;
        EXPECT_EQ(cell(0, 0).substr(7 * 7, 6), "******") << c.row1;  // the last row comes from Row8
        EXPECT_EQ(cell(0, 0).substr(1 * 7, 6), "......") << c.row1;
        gfx_quit();
        group_timer_release();
        cfg_release();
    }
}

TEST_F(IconWidget, AnimationStartsWithTheSecondFrame) {
    setup(conf(" Bitmap {\n  Row1 '*.....|.....*'\n }\n"));
    load();
    // The update at init advances from frame 0; then the frames take turns.
    EXPECT_EQ(changes(450), (std::vector<std::string>{".....*", "*.....", ".....*", "*.....", ".....*", "*....."}));
}

TEST_F(IconWidget, FrameSelection) {
    struct Case {
        const char* frame;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"0", {"*....."}},
        {"2", {"..**.."}},
        {"5", {".....*", "..**..", "*.....", ".....*"}},  // outside the frames: animates
        {"-1", {".....*", "..**..", "*.....", ".....*"}},
    };
    for (const Case& c : cases) {
        // A trailing '|' adds no frame: three frames here.
        setup(conf(std::string(" frame ") + c.frame + "\n Bitmap {\n  Row1 '*.....|.....*|..**..|'\n }\n"));
        load();
        const std::vector<std::string> shown = changes(250);
        EXPECT_EQ(shown, c.shown) << "frame " << c.frame;
        gfx_quit();
        group_timer_release();
        timer_release();
        cfg_release();
    }
}

TEST_F(IconWidget, HiddenIconPaintsTheDefaultBackground) {
    setup(conf(" visible 0\n speed 0\n Bitmap {\n  Row1 '******'\n }\n"));
    load();
    const Rgba hidden = gfx_default_background();
    ASSERT_NE(hidden, BG);
    std::string expected;
    for (int y = 0; y < 8; y++) expected += "------\n";
    EXPECT_EQ(test::picture(0, 0, 0, 8, 6, {{hidden, '-'}}), expected);
}

TEST_F(IconWidget, SpeedZeroDrawsOnce) {
    setup(conf(" speed 0\n Bitmap {\n  Row1 '*.....|.....*'\n }\n"));
    load();
    EXPECT_EQ(blits().size(), 1u);
    wtest::run_for(1000, 10);
    EXPECT_EQ(blits().size(), 1u);
    EXPECT_EQ(top(0, 0), ".....*");
}

TEST_F(IconWidget, IconPlacedTwiceSharesOneAnimation) {
    setup(conf(" Bitmap {\n  Row1 '*.....|.....*'\n }\n", "  Row1.Col1 'I'\n  Row2.Col3 'I'\n"));
    const auto logs = load();
    EXPECT_NE(logs.out.find("Parent '<root>', Layer 0, Row 0, Col 0 (to 1,1)"), std::string::npos) << logs.out;
    EXPECT_NE(logs.out.find("Parent 'I', Layer 0, Row 1, Col 2 (to -1,-1)"), std::string::npos) << logs.out;
    EXPECT_EQ(top(0, 0), ".....*");
    EXPECT_EQ(top(1, 2), ".....*");
    // Both instances join the 100 ms group and each redraws on its own slot, showing what the
    // first one selected last. If the second one advanced the shared animation too, the two
    // frames would seem never to change.
    std::vector<std::string> first = {top(0, 0)}, second = {top(1, 2)};
    for (int t = 0; t < 450; t += 10) {
        tick(10);
        if (top(0, 0) != first.back()) first.push_back(top(0, 0));
        if (top(1, 2) != second.back()) second.push_back(top(1, 2));
        // Whatever order the two places' slots run in, both show the same frame after every step.
        EXPECT_EQ(top(1, 2), top(0, 0)) << "at " << t + 10 << " ms";
    }
    EXPECT_EQ(first, (std::vector<std::string>{".....*", "*.....", ".....*", "*.....", ".....*", "*....."}));
    EXPECT_GE(second.size(), 2u);
    for (const std::string& shown : second) EXPECT_TRUE(shown == ".....*" || shown == "*.....") << shown;
}

TEST_F(IconWidget, IconWithoutBitmapIsNotDrawn) {
    setup(conf(" speed 0\n"));
    load();
    EXPECT_TRUE(blits().empty());
}

}  // namespace
