// Timer, keypad and GPO widgets: properties, re-arming and key codes.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "expr/value.h"
#include "widget_fixture.h"
#include "widgets/layout.h"
#include "widgets/widget.h"
#include "widgets/widget_classes.h"

namespace {

using wtest::capture;

double variable(const char* name) {
    ExprVariable* v = expr_find_variable(name);
    return v && v->value ? expr_to_number(v->value) : 0;
}

class ActionWidgetTest : public wtest::WidgetTest {
protected:
    void TearDown() override {
        WidgetTest::TearDown();
        expr_free_variables();
    }
};

TEST_F(ActionWidgetTest, TimerRunsDuringLayoutLoadAndAtItsInterval) {
    ASSERT_EQ(register_timer_widget(), 0);
    config("Widget Count {\n class 'timer'\n expression n = n + 1\n update 200\n}\n"
           "Layout L {\n timer1 'Count'\n}\n");
    ASSERT_EQ(layout_load("L"), 0);
    EXPECT_EQ(variable("n"), 1);  // before any timer pass
    wtest::run_for(2000, 10);
    // Ten intervals of 200 ms; the very first pass may run it once more.
    EXPECT_GE(variable("n"), 10);
    EXPECT_LE(variable("n"), 12);
}

TEST_F(ActionWidgetTest, TimerUpdateHasAFloorOf10ms) {
    ASSERT_EQ(register_timer_widget(), 0);
    config("Widget Fast {\n class 'timer'\n expression n = n + 1\n update 0\n}\nLayout L {\n timer1 'Fast'\n}\n");
    ASSERT_EQ(layout_load("L"), 0);
    wtest::run_for(100, 1);
    EXPECT_GE(variable("n"), 10);
    EXPECT_LE(variable("n"), 12);
}

TEST_F(ActionWidgetTest, InactiveTimerKeepsReArming) {
    ASSERT_EQ(register_timer_widget(), 0);
    // active counts its own evaluations and stays 0, so the expression never runs.
    config("Widget Idle {\n class 'timer'\n expression n = n + 1\n update 2000\n active a = a + 1; 0\n}\n"
           "Layout L {\n timer1 'Idle'\n}\n");
    ASSERT_EQ(layout_load("L"), 0);
    wtest::run_for(10000, 100);
    EXPECT_EQ(variable("n"), 0);
    EXPECT_GE(variable("a"), 6);
    EXPECT_LE(variable("a"), 7);
}

TEST_F(ActionWidgetTest, TimerPlacedTwiceKeepsTwoStates) {
    ASSERT_EQ(register_timer_widget(), 0);
    config("Widget Count {\n class 'timer'\n expression n = n + 1\n update 1000\n}\n"
           "Layout L {\n timer1 'Count'\n timer2 'Count'\n}\n");
    ASSERT_EQ(layout_load("L"), 0);
    EXPECT_EQ(variable("n"), 2);
}

TEST_F(ActionWidgetTest, KeypadKeyCodes) {
    ASSERT_EQ(register_widget(&Widget_Keypad), 0);
    struct Case {
        const char* settings;
        int code;
    };
    const Case cases[] = {
        {" state 'Released'\n position 'LEFT'\n", 132},
        {" state 'pressed'\n position 'sideways'\n", 80},
        {"", 80},
        {" position 'up'\n", 65},
        {" position 'Down'\n", 66},
        {" state 'released'\n position 'right'\n", 136},
        {" position 'cancel'\n", 96},
    };
    for (const Case& c : cases) {
        config(std::string("Widget K {\n class 'keypad'\n expression 7.9\n") + c.settings + "}\n");
        ASSERT_EQ(add_widget("K", WIDGET_TYPE_KEYPAD, 0, 0, 0), 0);
        int key = c.code;
        Widget* found = find_widget(WIDGET_TYPE_KEYPAD, &key);
        ASSERT_NE(found, nullptr) << c.settings;
        EXPECT_EQ(found->wclass->draw(found), 7);  // the action: the value truncated
        key = c.code + 1;
        EXPECT_EQ(find_widget(WIDGET_TYPE_KEYPAD, &key), nullptr) << c.settings;
        release_widgets();
        cfg_release();
        ASSERT_EQ(register_widget(&Widget_Keypad), 0);
    }
}

TEST_F(ActionWidgetTest, GpoWithoutExpressionWarnsAndDrivesItsOutput) {
    static int drawn;
    drawn = 0;
    WidgetClass gpo = Widget_GPO;
    gpo.draw = [](Widget*) {
        drawn++;
        return 0;
    };
    ASSERT_EQ(register_widget(&gpo), 0);
    config("Widget G {\n class 'gpo'\n update 0\n}\nWidget H {\n class 'gpo'\n expression 1\n update 500\n}\n"
           "Layout L {\n gpo1 'G'\n gpo2 'H'\n}\n");
    const auto logs = capture([] { layout_load("L"); });
    EXPECT_EQ(logs.err, "Warning: widget Widget:G has no expression\n");
    EXPECT_EQ(drawn, 2);  // each once at init
    wtest::run_for(2000, 50);
    // G refreshed once only (update 0); H every 500 ms.
    EXPECT_GE(drawn, 2 + 4);
    EXPECT_LE(drawn, 2 + 5);
}

// Property numbers beyond the int range (a big literal, a division by zero) saturate instead of
// wrapping: a huge `active` still means active, a huge interval means "not soon", not "now".
TEST_F(ActionWidgetTest, NumbersBeyondTheIntRangeSaturate) {
    static int drawn;
    drawn = 0;
    WidgetClass gpo = Widget_GPO;
    gpo.draw = [](Widget*) {
        drawn++;
        return 0;
    };
    ASSERT_EQ(register_timer_widget(), 0);
    ASSERT_EQ(register_widget(&gpo), 0);
    ASSERT_EQ(register_widget(&Widget_Keypad), 0);
    config("Widget T {\n class 'timer'\n expression n = n + 1\n update 3000000000\n active 3000000000\n}\n"
           "Widget G {\n class 'gpo'\n expression 1\n update 3000000000\n}\n"
           "Widget K {\n class 'keypad'\n expression 3000000000\n}\n"
           "Widget M {\n class 'keypad'\n expression -3000000000\n position 'up'\n}\n"
           "Layout L {\n gpo1 'G'\n keypad1 'K'\n keypad2 'M'\n timer1 'T'\n}\n");
    capture([] { layout_load("L"); });
    EXPECT_EQ(variable("n"), 1);
    EXPECT_EQ(drawn, 1);
    // A new timer group's first pass is due at once; after it nothing runs for ~24 days.
    wtest::run_for(2000, 50);
    EXPECT_LE(variable("n"), 2);
    EXPECT_LE(drawn, 2);

    int key = 64 + 16;
    Widget* k = find_widget(WIDGET_TYPE_KEYPAD, &key);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->wclass->draw(k), INT_MAX);
    key = 64 + 1;
    Widget* m = find_widget(WIDGET_TYPE_KEYPAD, &key);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->wclass->draw(m), INT_MIN);
}

}  // namespace
