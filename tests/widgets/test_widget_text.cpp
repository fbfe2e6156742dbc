#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sched/event.h"
#include "widget_fixture.h"
#include "widgets/widget_classes.h"
#include "widgets/widget_text.h"

namespace {

TEST(TextFormatNumber, PrecisionShrinksToTheField) {
    struct Case {
        double number;
        int precision, avail;
        const char* expected;
    };
    const Case cases[] = {
        {1.5, 2, 3, "1.5"},         // one decimal dropped
        {12.3, 2, 3, "12"},         // both decimals and the point dropped
        {1000, 2, 3, "***"},        // does not fit at all
        {1.5, 2, 10, "1.50"},       // room enough: all decimals
        {3.14159, 0, 1, "3"},
        {123, 0, 2, "**"},
        {-1.25, 2, 4, "-1.2"},      // printf rounding of the shorter form
        {0.5, 1, 0, ""},            // no room: zero asterisks
        {99.99, 1, 3, "100"},       // rounding to no decimals makes it fit exactly
        {99.99, 3, 5, "99.99"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_format_number(c.number, c.precision, c.avail), c.expected)
            << c.number << " prec " << c.precision << " avail " << c.avail;
}

// Numbers that fit are printed without printf where that is exact; whichever way, the text is
// the one printf gives, digit for digit: ties round to even, negatives keep their sign at zero.
TEST(TextFormatNumber, DigitsAreThoseOfPrintf) {
    std::vector<double> numbers = {0.0, -0.0, 0.05, 0.15, 0.25, 0.35, 0.125, 0.375, 2.5, 3.5, -2.5, 1.005, 2.675,
                                   -0.04, -0.0004, 9.995, 99.95, 999.9995, 1e-300, 5e-324, -5e-324,
                                   4503599627370495.5, 4503599627370496.0, 9007199254740991.0, 9007199254740992.0,
                                   1e17, -1e300, 123456789.0125, std::nan(""), HUGE_VAL, -HUGE_VAL};
    // Exact ties at every number of decimals, and values all over the range.
    for (int k = -2000; k <= 2000; ++k) numbers.push_back(k / 16.0 + k / 2048.0);
    std::uint64_t seed = 88172645463325252ull;
    for (int i = 0; i < 50000; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        const double unit = static_cast<double>(seed >> 11) / 9007199254740992.0;
        const int exponent = static_cast<int>(seed % 80) - 30;
        numbers.push_back((seed & 1 ? -1 : 1) * unit * std::pow(2.0, exponent));
        numbers.push_back(std::round(unit * 1e6) / 1000.0 + 0.0005);  // near the tie of the third decimal
    }
    char expected[512];
    for (const double number : numbers) {
        for (int precision = 0; precision <= 5; ++precision) {
            std::snprintf(expected, sizeof expected, "%.*f", precision, number);
            ASSERT_EQ(text_format_number(number, precision, 400), expected) << number << " prec " << precision;
        }
    }
}

TEST(TextLayout, Alignments) {
    struct Case {
        int align;
        int width;
        const char *pre, *val, *post;
        const char* expected;
    };
    const Case cases[] = {
        {TEXT_ALIGN_RIGHT, 10, "T:", "21", "C", "T:     21C"},
        {TEXT_ALIGN_LEFT, 10, "T:", "21", "C", "T:21     C"},
        {TEXT_ALIGN_CENTER, 10, "T:", "21", "C", "T:  21   C"},
        {TEXT_ALIGN_CENTER, 10, "", "abc", "", "   abc    "},
        {TEXT_ALIGN_CENTER, 4, "", "abcdef", "", "abcd"},     // too long: left, cut
        {TEXT_ALIGN_RIGHT, 4, "", "abcdef", "", "abcd"},
        {TEXT_ALIGN_LEFT, 5, "", "abcdef", "!", "abcde"},     // the value cuts the postfix
        {TEXT_ALIGN_LEFT, 3, "prefix", "v", "", "pre"},       // prefix wider than the field
        {TEXT_ALIGN_AUTOMATIC, 6, "", "ab", "", "ab    "},   // fits: left
        {TEXT_ALIGN_PINGPONG_LEFT, 6, "", "ab", "", "ab    "},
        {TEXT_ALIGN_PINGPONG_CENTER, 6, "", "ab", "", "  ab  "},
        {TEXT_ALIGN_PINGPONG_RIGHT, 6, "", "ab", "", "    ab"},
        {TEXT_ALIGN_LEFT, 0, "a", "b", "c", ""},
    };
    for (const auto& c : cases) {
        TextScroll scroll;
        const int avail = text_avail(c.width, c.pre, c.post);
        const int d = text_offset(c.align, avail, static_cast<int>(std::string(c.val).size()), &scroll);
        EXPECT_EQ(text_layout(c.width, c.pre, c.val, c.post, d), c.expected) << "align " << c.align << " " << c.val;
    }
}

std::vector<int> steps(int align, int avail, int length, int n, TextScroll scroll = {}) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(text_offset(align, avail, length, &scroll));
    return out;
}

TEST(TextOffset, MarqueeCycles) {
    EXPECT_EQ(steps(TEXT_ALIGN_MARQUEE, 5, 3, 10), (std::vector<int>{5, 4, 3, 2, 1, 0, -1, -2, 5, 4}));
    // automatic scrolls like the marquee only while the value is too long
    EXPECT_EQ(steps(TEXT_ALIGN_AUTOMATIC, 2, 3, 6), (std::vector<int>{2, 1, 0, -1, -2, 2}));
    EXPECT_EQ(steps(TEXT_ALIGN_AUTOMATIC, 5, 3, 4), (std::vector<int>{0, 0, 0, 0}));
}

TEST(TextOffset, PingpongRestsAtBothEnds) {
    // the state update() leaves after a change
    const TextScroll changed{0, 0, 2};
    EXPECT_EQ(steps(TEXT_ALIGN_PINGPONG_LEFT, 5, 8, 26, changed),
              (std::vector<int>{0, 0, 0, 0, -1, -2, -3, -3, -3, -3, -3, -2, -1, 0, 0, 0, 0, 0, -1, -2, -3, -3, -3, -3,
                                -3, -2}));
    // every pingpong alignment scrolls the same way when the value is too long
    EXPECT_EQ(steps(TEXT_ALIGN_PINGPONG_CENTER, 5, 8, 26, changed), steps(TEXT_ALIGN_PINGPONG_LEFT, 5, 8, 26, changed));
    EXPECT_EQ(steps(TEXT_ALIGN_PINGPONG_RIGHT, 2, 3, 12, changed),
              (std::vector<int>{0, 0, 0, 0, -1, -1, -1, -1, -1, 0, 0, 0}));
}

TEST(TextLayout, NegativeOffsetCutsTheStartOfTheValue) {
    EXPECT_EQ(text_layout(8, "<", "abcdefgh", ">", -3), "<defgh >");
    EXPECT_EQ(text_layout(5, "", "abc", "", -5), "     ");  // scrolled out completely
    EXPECT_EQ(text_layout(5, "", "abc", "", 7), "     ");   // not yet scrolled in
    EXPECT_EQ(text_layout(5, "", "abc", "", 3), "   ab");
}

// The class itself, on the hand-moved clock, drawing into a list of display buffers.
class TextWidgetTest : public wtest::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        if (!wtest::expressions_ready() || !wtest::properties_ready() || !wtest::timers_ready())
            GTEST_SKIP() << "expressions, properties or timers not available";
        drawn().clear();
        text_class_ = Widget_Text;
        text_class_.draw = record;
    }
    void TearDown() override {
        stop();
        WidgetTest::TearDown();
    }
    // The timers point at the widget: gone before it goes.
    void stop() {
        group_timer_release();
        timer_release();
        // Named events outlive the test; a handler left behind would reach a freed widget.
        while (named_event_unregister("ping", text_update, &widget_) == 0) {
        }
        if (started_) Widget_Text.quit(&widget_);
        started_ = false;
        widget_ = Widget{};
        cfg_release();
    }
    // Configures widget W with the settings and runs the class's init on it.
    wtest::Logs start(const std::string& settings) {
        config("Widget W {\n class 'text'\n" + settings + "}\n");
        widget_.name = "W";
        widget_.wclass = &text_class_;
        widget_.row = 2;
        widget_.col = 3;
        started_ = true;
        return wtest::capture([&] { EXPECT_EQ(Widget_Text.init(&widget_), 0); });
    }
    TextWidget* text() { return static_cast<TextWidget*>(widget_.data); }

    static std::vector<std::string>& drawn() {
        static std::vector<std::string> buffers;
        return buffers;
    }
    static int record(Widget* w) {
        drawn().push_back(static_cast<TextWidget*>(w->data)->buffer);
        return 0;
    }

    Widget widget_;
    WidgetClass text_class_{};
    bool started_ = false;
};

