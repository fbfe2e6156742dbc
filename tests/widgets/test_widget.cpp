// Widget registry: classes, placement, parents, the widget table and the intersection test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cfg.h"
#include "expr/cfg_lookup.h"
#include "widget_fixture.h"
#include "widgets/widget.h"
#include "widgets/widget_classes.h"

namespace {

using wtest::capture;
using wtest::count;

// A drawable-like test class: its extent comes from the keys cols and rows of the widget's
// section (cols 0 or rows 0 give a single-column or single-row span); further instances of a
// name get no extent, as icons do.
std::vector<std::string> quit_order;

// Sets the end of the widget's span to its start plus its size, so x2 and y2 lie one past the last
// cell: a block at (4, 4) without size keys ends at (5, 5). A widget with a parent returns early
// and keeps the -1 ends it had before.
int block_init(Widget* widget) {
    const std::string section = "Widget:" + widget->name;
    if (widget->parent) return 0;
    int cols = 1, rows = 1;
    cfg_lookup_number(section.c_str(), "cols", 1, 0, -1, &cols);
    cfg_lookup_number(section.c_str(), "rows", 1, 0, -1, &rows);
    widget->x2 = widget->col + cols;
    widget->y2 = widget->row + rows;
    return 0;
}
// Records the name so that a test can check the order in which release_widgets quits the widgets.
int block_quit(Widget* widget) {
    quit_order.push_back(widget->name);
    return 0;
}
constexpr WidgetClass Block = {"block", WIDGET_TYPE_RC, block_init, nullptr, nullptr, block_quit};
// Without an init function nothing sets an extent, so these widgets are reported as ending at
// -1,-1.
constexpr WidgetClass Pixel = {"pixel", WIDGET_TYPE_XY, nullptr, nullptr, nullptr, block_quit};

class RegistryTest : public wtest::WidgetTest {
protected:
    // The classes have to be registered before a test adds its first widget, since add_widget
    // closes the class list. quit_order is global and would otherwise carry names over from the
    // previous test.
    void SetUp() override {
        WidgetTest::SetUp();
        quit_order.clear();
        ASSERT_EQ(register_widget(&Block), 0);
        ASSERT_EQ(register_widget(&Pixel), 0);
        ASSERT_EQ(register_timer_widget(), 0);
    }
};

// The first 'A' has no parent and gets an extent. The second finds it by name, becomes its child
// and so leaves block_init early. 'a' is a different name and starts as a root of its own, from
// (4, 4) to (5, 5).
TEST_F(RegistryTest, SecondInstanceNamesTheFirstAsParent) {
    config("Widget A {\n class 'Block'\n}\nWidget a {\n class 'BLOCK'\n}\n");
    const auto logs = capture([] {
        EXPECT_EQ(add_widget("A", WIDGET_TYPE_RC, 1, 0, 0), 0);
        EXPECT_EQ(add_widget("A", WIDGET_TYPE_RC, 1, 2, 3), 0);
        EXPECT_EQ(add_widget("a", WIDGET_TYPE_RC, 1, 4, 4), 0);
    });
    // Class names match in any case; the info line names the registered class.
    EXPECT_NE(logs.out.find(" widget 'A': Class 'block', Parent '<root>', Layer 1, Row 0, Col 0 (to 1,1)"),
              std::string::npos)
        << logs.out;
    EXPECT_NE(logs.out.find(" widget 'A': Class 'block', Parent 'A', Layer 1, Row 2, Col 3 (to -1,-1)"),
              std::string::npos)
        << logs.out;
    // Widget names are case-sensitive for the parent relation.
    EXPECT_NE(logs.out.find(" widget 'a': Class 'block', Parent '<root>', Layer 1, Row 4, Col 4 (to 5,5)"),
              std::string::npos)
        << logs.out;
}

// For this kind the same two arguments are reported as Y and X, in that order: 9 is the vertical
// position and 4 the horizontal one.
TEST_F(RegistryTest, PixelPlacedWidgetReportsYAndX) {
    config("Widget P {\n class 'pixel'\n}\n");
    const auto logs = capture([] { EXPECT_EQ(add_widget("P", WIDGET_TYPE_XY, 0, 9, 4), 0); });
    EXPECT_NE(logs.out.find(" widget 'P': Class 'pixel', Parent '<root>', Layer 0, Y 9, X 4 (to -1,-1)"),
              std::string::npos)
        << logs.out;
}

TEST_F(RegistryTest, ClassOfAnotherKindIsNotApplicable) {
    config("Widget B {\n class 'Block'\n}\nWidget P {\n class 'pixel'\n}\nWidget T {\n class 'timer'\n}\n");
    struct Case {
        const char* widget;
        int kind;
        const char* second_line;
    };
    // The second line of the message depends on the kind the class was registered with, not on the
    // one asked for. The timer class is placed neither by row and column nor by X and Y, so its
    // type is printed as a number.
    const Case cases[] = {
        {"B", WIDGET_TYPE_XY, "  Widgetclass Block is placed by Row/Column\n"},
        {"P", WIDGET_TYPE_RC, "  Widgetclass pixel is placed by X/Y\n"},
        {"T", WIDGET_TYPE_RC, "  Widgetclass timer has unknown type 4\n"},
    };
    for (const Case& c : cases) {
        const auto logs = capture([&] { EXPECT_EQ(add_widget(c.widget, c.kind, 0, 0, 0), -1); });
        // This message repeats the class name as the configuration spells it, 'Block', whereas the
        // info line of a placed widget uses the registered 'block'.
        const std::string class_text = c.widget[0] == 'B' ? "Block" : c.widget[0] == 'P' ? "pixel" : "timer";
        EXPECT_EQ(logs.err, "widget '" + std::string(c.widget) + "': class '" + class_text + "' not applicable\n" +
                                c.second_line);
    }
    // None of them entered the table: a later widget of the same name is a root.
    const auto logs = capture([] { EXPECT_EQ(add_widget("B", WIDGET_TYPE_RC, 0, 0, 0), 0); });
    EXPECT_NE(logs.out.find("Parent '<root>'"), std::string::npos);
}

TEST_F(RegistryTest, RefusesWidgetsWithoutOrWithUnknownClass) {
    config("Widget U {\n class 'gauge'\n}\nWidget E {\n class ''\n}\n");
    struct Case {
        const char* widget;
        const char* message;
    };
    const Case cases[] = {
        {"U", "widget 'U': class 'gauge' not supported\n"},
        {"E", "error: widget 'E' has no class!\n  its section 'Widget E' has no key class (such as class 'Text')\n"},
        {"Missing", "error: widget 'Missing' has no class!\n  there is no section 'Widget Missing { ... }' in PATH\n"},
    };
    for (const Case& c : cases) {
        const auto logs = capture([&] { EXPECT_EQ(add_widget(c.widget, WIDGET_TYPE_RC, 0, 0, 0), -1); });
        std::string message = c.message;
        // PATH in the expected text holds the place of the configuration file's path, which is
        // known only at run time. Messages without it are compared as they stand.
        const auto path = message.find("PATH");
        if (path != std::string::npos) message.replace(path, 4, cfg_file_path());
        EXPECT_EQ(logs.err, message);
    }
}

// SetUp registers only block, pixel and timer, so these two class names are unknown even though
// their widget kinds exist.
TEST_F(RegistryTest, KeypadAndGpoAreNotSupportedUnlessRegistered) {
    config("Widget K {\n class 'keypad'\n}\nWidget G {\n class 'gpo'\n}\n");
    const auto logs = capture([] {
        EXPECT_EQ(add_widget("K", WIDGET_TYPE_KEYPAD, 0, 0, 0), -1);
        EXPECT_EQ(add_widget("G", WIDGET_TYPE_GPO, 0, 0, 0), -1);
    });
    EXPECT_EQ(logs.err, "widget 'K': class 'keypad' not supported\nwidget 'G': class 'gpo' not supported\n");
}

TEST_F(RegistryTest, TableHoldsExactly256Widgets) {
    config("Widget W {\n class 'block'\n}\n");
    verbose_level = 0;  // 256 info lines are of no interest here
    // Each instance takes a table slot of its own although all share one name, so this loop fills
    // the table exactly. The next call must fail without adding anything.
    for (int i = 0; i < MAX_WIDGETS; i++) ASSERT_EQ(add_widget("W", WIDGET_TYPE_RC, 0, i, 0), 0) << i;
    const auto logs = capture([] { EXPECT_EQ(add_widget("W", WIDGET_TYPE_RC, 0, 0, 0), -1); });
    EXPECT_EQ(logs.err, "internal error: widget buffer full! Tried to allocate 256 widgets (max: 256)\n");
}

// Two widgets on the same layer intersect only if each starts before the other ends, both across
// and down. With One at columns 2 to 3 and Two at 3 to 4, the shared edge 3 does not count. Line
// has rows 0, so it ends on the row it starts on and cannot satisfy the test against Line2 on that
// same row.
TEST_F(RegistryTest, IntersectionWarningUsesTheStrictTest) {
    // One: a 1 x 1 block; Wide: 3 columns on a single row; Tall: 2 x 2.
    config("Widget One {\n class 'block'\n}\nWidget Two {\n class 'block'\n}\n"
           "Widget Line {\n class 'block'\n cols 3\n rows 0\n}\nWidget Line2 {\n class 'block'\n cols 3\n rows 0\n}\n"
           "Widget Tall {\n class 'block'\n cols 2\n rows 2\n}\nWidget T {\n class 'timer'\n}\n");
    // The kind is written as a plain number in the table below: 1 is the row and column kind that
    // Block needs, and 4 is the timer kind.
    struct Place {
        const char* name;
        int kind, layer, row, col;
    };
    struct Case {
        const char* what;
        std::vector<Place> places;
        int warnings;
    };
    const std::vector<Case> cases = {
        {"same cell", {{"One", 1, 0, 2, 2}, {"Two", 1, 0, 2, 2}}, 1},
        {"neighbouring cells only touch", {{"One", 1, 0, 2, 2}, {"Two", 1, 0, 2, 3}}, 0},
        {"cell below only touches", {{"One", 1, 0, 2, 2}, {"Two", 1, 0, 3, 2}}, 0},
        {"same cell on another layer", {{"One", 1, 0, 2, 2}, {"Two", 1, 1, 2, 2}}, 0},
        {"second instance has no extent", {{"One", 1, 0, 2, 2}, {"One", 1, 0, 2, 2}}, 0},
        {"single-row spans never overlap", {{"Line", 1, 0, 0, 0}, {"Line2", 1, 0, 0, 1}}, 0},
        {"overlapping squares", {{"Tall", 1, 2, 0, 0}, {"One", 1, 2, 1, 1}}, 1},
        {"timer has no extent", {{"One", 1, 0, 0, 0}, {"T", 4, 0, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        const auto logs = capture([&] {
            for (const Place& p : c.places) EXPECT_EQ(add_widget(p.name, p.kind, p.layer, p.row, p.col), 0);
        });
        EXPECT_EQ(count(logs.out, "WARNING widget"), c.warnings) << c.what << "\n" << logs.out;
        // Every case needs an empty table: a widget left over could cause extra warnings, or
        // become the parent of a later one of the same name, which would then get no extent.
        // Releasing drops the classes too, so they are registered again.
        release_widgets();
        group_timer_release();
        ASSERT_EQ(register_widget(&Block), 0);
        ASSERT_EQ(register_widget(&Pixel), 0);
        ASSERT_EQ(register_timer_widget(), 0);
    }
    // The warning names the widget placed earlier first, each with its starting position. Tall
    // covers 0 to 2 in both directions, so One at (1, 1) lies inside it.
    const auto logs = capture([] {
        add_widget("Tall", WIDGET_TYPE_RC, 2, 0, 0);
        add_widget("One", WIDGET_TYPE_RC, 2, 1, 1);
    });
    EXPECT_NE(logs.out.find("WARNING widget Tall(0,0) intersects with One(1,1) on layer 2\n"), std::string::npos)
        << logs.out;
}

TEST_F(RegistryTest, RegistrationRules) {
    // Differs from the registered 'block' only in case, which is enough to count as a duplicate.
    constexpr WidgetClass Shouting = {"BLOCK", WIDGET_TYPE_RC, nullptr, nullptr, nullptr, block_quit};
    auto logs = capture([&] { EXPECT_EQ(register_widget(&Shouting), -1); });
    EXPECT_EQ(logs.err, "internal error: widget 'BLOCK' already exists!\n");

    config("Widget W {\n class 'block'\n}\n");
    // Even a refused add_widget closes the class list.
    EXPECT_EQ(add_widget("Nothing", WIDGET_TYPE_RC, 0, 0, 0), -1);
    constexpr WidgetClass Late = {"late", WIDGET_TYPE_RC, nullptr, nullptr, nullptr, block_quit};
    logs = capture([&] { EXPECT_EQ(register_widget(&Late), -1); });
    EXPECT_EQ(logs.err, "internal error: register_widget(late) after add_widget()\n");
}

// Quit runs once for each widget in the order of the add_widget calls, not by name or by parent:
// the second B is a child of the first, yet comes after A.
TEST_F(RegistryTest, ReleaseQuitsInCreationOrderAndEmptiesTheRegistry) {
    config("Widget A {\n class 'block'\n}\nWidget B {\n class 'pixel'\n}\n");
    ASSERT_EQ(add_widget("B", WIDGET_TYPE_XY, 0, 0, 0), 0);
    ASSERT_EQ(add_widget("A", WIDGET_TYPE_RC, 0, 0, 0), 0);
    ASSERT_EQ(add_widget("B", WIDGET_TYPE_XY, 0, 5, 5), 0);
    release_widgets();
    EXPECT_EQ(quit_order, (std::vector<std::string>{"B", "A", "B"}));

    // Empty again: the classes are gone, and may be registered anew.
    const auto logs = capture([] { EXPECT_EQ(add_widget("A", WIDGET_TYPE_RC, 0, 0, 0), -1); });
    EXPECT_EQ(logs.err, "widget 'A': class 'block' not supported\n");
    // The refused add_widget above has closed the class list again, so it takes another release
    // before register_widget can succeed.
    release_widgets();
    EXPECT_EQ(register_widget(&Block), 0);
    EXPECT_EQ(add_widget("A", WIDGET_TYPE_RC, 0, 0, 0), 0);
}

// widget_color returns 1 and stores the colour when the key holds a valid one. Otherwise it
// returns 0 and clears the colour to all zeros, so a caller cannot rely on a default it put there
// beforehand.
TEST_F(RegistryTest, WidgetColors) {
    config("Widget W {\n class 'block'\n foreground 'ff000080'\n background 'nothex'\n barcolor0 ''\n}\n");
    Rgba color{1, 2, 3, 4};
    EXPECT_EQ(widget_color("Widget:W", "W", "foreground", &color), 1);
    // The digits are read as red, green, blue and alpha, two each: ff, 00, 00 and 80 give 255, 0,
    // 0 and 128.
    EXPECT_EQ(color, (Rgba{255, 0, 0, 128}));

    // Nonzero values are put back before each call, so that the zeros checked afterwards can only
    // come from the call itself.
    color = Rgba{1, 2, 3, 4};
    auto logs = capture([&] { EXPECT_EQ(widget_color("Widget:W", "W", "background", &color), 0); });
    EXPECT_EQ(logs.err, "widget 'W': ignoring illegal background color 'nothex'\n");
    EXPECT_EQ(color, (Rgba{0, 0, 0, 0}));

    // Neither key yields a colour, and unlike the malformed text above this passes without any
    // message. The section has no barcolor1 at all, which is an ordinary case for an optional key.
    for (const char* key : {"barcolor0", "barcolor1"}) {
        color = Rgba{1, 2, 3, 4};
        logs = capture([&] { EXPECT_EQ(widget_color("Widget:W", "W", key, &color), 0); });
        EXPECT_EQ(logs.all(), "") << key;
        EXPECT_EQ(color, (Rgba{0, 0, 0, 0})) << key;
    }
}

}  // namespace
