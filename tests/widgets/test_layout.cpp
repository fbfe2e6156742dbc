// Layout loader: key forms, old-key migration, layer check and creation order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widget_fixture.h"
#include "widgets/layout.h"
#include "widgets/widget.h"

namespace {

using wtest::capture;
using wtest::count;

// Every placement the loader asked for, in order.
struct Placed {
    std::string name;
    int kind, layer, row, col;
    bool operator==(const Placed&) const = default;
};
std::vector<Placed> placed;

int record_init(Widget* widget) {
    placed.push_back({widget->name, widget->wclass->type, widget->layer, widget->row, widget->col});
    return 0;
}
int record_quit(Widget*) { return 0; }
constexpr WidgetClass Cell = {"cell", WIDGET_TYPE_RC, record_init, nullptr, nullptr, record_quit};
constexpr WidgetClass Dot = {"dot", WIDGET_TYPE_XY, record_init, nullptr, nullptr, record_quit};
constexpr WidgetClass Tick = {"tick", WIDGET_TYPE_TIMER, record_init, nullptr, nullptr, record_quit};
constexpr WidgetClass Out = {"out", WIDGET_TYPE_GPO, record_init, nullptr, nullptr, record_quit};
constexpr WidgetClass Key = {"key", WIDGET_TYPE_KEYPAD, record_init, nullptr, nullptr, record_quit};

const char* const widgets_conf =
    "Widget C {\n class 'cell'\n}\nWidget D {\n class 'dot'\n}\nWidget T {\n class 'tick'\n}\n"
    "Widget O {\n class 'out'\n}\nWidget K {\n class 'key'\n}\n";

class LayoutTest : public wtest::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        placed.clear();
        for (const WidgetClass* c : {&Cell, &Dot, &Tick, &Out, &Key}) ASSERT_EQ(register_widget(c), 0);
    }
    wtest::Logs load(const std::string& layout) {
        config(std::string(widgets_conf) + "Layout L {\n" + layout + "}\n");
        return capture([] { EXPECT_EQ(layout_load("L"), 0); });
    }
};

TEST_F(LayoutTest, EveryKeyFormInListOrder) {
    const auto logs = load(
        " Timer3 'T'\n"
        " Layer 0 {\n  X10.Y1 'D'\n }\n"
        " Layer 2 {\n  Row10.Col1 'C'\n  Row2.Col7 'C'\n }\n"
        " gpo2 'O'\n"
        " keypad1 'K'\n");
    EXPECT_NE(logs.out.find("initializing layout 'L'"), std::string::npos);
    // The store keeps keys sorted case-insensitively, so the placements come in that order:
    // gpo, keypad, the layered keys as text (row10 before row2), then timer.
    const std::vector<Placed> expected = {
        {"O", WIDGET_TYPE_GPO, 0, 1, 0},
        {"K", WIDGET_TYPE_KEYPAD, 0, 0, 0},
        // The number after x is the vertical offset: row 9, col 0.
        {"D", WIDGET_TYPE_XY, 0, 9, 0},
        {"C", WIDGET_TYPE_RC, 2, 9, 0},
        {"C", WIDGET_TYPE_RC, 2, 1, 6},
        {"T", WIDGET_TYPE_TIMER, 0, 2, 0},
    };
    EXPECT_EQ(placed, expected);
}

TEST_F(LayoutTest, LayerOutOfBoundsIsSkipped) {
    const auto logs = load(" Layer 3 {\n  Row1.Col1 'C'\n }\n Layer 5 {\n  X1.Y1 'D'\n }\n Layer 1 {\n  Row1.Col1 'C'\n }\n");
    EXPECT_EQ(count(logs.err, "Layout:L: layer 3 out of bounds (0..2)\n"), 1) << logs.err;
    EXPECT_EQ(count(logs.err, "Layout:L: layer 5 out of bounds (0..2)\n"), 1) << logs.err;
    EXPECT_EQ(placed, (std::vector<Placed>{{"C", WIDGET_TYPE_RC, 1, 0, 0}}));
}

