// End to end in one process: configuration file, the DPF driver on the fake frame, a layout
// with text widgets driven by their timers (one by a shell command), the greeting and the
// farewell, a frame unplugged and plugged back, down to the frame's 5-6-5 framebuffer. (The
// real binary cannot see an in-process fake, hence no child process.)
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "expr/evaluator.h"
#include "fakes/fake_frame.h"
#include "plugins/plugins.h"
#include "sched/timer.h"
#include "support/settings_guard.h"
#include "support/test_support.h"
#include "widgets/layout.h"
#include "widgets/widget.h"
#include "widgets/widget_classes.h"

namespace {

constexpr const char* SECTION = "Display:dpf";
constexpr std::uint16_t SENTINEL = 0x1234;

struct timeval clock_now{5000000, 0};
void test_clock(struct timeval* now) { *now = clock_now; }

std::uint16_t to565(Rgba p) {
    return static_cast<std::uint16_t>((p.R >> 3) << 11 | (p.G >> 2) << 5 | (p.B >> 3));
}

// The frame's picture after the first n commands, on a canvas of SENTINEL.
std::vector<std::uint16_t> replay(const std::vector<fake::FrameCommand>& commands, std::size_t n, int width, int height) {
    std::vector<std::uint16_t> canvas(static_cast<std::size_t>(width * height), SENTINEL);
    for (std::size_t k = 0; k < n && k < commands.size(); ++k) {
        const auto& cdb = commands[k].cdb;
        if (cdb.size() != 16 || cdb[0] != 0xCD || cdb[5] != 0x06 || cdb[6] != 0x12) continue;
        int x0 = cdb[7] | cdb[8] << 8, y0 = cdb[9] | cdb[10] << 8;
        int x1 = (cdb[11] | cdb[12] << 8) + 1, y1 = (cdb[13] | cdb[14] << 8) + 1;
        const auto& data = commands[k].data;
        std::size_t i = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, i += 2)
                canvas[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]);
    }
    return canvas;
}

class DpfEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        timer_set_clock(test_clock);
        system_.add_bus();
        system_.add_usb_device(0, 0x1908, 0x0102, &frame_);
    }
    void TearDown() override {
        if (running_) shutdown(1);
        group_timer_release();
        timer_release();
        timer_set_clock(nullptr);
        cfg_release();
        EXPECT_TRUE(frame_.faults().empty()) << frame_.faults_text();
        EXPECT_EQ(system_.open_handles(), 0);
    }

    void start(const std::string& config, int quiet) {
        test::write_file(dir_.file("tablotron.conf"), config);
        ASSERT_EQ(cfg_read_file(dir_.file("tablotron.conf").c_str()), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = drv_init(SECTION, "DPF", quiet);
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 0) << err;
        running_ = true;
        register_graphic_widgets();
    }
    void shutdown(int quiet) {
        testing::internal::CaptureStdout();
        drv_shutdown(quiet);
        release_widgets();
        testing::internal::GetCapturedStdout();
        running_ = false;
    }
    void run_timers_for(long ms) {
        clock_now.tv_sec += ms / 1000;
        TimerDelay delay;
        timer_run_due(&delay);
    }

    fake::FakeSystem system_;
    fake::FakeFrame frame_;
    test::TempDir dir_;
    bool running_ = false;

private:
    test::SettingsGuard settings_;
};

const char* const CONFIG =
    "Display dpf {\n"
    " Driver 'DPF'\n"
    " Port 'usb'\n"
    " Font '6x8'\n"
    "}\n"
    "Widget hello {\n"
    " class 'Text'\n"
    " expression 'Hello'\n"
    " width 5\n"
    " foreground 'ff0000'\n"
    " update 1000\n"
    "}\n"
    "Layout main {\n"
    " Row2.Col3 'hello'\n"
    "}\n";

}  // namespace

TEST_F(DpfEndToEnd, TextWidgetReachesTheFrameAsTheBoxOfItsInk) {
    frame_.fill(SENTINEL);  // what the frame showed before the daemon started
    start(CONFIG, 1);
    for (std::uint16_t p : frame_.framebuffer()) ASSERT_EQ(p, 0xFFFF) << "cleared at start, also when quiet";
    frame_.clear_log();
    testing::internal::CaptureStdout();
    layout_load("main");
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 3 && frame_.commands().empty(); ++i) run_timers_for(1000);

    ASSERT_EQ(frame_.commands().size(), 1u) << "the widget never drew, or in more than one command";
    // The widget covers cell row 1, columns 2 to 6 at 6 x 8 (pixels x 12..41, y 8..15); only
    // its red glyph pixels differ from the white the frame already shows.
    int x0 = 320, y0 = 240, x1 = -1, y1 = -1, red = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::uint16_t composed = to565(gfx_get_pixel(y, x));
            ASSERT_EQ(frame_.pixel(x, y), composed) << x << "," << y;
            if (composed == 0xFFFF) continue;
            ASSERT_TRUE(x >= 12 && x < 42 && y >= 8 && y < 16) << x << "," << y;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            red += composed == 0xF800;
        }
    }
    EXPECT_GT(red, 20) << "the glyphs of Hello in red";
    const auto& blit = frame_.commands().front();
    EXPECT_EQ(std::vector<std::uint8_t>(blit.cdb.begin() + 6, blit.cdb.begin() + 15),
              (std::vector<std::uint8_t>{0x12, static_cast<std::uint8_t>(x0), 0, static_cast<std::uint8_t>(y0), 0,
                                         static_cast<std::uint8_t>(x1), 0, static_cast<std::uint8_t>(y1), 0}));
    EXPECT_EQ(blit.data_length, static_cast<std::uint32_t>((x1 - x0 + 1) * (y1 - y0 + 1) * 2));

    // The same text again changes no pixel, so nothing goes to the frame.
    frame_.clear_log();
    run_timers_for(1000);
    run_timers_for(1000);
    EXPECT_TRUE(frame_.commands().empty());
}