TEST_F(TextWidgetTest, UpdateComposesAndDrawsOnlyOnChange) {
    start(" prefix 'T:'\n expression 21\n postfix 'C'\n align 'R'\n");
    EXPECT_EQ(widget_.x2, 13);
    EXPECT_EQ(widget_.y2, 2);
    wtest::run_for(3500, 100);
    EXPECT_EQ(drawn(), (std::vector<std::string>{"T:     21C"}));
}

TEST_F(TextWidgetTest, PrecisionShrinksWithTheRealValue) {
    start(" expression 12.345\n width 3\n precision 2\n");
    wtest::run_for(1000, 100);
    EXPECT_EQ(drawn(), (std::vector<std::string>{"12 "}));
}

TEST_F(TextWidgetTest, SettingsAndTheirFallbacks) {
    struct Case {
        std::string settings;
        int align, update, speed;
        std::string message;
    };
    const Case cases[] = {
        {" expression 1\n", TEXT_ALIGN_LEFT, 1000, 500, ""},
        {" expression 1\n align 'pr'\n update 5\n", TEXT_ALIGN_PINGPONG_RIGHT, 10, 500, ""},
        {" expression 1\n align 'Marquee'\n speed 3\n", TEXT_ALIGN_MARQUEE, 1000, 10, "minimum is 10"},
        {" expression 1\n align 'a'\n speed 250\n", TEXT_ALIGN_AUTOMATIC, 1000, 250, ""},
        {" expression 1\n align 'Pz'\n", TEXT_ALIGN_PINGPONG_CENTER, 1000, 500,
         "widget Widget:W has unknown alignment 'Pz', using 'Centered Pingpong'"},
        {" expression 1\n align 'x'\n", TEXT_ALIGN_LEFT, 1000, 500,
         "widget Widget:W has unknown alignment 'x', using 'Left'"},
        {" align 'c'\n", TEXT_ALIGN_CENTER, 1000, 500, "Warning: widget Widget:W has no expression"},
        // an event-driven widget with the default interval is refreshed once by its timer
        {" expression 1\n event 'ping'\n", TEXT_ALIGN_LEFT, 0, 500, ""},
        {" expression 1\n event 'ping'\n update 300\n", TEXT_ALIGN_LEFT, 300, 500, ""},
    };
    for (const auto& c : cases) {
        const auto logs = start(c.settings);
        EXPECT_EQ(text()->align, c.align) << c.settings;
        EXPECT_EQ(text()->update, c.update) << c.settings;
        EXPECT_EQ(text()->speed, c.speed) << c.settings;
        if (c.message.empty()) {
            EXPECT_TRUE(logs.err.empty()) << c.settings << logs.err;
        } else {
            EXPECT_NE(logs.err.find(c.message), std::string::npos) << logs.err;
        }
        stop();
    }
}