TEST_F(LayoutTest, OldKeysMoveToLayerOne) {
    const auto logs = load(" Row1.Col1 'C'\n Row2.Col1 'C'\n");
    EXPECT_NE(logs.out.find("layout: Layout:L: migrating 'row1.col1' to 'Layer:1.row1.col1'"), std::string::npos)
        << logs.out;
    EXPECT_NE(logs.out.find("layout: Layout:L: migrating 'row2.col1' to 'Layer:1.row2.col1'"), std::string::npos);
    EXPECT_EQ(placed, (std::vector<Placed>{{"C", WIDGET_TYPE_RC, 1, 0, 0}, {"C", WIDGET_TYPE_RC, 1, 1, 0}}));
    // The store itself now holds the new key.
    EXPECT_EQ(cfg_list_keys("Layout:L"), "Layer:1.row1.col1|Layer:1.row2.col1");
}

TEST_F(LayoutTest, OldKeyNextToItsNewFormIsReportedAndIgnored) {
    const auto logs = load(" Row1.Col1 'D'\n Layer 1 {\n  Row1.Col1 'C'\n }\n");
    EXPECT_NE(logs.err.find("WARNING: Layout:L: both keys 'row1.col1' and 'Layer:1.row1.col1' may not exist!"),
              std::string::npos)
        << logs.err;
    EXPECT_EQ(placed, (std::vector<Placed>{{"C", WIDGET_TYPE_RC, 1, 0, 0}}));
}

TEST_F(LayoutTest, KeysOfNoFormAndEmptyValuesAreIgnoredSilently) {
    const auto logs = load(
        " Row1.Col1x 'C'\n timer1a 'T'\n gpo 'O'\n keypad 'K'\n Timer2 ''\n"
        " Layer 1 {\n  Row1.Col1.x 'C'\n  X1.Y1y 'D'\n  Row3.Col3 ''\n }\n Something 'C'\n");
    EXPECT_TRUE(placed.empty());
    EXPECT_EQ(logs.err, "");
}

// Placements far beyond any framebuffer: their pixel positions do not fit an int. They are
// clipped like any off-screen widget; what does lie on the display is still drawn.
class FarPlacement : public wtest::DrawnWidgetTest {};

TEST_F(FarPlacement, PixelPositionsBeyondTheIntRangeAreClipped) {
    setup(
        "Widget T {\n class 'text'\n expression 'far'\n width 4\n}\n"
        "Widget V {\n class 'bar'\n expression 1\n min 0\n max 1\n direction 'S'\n length 300000000\n"
        " foreground '000000ff'\n}\n"
        "Widget I {\n class 'icon'\n speed 0\n Bitmap {\n  Row1 '******'\n }\n}\n"
        "Layout L {\n Layer 1 {\n  Row300000000.Col1 'T'\n  Row1.Col400000000 'T'\n  Row-300000000.Col1 'I'\n"
        "  Row2.Col1 'V'\n  Row1.Col2147483647 'I'\n }\n timer2147483648 'T'\n}\n",
        32, 48);
    blits().clear();
    const auto logs = load();
    capture([] { tick(0); });
    // Only the bar reaches the display: from pixel row 8 down to its bottom edge.
    EXPECT_EQ(layout_rows, 32);
    EXPECT_EQ(layout_cols, 48);
    for (const test::BlitCall& b : blits()) EXPECT_EQ(b, (test::BlitCall{8, 0, 24, 6}));
    EXPECT_FALSE(blits().empty());
    for (int r = 0; r < 32; r++)
        for (int c = 0; c < 48; c++) {
            const bool bar = r >= 8 && c < 6;
            ASSERT_EQ(px(1, r, c).A, bar ? 255 : 0) << r << "," << c;
        }
    // The timer key's number has no predecessor in int; the text class refuses the kind.
    EXPECT_NE(logs.err.find("widget 'T': class 'text' not applicable"), std::string::npos) << logs.err;
}

}  // namespace
