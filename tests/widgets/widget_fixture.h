// Shared set-up of the widget tests: a private configuration file, captured messages,
// and a clean registry, timer table and store after every test.
#pragma once

#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "core/cfg.h"
#include "core/globals.h"
#include "expr/evaluator.h"
#include "expr/property.h"
#include "sched/timer.h"
#include "support/test_support.h"
#include "widgets/widget.h"

namespace wtest {

// Whether the modules the widgets build on are in the tree (other tests of this folder
// ask before they start).
inline bool expressions_ready() {
    ExprNode* tree = nullptr;
    const bool ready = expr_compile("1", &tree) == 0;
    expr_free_tree(tree);
    return ready;
}

inline bool properties_ready() {
    Property p;
    prop_load(nullptr, "no such key", "2", &p);
    prop_evaluate(&p);
    const bool ready = prop_number(&p) == 2;
    prop_release(&p);
    return ready;
}

inline bool timers_ready() {
    const bool ready = timer_schedule(nullptr, nullptr, 1000, 1) == 0;
    timer_release();
    return ready;
}

// Messages of the code run by f: errors (stderr) and info/debug (stdout), in one text each.
struct Logs {
    std::string err;
    std::string out;
    std::string all() const { return err + out; }
};

template <typename F>
Logs capture(F&& f) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    f();
    Logs logs;
    logs.out = testing::internal::GetCapturedStdout();
    logs.err = testing::internal::GetCapturedStderr();
    return logs;
}

inline int count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// A wall clock the tests move by hand.
inline struct timeval fake_now{1000000, 0};
inline void fake_clock(struct timeval* now) { *now = fake_now; }
inline void advance_ms(long ms) {
    long usec = fake_now.tv_usec + ms * 1000;
    fake_now.tv_sec += usec / 1000000;
    fake_now.tv_usec = usec % 1000000;
}
// Runs every timer pass while moving the fake clock forward in steps of step_ms.
inline void run_for(long total_ms, long step_ms) {
    for (long t = 0; t < total_ms; t += step_ms) {
        advance_ms(step_ms);
        TimerDelay delay;
        timer_run_due(&delay);
    }
}

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_verbose_ = verbose_level;
        saved_foreground_ = foreground_mode;
        verbose_level = 2;
        foreground_mode = 1;
        fake_now = {1000000, 0};
        timer_set_clock(fake_clock);
    }
    void TearDown() override {
        release_widgets();
        group_timer_release();
        timer_release();
        timer_set_clock(nullptr);
        cfg_release();
        verbose_level = saved_verbose_;
        foreground_mode = saved_foreground_;
    }
    // Reads text as the configuration file.
    void config(const std::string& text) {
        const std::string path = dir_.file("tablotron.conf");
        test::write_file(path, text);
        ASSERT_EQ(cfg_read_file(path.c_str()), 0) << text;
    }
    test::TempDir dir_;

private:
    int saved_verbose_ = 0;
    int saved_foreground_ = 0;
};

}  // namespace wtest

#include "drivers/gfx_fixture.h"
#include "expr/value.h"
#include "widgets/draw_picture.h"
#include "widgets/layout.h"
#include "widgets/widget_classes.h"

namespace wtest {

// A framebuffer with the drawable classes registered, a fake clock for the widgets' timers,
// and a configuration file for the widgets and the layout.
class DrawnWidgetTest : public test::GfxFixture {
protected:
    void SetUp() override {
        GfxFixture::SetUp();
        fake_now = {1000000, 0};
        timer_set_clock(fake_clock);
    }
    void TearDown() override {
        GfxFixture::TearDown();
        release_widgets();
        group_timer_release();
        timer_release();
        timer_set_clock(nullptr);
        expr_free_variables();
    }
    // Reads the configuration and starts a rows x cols display of 6 x 8 cells.
    // The widgets of an earlier setup are released first.
    void setup(const std::string& conf, int rows = 32, int cols = 48) {
        release_widgets();
        ASSERT_EQ(read_config(conf), 0) << err_;
        ASSERT_EQ(start(rows, cols), 0) << err_;
        register_graphic_widgets();
        verbose_level = 2;
    }
    // Loads layout L; its messages are returned.
    Logs load() {
        return capture([] { EXPECT_EQ(layout_load("L"), 0); });
    }
    // One pass of the timers after moving the clock by ms.
    static void tick(long ms) {
        advance_ms(ms);
        TimerDelay delay;
        timer_run_due(&delay);
    }
};

}  // namespace wtest