TEST_F(TextWidgetTest, EventRefreshes) {
    start(" expression n\n event 'ping'\n");
    expr_set_variable_number("n", 1);
    wtest::run_for(3000, 100);
    expr_set_variable_number("n", 2);
    wtest::run_for(3000, 100);  // no timer refresh any more
    EXPECT_EQ(drawn(), (std::vector<std::string>{"1         "}));
    EXPECT_EQ(named_event_fire("ping"), 0);
    EXPECT_EQ(drawn().back(), "2         ");
    expr_free_variables();
}

TEST_F(TextWidgetTest, MarqueeStepsOnItsOwnTimer) {
    start(" expression 'abc'\n width 5\n align 'M'\n speed 100\n");
    wtest::run_for(3000, 50);
    // the cycle of 8 steps, wherever the first update fell into it
    const std::vector<std::string> cycle = {"     ", "    a", "   ab", "  abc", " abc ", "abc  ", "bc   ", "c    "};
    ASSERT_GE(drawn().size(), 16u);
    auto at = std::find(cycle.begin(), cycle.end(), drawn()[0]);
    ASSERT_NE(at, cycle.end()) << drawn()[0];
    std::size_t k = static_cast<std::size_t>(at - cycle.begin());
    for (std::size_t i = 0; i < drawn().size(); ++i) EXPECT_EQ(drawn()[i], cycle[(k + i) % 8]) << i;
}

}  // namespace