TEST_F(DpfEndToEnd, GreetingThenClearAndFarewell) {
    frame_.keep_data = true;
    start(CONFIG, 0);  // waits 3 seconds with the greeting on the frame
    const auto& commands = frame_.commands();
    ASSERT_GE(commands.size(), 4u);
    // Before the greeting the whole screen goes out in the base colour; the last command of
    // init is the clear, the whole screen again.
    EXPECT_EQ(commands[1].data_length, 153600u);
    EXPECT_EQ(commands.back().data_length, 153600u);
    for (std::uint16_t p : frame_.framebuffer()) ASSERT_EQ(p, 0xFFFF);

    // Before the clear, cell row 2 showed "DPF 320x240" centred: 11 cells from cell 21 of 53.
    auto greeting = replay(commands, commands.size() - 1, 320, 240);
    int ink = 0;
    for (int y = 16; y < 24; ++y) {
        for (int x = 0; x < 320; ++x) {
            const std::uint16_t p = greeting[static_cast<std::size_t>(y * 320 + x)];
            if (p == 0x0000) {
                EXPECT_TRUE(x >= 126 && x < 192) << x << "," << y;
                ++ink;
            } else {
                EXPECT_EQ(p, 0xFFFF) << x << "," << y;
            }
        }
    }
    EXPECT_GT(ink, 20) << "the text in the default black";
    for (int y = 24; y < 240; ++y)
        for (int x = 0; x < 320; ++x) ASSERT_EQ(greeting[static_cast<std::size_t>(y * 320 + x)], 0xFFFF);

    frame_.clear_log();
    shutdown(0);
    // The farewell stays on the frame: "goodbye!" in cell row 2, cells 22 to 29.
    int farewell_ink = 0;
    for (int y = 16; y < 24; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool ink_here = frame_.pixel(x, y) == 0x0000;
            if (ink_here) {
                EXPECT_TRUE(x >= 132 && x < 180) << x << "," << y;
            }
            farewell_ink += ink_here;
        }
    EXPECT_GT(farewell_ink, 10);
    EXPECT_EQ(system_.calls.back(), "usb_close");
}

namespace {

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::vector<std::uint16_t> composed_screen() {
    std::vector<std::uint16_t> screen;
    for (int y = 0; y < display_rows; ++y)
        for (int x = 0; x < display_cols; ++x) screen.push_back(to565(gfx_get_pixel(y, x)));
    return screen;
}

}  // namespace

TEST_F(DpfEndToEnd, ExecWidgetKeepsRunningThroughALostFrameWhichIsWholeAgainWhenBack) {
    if (!expr_find_function("exec")) {
        ASSERT_EQ(plugin_init_exec(), 0);
    }
    struct StopWorkers {
        ~StopWorkers() { plugin_exit_exec(); }
    } stop_workers;
    const std::string value = dir_.file("value");
    test::write_file(value, "one\n");
    start(std::string(CONFIG) +
              "Widget value {\n class 'Text'\n expression exec('cat " + value + "', 50)\n width 10\n"
              " foreground '0000ff'\n update 1000\n}\n"
              "Layout both {\n Row2.Col3 'hello'\n Row5.Col1 'value'\n}\n",
          1);
    testing::internal::CaptureStdout();
    layout_load("both");
    testing::internal::GetCapturedStdout();
    // Runs the widgets (one simulated second a pass, real time for the command's worker) until
    // the screen shows what is wanted; at most about ten seconds.
    auto run_until = [&](const std::function<bool()>& ready) {
        for (int i = 0; i < 500; ++i) {
            run_timers_for(1000);
            if (ready()) return true;
            usleep(20000);
        }
        return false;
    };
    std::vector<std::uint16_t> first;
    ASSERT_TRUE(run_until([&] {
        first = composed_screen();
        return std::count(first.begin(), first.end(), 0x001F) > 10;  // "one" in blue
    }));
    ASSERT_EQ(frame_.framebuffer(), first);

    testing::internal::CaptureStderr();
    system_.unplug(&frame_);
    test::write_file(value, "two\n");
    std::vector<std::uint16_t> lost;
    const bool changed = run_until([&] {
        lost = composed_screen();
        return lost != first;
    });
    // The widgets go on while the frame is away, and the loss is told once.
    test::write_file(value, "three\n");
    const bool changed_again = run_until([&] { return composed_screen() != lost; });
    for (int i = 0; i < 5; ++i) run_timers_for(1000);
    frame_.fill(SENTINEL);
    system_.add_usb_device(0, 0x1908, 0x0102, &frame_);
    run_timers_for(1000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(changed && changed_again) << err;

    EXPECT_EQ(count_of(err, "DPF: frame lost, "), 1) << err;
    EXPECT_EQ(count_of(err, "DPF: frame back, 320x240\n"), 1) << err;
    EXPECT_EQ(count_of(err, "Error:"), 0) << "failed reopen attempts are not reported one by one\n" << err;
    EXPECT_EQ(frame_.framebuffer(), composed_screen()) << "the whole composed screen, with the latest text";
}