namespace {

// What the field showed, from when (ms after the start): a picture, not every draw of it.
struct Shown {
    long long ms;
    std::string field;
    bool operator==(const Shown&) const = default;
};
std::vector<Shown> shown;
timeval shown_start{};
int record_shown(Widget* w) {
    const std::string& field = static_cast<TextWidget*>(w->data)->buffer;
    const long long ms = (wtest::fake_now.tv_sec - shown_start.tv_sec) * 1000LL +
                         (wtest::fake_now.tv_usec - shown_start.tv_usec) / 1000;
    if (shown.empty() || shown.back().field != field) shown.push_back({ms, field});
    return 0;
}

}  // namespace

// A value that fits stands still while its scroll steps would go on; the steps go idle and
// come back on their own grid, so every picture comes at the moment it came with the steps
// running all along, with fewer passes of the main loop.
TEST_F(TextWidgetTest, IdleStepsShowEveryPictureWhenTheRunningStepsDid) {
    struct Case {
        std::string align;
        bool steps_first;  // the step timer lies before the refresh's in the timer table
    };
    const Case cases[] = {{"A", false}, {"A", true}, {"PR", false}, {"PC", true}};
    // The value, by the time of the refresh: fits, too long, fits, fits with another text.
    auto value_at = [](long long ms) {
        if (ms < 3000) return "short";
        if (ms < 7000) return "a value longer than the field";
        if (ms < 12500) return "fits";
        return "fits too";
    };
    for (const Case& c : cases) {
        std::vector<Shown> pictures[2];
        int passes[2] = {0, 0};
        for (int reference = 0; reference < 2; ++reference) {
            timer_set_never_idle(reference == 1);
            wtest::fake_now = {1000000, 0};
            shown_start = wtest::fake_now;
            shown.clear();
            text_class_.draw = record_shown;
            int placeholder = 0;
            if (c.steps_first) {
                // A refresh group made before the widget, in a later place of the table than
                // the one the widget's step timer then takes.
                ASSERT_EQ(timer_schedule(nullptr, &placeholder, 1000, 0), 0);
                ASSERT_EQ(group_timer_add(nullptr, &placeholder, 1000, 0), 0);
                ASSERT_EQ(timer_cancel(nullptr, &placeholder), 0);
            }
            expr_set_variable_string("v", value_at(0));
            start(" expression v\n width 10\n align '" + c.align + "'\n speed 300\n update 1000\n");
            long long elapsed = 0;
            while (elapsed < 16000) {
                expr_set_variable_string("v", value_at(elapsed));
                TimerDelay delay;
                ASSERT_EQ(timer_run_due(&delay), 0);
                ++passes[reference];
                const long long step_us = delay.tv_sec * 1000000LL + delay.tv_nsec / 1000;
                wtest::fake_now.tv_usec += static_cast<suseconds_t>(step_us % 1000000);
                wtest::fake_now.tv_sec += static_cast<time_t>(step_us / 1000000 + wtest::fake_now.tv_usec / 1000000);
                wtest::fake_now.tv_usec %= 1000000;
                elapsed = (wtest::fake_now.tv_sec - shown_start.tv_sec) * 1000LL +
                          (wtest::fake_now.tv_usec - shown_start.tv_usec) / 1000;
            }
            pictures[reference] = shown;
            stop();
            expr_free_variables();
        }
        timer_set_never_idle(false);
        SCOPED_TRACE("align " + c.align + (c.steps_first ? ", steps first" : ""));
        EXPECT_EQ(pictures[0], pictures[1]);
        // The long value scrolls: many pictures, and each fitting value is shown.
        EXPECT_GT(pictures[0].size(), 10u);
        EXPECT_NE(pictures[0].back().field.find("fits too"), std::string::npos) << pictures[0].back().field;
        // Idle, the loop passes about twice a second instead of four times: once for each refresh,
        // once for each step that shows something.
        EXPECT_LT(passes[0], passes[1] * 2 / 3) << passes[0] << " against " << passes[1];
    }
}
