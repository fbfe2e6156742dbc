// The DPF driver against the fake frame: settings, opening, the 5-6-5 transfer of each
// rectangle cut to its changed pixels, the backlight function, shutdown, and a frame that
// goes away, hangs or comes back with another size.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "expr/evaluator.h"
#include "fakes/fake_frame.h"
#include "sched/timer.h"
#include "support/settings_guard.h"
#include "support/evaluate.h"
#include "support/test_support.h"

namespace {

constexpr const char* SECTION = "Display:dpf";

// Attaches one frame, lets init() start the driver on a configuration written for the test, and
// shuts the driver down afterwards whether or not the start succeeded. Tests that call init()
// several times have to shut down and release the configuration themselves in between.
class DpfDriverTest : public testing::Test {
protected:
    void SetUp() override {
        // The configuration is global, so one left by an earlier test must go before this test
        // reads its own.
        cfg_release();
        system_.add_bus();
        system_.add_usb_device(0, 0x1908, 0x0102, &frame_);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        // Shutting down comes before the checks below, since it is what closes the frame. The
        // capture only keeps its messages out of the test output.
        drv_shutdown(1);
        testing::internal::GetCapturedStdout();
        cfg_release();
        EXPECT_TRUE(frame_.faults().empty()) << frame_.faults_text();
        EXPECT_EQ(system_.open_handles(), 0) << "the driver leaves the frame open";
    }

    // Reads a display section with these keys, then starts the driver; messages land in err_.
    int init(const std::string& keys, int quiet = 1) {
        path_ = dir_.file("tablotron.conf");
        test::write_file(path_, "Display dpf {\n Driver 'DPF'\n" + keys + "}\n");
        // A value of its own, so that a configuration that cannot be read is not mistaken for the
        // -1 of a driver that refuses to start.
        if (cfg_read_file(path_.c_str()) != 0) return -100;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = drv_init(SECTION, "DPF", quiet);
        err_ = testing::internal::GetCapturedStderr();
        out_ = testing::internal::GetCapturedStdout();
        return result;
    }

    fake::FakeSystem system_;
    fake::FakeFrame frame_;
    test::TempDir dir_;
    std::string path_, err_, out_;

private:
    test::SettingsGuard settings_;
};

}  // namespace

TEST_F(DpfDriverTest, ListsItsModel) {
    testing::internal::CaptureStdout();
    drv_DPF.list();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "generic hacked photo frame");
}

TEST_F(DpfDriverTest, OpensTheFrameAndTakesItsSize) {
    ASSERT_EQ(init(" Port '/dev/usb0'\n"), 0) << err_;
    // The configuration gives no size, so these numbers can only come from the frame's answer to
    // the resolution query. The 6 x 8 cell is the default without a Font entry.
    EXPECT_EQ(display_cols, 320);
    EXPECT_EQ(display_rows, 240);
    EXPECT_EQ(cell_width, 6);
    EXPECT_EQ(cell_height, 8);
    EXPECT_EQ(out_, "Found AX206 DPF\n");
    // Quiet: the resolution query, then the whole screen in the base colour, so that nothing
    // the frame showed before stays on it.
    ASSERT_EQ(frame_.commands().size(), 2u);
    // 320 x 240 pixels of two bytes each.
    EXPECT_EQ(frame_.commands()[1].data_length, 153600u);
    for (std::uint16_t p : frame_.framebuffer()) ASSERT_EQ(p, 0xFFFF);
}

TEST_F(DpfDriverTest, FontSettings) {
    struct Case {
        // A size below the minimum is raised with a message, each direction by itself: '7x5' keeps
        // its width 7 and gets height 8. An empty entry, text that is no size, and a zero such as
        // '0x8' stop the start instead.
        const char* font;  // the Font line, or nullptr for none
        int result;
        // Expected cell size; not looked at when the start is to fail.
        int cw, ch;
        std::vector<std::string> messages;
    } cases[] = {
        {nullptr, 0, 6, 8, {}},
        {"'12x16'", 0, 12, 16, {}},
        {"'4x6'", 0, 6, 8,
         {"DPF: bad Font '4x6' width '4' using minimum of 6)", "DPF: bad Font '4x6' height '6' using minimum of 8)"}},
        {"'7x5'", 0, 7, 8, {"DPF: bad Font '7x5' height '5' using minimum of 8)"}},
        {"\"\"", -1, 0, 0, {"DPF: no 'Display:dpf.Font' entry from "}},
        {"'big'", -1, 0, 0, {"DPF: bad Font 'big' from "}},
        {"'0x8'", -1, 0, 0, {"DPF: bad Font '0x8' from "}},
    };
    for (const auto& c : cases) {
        std::string keys = " Port '/dev/usb0'\n";
        if (c.font) keys += std::string(" Font ") + c.font + "\n";
        int result = init(keys);
        EXPECT_EQ(result, c.result) << (c.font ? c.font : "none") << err_;
        if (c.result == 0) {
            EXPECT_EQ(cell_width, c.cw) << c.font;
            EXPECT_EQ(cell_height, c.ch) << c.font;
        } else {
            // A start refused because of the font must not keep the frame open.
            EXPECT_EQ(system_.open_handles(), 0);
        }
        for (const auto& message : c.messages) EXPECT_NE(err_.find(message), std::string::npos) << err_;
        if (c.messages.empty()) {
            EXPECT_EQ(err_, "");
        }
        if (c.result != 0) {
            // A refusal names the configuration file, so the user knows where to look.
            EXPECT_NE(err_.find(path_), std::string::npos) << err_;
        }
        testing::internal::CaptureStdout();
        // TearDown runs only once for the whole table, so each case shuts down and drops its
        // configuration here; otherwise the next init() would meet the driver and settings of this
        // one.
        drv_shutdown(1);
        testing::internal::GetCapturedStdout();
        cfg_release();
    }
}

TEST_F(DpfDriverTest, PortIsRequiredEvenWithAFrameAttached) {
    // A missing entry and an empty one are treated alike, and the empty command log shows that the
    // setting is checked before anything is sent to the frame.
    for (const char* keys : {"", " Port \"\"\n"}) {
        EXPECT_EQ(init(keys), -1);
        EXPECT_EQ(err_, "dpf: no 'Display:dpf.Port' entry from " + path_ + "\n");
        EXPECT_TRUE(frame_.commands().empty());
        cfg_release();
    }
}

TEST(DpfDriverOpen, NoFrameFailsWithThePortInTheMessage) {
    fake::FakeSystem system;  // no bus, no frame
    // This test has no fixture to restore globals, so the flag is saved here and put back at the
    // end.
    int saved_foreground = foreground_mode;
    foreground_mode = 1;
    test::TempDir dir;
    test::write_file(dir.file("t.conf"), "Display dpf {\n Port '/dev/usb7'\n}\n");
    ASSERT_EQ(cfg_read_file(dir.file("t.conf").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(drv_init(SECTION, "DPF", 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: No matching USB device found!\n"), std::string::npos);
    EXPECT_NE(err.find("dpf: cannot open dpf device /dev/usb7\n"), std::string::npos) << err;
    drv_shutdown(1);
    cfg_release();
    foreground_mode = saved_foreground;
}

TEST_F(DpfDriverTest, EachRectangleIsOneBlitIn565) {
    ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
    // Drops the resolution query and the first full screen, so that entry 0 of the log is the
    // rectangle drawn below.
    frame_.clear_log();
    struct Case {
        Rgba colour;
        // The two bytes of the 5-6-5 value, high byte first. For the last case 0x12 >> 3 = 2, 0x34
        // >> 2 = 13 and 0x56 >> 3 = 10, so 2 << 11 | 13 << 5 | 10 = 0x11AA.
        std::uint8_t high, low;
    } cases[] = {
        {{255, 0, 0, 255}, 0xF8, 0x00},
        {{0, 255, 0, 255}, 0x07, 0xE0},
        {{0, 0, 255, 255}, 0x00, 0x1F},
        {{255, 255, 255, 255}, 0xFF, 0xFF},
        {{0x12, 0x34, 0x56, 255}, 0x11, 0xAA},  // low bits of each component dropped
    };
    Rgba* layer = gfx_layer(0);
    ASSERT_NE(layer, nullptr);
    // A 5 x 2 rectangle at column 10, row 20: one case per column, both rows alike.
    for (int i = 0; i < 5; ++i)
        for (int r = 0; r < 2; ++r) layer[(20 + r) * layout_cols + 10 + i] = cases[i].colour;
    gfx_blit(20, 10, 2, 5);

    ASSERT_EQ(frame_.commands().size(), 1u);
    const auto& blit = frame_.commands()[0];
    // Command byte 0x12, then left, top, right and bottom as 16-bit numbers, low byte first. The
    // right and bottom ends are inclusive: columns 10 to 14, rows 20 to 21.
    EXPECT_EQ(std::vector<std::uint8_t>(blit.cdb.begin() + 6, blit.cdb.begin() + 15),
              (std::vector<std::uint8_t>{0x12, 10, 0, 20, 0, 14, 0, 21, 0}));
    // Pixels follow row by row from left to right, without padding: 2 rows x 5 pixels x 2 bytes =
    // 20 bytes.
    std::vector<std::uint8_t> expected;
    for (int r = 0; r < 2; ++r)
        for (const auto& c : cases) {
            expected.push_back(c.high);
            expected.push_back(c.low);
        }
    EXPECT_EQ(blit.data, expected);
    EXPECT_EQ(frame_.pixel(10, 20), 0xF800);
    EXPECT_EQ(frame_.pixel(12, 21), 0x001F);
}

TEST_F(DpfDriverTest, BacklightPassesZeroOrOne) {
    ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
    frame_.clear_log();
    system_.calls.clear();
    // Anything but zero counts as on: 0.5 is not cut down to 0, and a negative number gives 1 as
    // well.
    EXPECT_EQ(test::evaluate_number("LCD::backlight(0.5)"), 1.0);
    EXPECT_EQ(test::evaluate_number("LCD::backlight(0)"), 0.0);
    EXPECT_EQ(test::evaluate_number("LCD::backlight(-3)"), 1.0);
    EXPECT_TRUE(frame_.commands().empty()) << "the frame has no backlight command";
    EXPECT_TRUE(system_.calls.empty());
}

TEST_F(DpfDriverTest, QuitClearsTheScreenAndClosesTheFrame) {
    ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
    gfx_layer(1)[0] = Rgba{255, 0, 0, 255};
    gfx_blit(0, 0, 1, 1);
    // Makes sure that the pixel really was red, or finding the base colour after the shutdown
    // would prove nothing.
    ASSERT_EQ(frame_.pixel(0, 0), 0xF800);
    frame_.clear_log();
    verbose_level = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_shutdown(1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DPF: shutting down.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("drv_dpf: closing connection\n"), std::string::npos) << out;
    ASSERT_EQ(frame_.commands().size(), 1u) << "quiet: one clearing blit, no farewell";
    // The full screen, though a single pixel differed from the base colour: the clearing blit is
    // not cut to what changed.
    EXPECT_EQ(frame_.commands()[0].data_length, 153600u);
    EXPECT_EQ(frame_.pixel(0, 0), 0xFFFF);  // the base colour behind the empty layers
    EXPECT_EQ(system_.open_handles(), 0);
    // The close is the last call on the link, so the clearing blit went out before it.
    EXPECT_EQ(system_.calls.back(), "usb_close");
}

// --- Changed pixels only ---------------------------------------------------------------------

namespace {

// The test's own conversion, used to predict the frame's content. Colours that differ only in the
// dropped bits become equal, for instance red 8 and red 15, both 1; such a change counts as no
// change.
std::uint16_t to565(Rgba p) {
    return static_cast<std::uint16_t>((p.R >> 3) << 11 | (p.G >> 2) << 5 | (p.B >> 3));
}

// The composed display as the frame should show it.
std::vector<std::uint16_t> composed_screen() {
    // Row by row in the order of the frame's own buffer, so that the two can be compared as whole
    // vectors.
    std::vector<std::uint16_t> screen;
    for (int y = 0; y < display_rows; ++y)
        for (int x = 0; x < display_cols; ++x) screen.push_back(to565(gfx_get_pixel(y, x)));
    return screen;
}

// Draws as a widget would: first into the layer, then a blit of the same rectangle. Rows in the
// layer are layout_cols apart, which can be more than display_cols. Nothing is clipped, so the
// rectangle must lie inside the layout.
void paint(int layer, int row, int col, int height, int width, Rgba colour) {
    Rgba* pixels = gfx_layer(layer);
    for (int r = row; r < row + height; ++r)
        for (int c = col; c < col + width; ++c) pixels[r * layout_cols + c] = colour;
    gfx_blit(row, col, height, width);
}

struct Box {
    int x0, y0, x1, y1;  // inclusive corners, as the command carries them
    bool operator==(const Box&) const = default;
};

// Puts the corners together again from bytes 7 to 14 of the command, low byte first: 14 and 1 give
// 14 | 1 << 8 = 270.
Box box_of(const fake::FrameCommand& blit) {
    const auto& b = blit.cdb;
    return {b[7] | b[8] << 8, b[9] | b[10] << 8, b[11] | b[12] << 8, b[13] | b[14] << 8};
}

}  // namespace

TEST_F(DpfDriverTest, OnlyTheBoxOfChangedPixelsIsSent) {
    ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
    // Few colours and translucent ones, so that many paints change nothing or only a part.
    const Rgba palette[] = {{255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}, {0, 0, 0, 128}, {255, 255, 255, 255}};
    // The fixed seed gives the same 300 steps on every run, so a failing step number can be
    // reproduced.
    std::mt19937 random(15);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int silent = 0;
    int cut = 0;
    for (int step = 0; step < 300; ++step) {
        const std::vector<std::uint16_t> before = composed_screen();
        const int height = 1 + pick(40), width = 1 + pick(60);
        // The upper bound keeps the rectangle on the screen: with height 40, pick(201) gives a row
        // from 0 to 200, and 200 + 40 = 240.
        const int row = pick(240 - height + 1), col = pick(320 - width + 1);
        frame_.clear_log();
        paint(pick(3), row, col, height, width, palette[pick(5)]);
        const std::vector<std::uint16_t> after = composed_screen();

        // Starts inside out, so that the first differing pixel sets all four sides. If x1 is still
        // -1 after the loops, no pixel differed.
        Box changed{320, 240, -1, -1};
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x)
                if (before[static_cast<std::size_t>(y * 320 + x)] != after[static_cast<std::size_t>(y * 320 + x)])
                    changed = {std::min(changed.x0, x), std::min(changed.y0, y), std::max(changed.x1, x),
                               std::max(changed.y1, y)};
        if (changed.x1 < 0) {
            ASSERT_TRUE(frame_.commands().empty()) << "step " << step << ": nothing changed, yet something was sent";
            ++silent;
        } else {
            // One command with the smallest box around all changes, even when the changed pixels
            // lie apart.
            ASSERT_EQ(frame_.commands().size(), 1u) << "step " << step;
            ASSERT_EQ(box_of(frame_.commands()[0]), changed) << "step " << step;
            // Counts the steps where the box sent is smaller than the rectangle painted.
            cut += !(changed == Box{col, row, col + width - 1, row + height - 1});
        }
        // Cutting must not lose anything: after each step the whole frame equals the composed
        // screen, including the pixels that were not sent.
        ASSERT_EQ(frame_.framebuffer(), after) << "step " << step << ": the frame differs from the composed screen";
    }
    // Guards the test itself: without enough silent and cut steps the checks above would pass
    // without having tried those cases.
    EXPECT_GT(silent, 10);
    EXPECT_GT(cut, 10);
}

// --- A frame that goes away, hangs or is refused -------------------------------------------

namespace {

// The time the timers see. It moves only when tick() adds seconds, so no test here has to wait in
// real time.
timeval clock_now{7000000, 0};
void test_clock(timeval* now) { *now = clock_now; }
void widget_tick(void*) {}

// Marks pixels that nothing has written since. None of the colours painted in these tests converts
// to it.
constexpr std::uint16_t SENTINEL = 0x1234;

// Starts each test with a running driver, a test clock and some content on the screen, so that a
// test can take the frame away at once and later check that the content comes back.
class DpfRecoveryTest : public DpfDriverTest {
protected:
    void SetUp() override {
        DpfDriverTest::SetUp();
        // Set before the driver starts, so that every timer it creates counts in test time.
        timer_set_clock(test_clock);
        // In the daemon widgets keep timers running; here one stands in for them.
        timer_schedule(widget_tick, nullptr, 1000, 0);
        ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
        // Content on another layer than paint_reported() uses; a repaint after a loss has to bring
        // it back too.
        paint(1, 10, 10, 20, 30, Rgba{255, 0, 0, 255});
        frame_.clear_log();
    }
    void TearDown() override {
        // Cleared first, because a pending signal changes how long the shutdown in the base class
        // waits for a silent frame.
        got_signal = 0;
        DpfDriverTest::TearDown();
        EXPECT_TRUE(other_.faults().empty()) << other_.faults_text();
        // Only after the base class has shut the driver down, which may still have its reopen
        // timer in the list.
        timer_release();
        timer_set_clock(nullptr);
    }
    // Runs the timers seconds later; what the driver reported goes to err_.
    void tick(int seconds = 1) {
        // The clock jumps by the whole span, then the due timers run in a single pass.
        clock_now.tv_sec += seconds;
        testing::internal::CaptureStderr();
        TimerDelay delay;
        timer_run_due(&delay);
        err_ = testing::internal::GetCapturedStderr();
    }
    // A paint whose report goes to err_.
    void paint_reported(int row, Rgba colour) {
        testing::internal::CaptureStderr();
        paint(0, row, 0, 8, 100, colour);
        err_ = testing::internal::GetCapturedStderr();
    }
    void plug(fake::FakeFrame* frame) {
        frame->fill(SENTINEL);  // whatever it shows after power-up
        system_.add_usb_device(0, 0x1908, 0x0102, frame);
    }

    // Larger than the first frame in both directions, so the layout has to grow when this one is
    // found instead.
    fake::FakeFrame other_{480, 272};
};

}  // namespace

TEST_F(DpfRecoveryTest, UnpluggedFrameIsReportedOnceAndRepaintedWhenBack) {
    struct Case {
        const char* name;
        bool same;  // the same frame again, or one with another size
    } cases[] = {{"same frame", true}, {"frame of 480x272", false}};
    std::uint8_t shade = 0;  // every paint changes pixels, or it would send nothing
    // Adding 40 moves the five red bits on by 5, and so does the wrap at 256, so two colours in a
    // row always differ after conversion to 5-6-5.
    auto colour = [&shade] { return Rgba{static_cast<std::uint8_t>(shade += 40), 128, 0, 255}; };
    for (const auto& c : cases) {
        fake::FakeFrame* before = system_.last_opened;
        system_.unplug(before);
        // Unplugging alone tells the driver nothing; it notices the loss when this paint's
        // transfer fails.
        paint_reported(50, colour());
        EXPECT_EQ(err_, "DPF: frame lost, transfer failed: No such device\n") << c.name;
        EXPECT_EQ(system_.open_handles(), 0) << c.name << ": the dead handle is closed";

        // While lost, draws cost nothing on the link, and failed reopen attempts say nothing.
        system_.calls.clear();
        paint_reported(60, colour());
        EXPECT_EQ(err_, "");
        EXPECT_TRUE(system_.calls.empty()) << system_.calls.front();
        // The reopen timer runs in each of these ticks, finds no frame and must stay silent, or
        // the log would fill up while a frame is away.
        for (int i = 0; i < 3; ++i) {
            tick();
            EXPECT_EQ(err_, "") << c.name;
        }

        fake::FakeFrame* back = c.same ? &frame_ : &other_;
        plug(back);
        // The frame is plugged in again, but the driver still takes it for lost until the next
        // tick, so this paint reaches only the layers.
        paint(2, 100, 0, 8, 320, colour());  // drawn while lost, shown once back
        tick();
        const int width = c.same ? 320 : 480, height = c.same ? 240 : 272;
        EXPECT_EQ(err_, "DPF: frame back, " + std::to_string(width) + "x" + std::to_string(height) + "\n") << c.name;
        EXPECT_EQ(display_cols, width);
        EXPECT_EQ(display_rows, height);
        // At least as large, not equal: the layout may exceed the display.
        EXPECT_GE(layout_cols, width);
        EXPECT_GE(layout_rows, height);
        // The frame came back full of the sentinel, so equality here means that the whole screen
        // was sent, not just the latest changes.
        EXPECT_EQ(back->framebuffer(), composed_screen()) << c.name;

        // Back to normal: the next paint goes out cut, and no reopen timer is left running.
        back->clear_log();
        paint_reported(70, colour());
        ASSERT_EQ(back->commands().size(), 1u) << c.name;
        EXPECT_EQ(back->framebuffer(), composed_screen());
        system_.calls.clear();
        tick();
        tick();
        EXPECT_TRUE(system_.calls.empty()) << c.name << ": still reopening";
        EXPECT_EQ(err_, "");
        system_.unplug(back);  // the next case begins without a frame on the bus
        // Lets the driver notice the second loss. With frame_ plugged in again and one more tick,
        // the next case starts from a working 320 x 240 frame.
        paint_reported(80, colour());
        plug(&frame_);
        tick();
    }
}

TEST_F(DpfRecoveryTest, HangingFrameCostsOneFullWaitThenOnlyShortAttempts) {
    frame_.hang_status = true;
    paint_reported(50, Rgba{0, 255, 0, 255});
    // Five status attempts of ten seconds, made in steps of one.
    EXPECT_EQ(frame_.waited_ms, 50000);
    EXPECT_NE(err_.find("DPF: frame lost, transfer failed: No status from the frame\n"), std::string::npos) << err_;

    frame_.waited_ms = 0;
    paint_reported(60, Rgba{0, 0, 255, 255});
    EXPECT_EQ(frame_.waited_ms, 0) << "draws wait for nothing while the frame is lost";
    for (int i = 1; i <= 3; ++i) {
        tick();
        // The sum over all attempts so far: each tick adds 1000 ms, against 50000 ms for the first
        // failure.
        EXPECT_EQ(frame_.waited_ms, 1000 * i) << "a reopen attempt gives up after one second of silence";
        EXPECT_EQ(err_, "");
    }

    // The frame was never unplugged; it merely answers again, and the next attempt must find it
    // just as it finds one plugged in anew.
    frame_.hang_status = false;
    frame_.fill(SENTINEL);
    tick();
    EXPECT_EQ(err_, "DPF: frame back, 320x240\n");
    EXPECT_EQ(frame_.framebuffer(), composed_screen());
}

TEST_F(DpfRecoveryTest, SignalEndsTheWaitForAHangingFrame) {
    frame_.hang_status = true;
    frame_.on_timeout = [] { got_signal = SIGTERM; };  // arrives during the first wait
    paint_reported(50, Rgba{0, 255, 0, 255});
    // The wait ends after its first step of one second instead of going on to 50000 ms.
    EXPECT_EQ(frame_.waited_ms, 1000);
    EXPECT_NE(err_.find("DPF: frame lost"), std::string::npos) << err_;

    // Shutting down after the signal waits for nothing more.
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_shutdown(0), 0);
    testing::internal::GetCapturedStdout();
    // The counter was not reset, so the unchanged total means that the shutdown added no wait,
    // although the frame still hangs.
    EXPECT_EQ(frame_.waited_ms, 1000);
}

TEST_F(DpfRecoveryTest, SignalDoesNotCutShortAFrameThatAnswers) {
    // Pending before the shutdown begins. A signal may only end the waiting for a silent frame,
    // not the drawing on one that answers.
    got_signal = SIGTERM;
    frame_.fill(SENTINEL);
    testing::internal::CaptureStdout();
    // Not quiet, so the farewell is drawn after the clearing blit.
    EXPECT_EQ(drv_shutdown(0), 0);
    testing::internal::GetCapturedStdout();
    // The clear and the farewell both reached the frame.
    ASSERT_GE(frame_.commands().size(), 2u);
    EXPECT_EQ(frame_.commands()[0].data_length, 153600u);
    // The sentinel was put into the fake behind the driver's back. None of it may remain, so the
    // clear must cover pixels that the driver believes unchanged.
    EXPECT_EQ(std::count(frame_.framebuffer().begin(), frame_.framebuffer().end(), SENTINEL), 0);
    EXPECT_GT(std::count(frame_.framebuffer().begin(), frame_.framebuffer().end(), 0x0000), 10) << "goodbye!";
}

TEST_F(DpfRecoveryTest, QuitWhileLostSendsNothingAndStopsReopening) {
    system_.unplug(system_.last_opened);
    paint_reported(50, Rgba{0, 255, 0, 255});
    // Confirms that the driver has noticed the loss; otherwise the rest would test an ordinary
    // shutdown.
    ASSERT_NE(err_, "");
    system_.calls.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_shutdown(0), 0);
    testing::internal::GetCapturedStdout();
    // With a frame on the bus again, a reopen timer that survived the shutdown would open it in
    // the next tick and show up in the call list.
    plug(&frame_);
    tick();
    EXPECT_TRUE(system_.calls.empty()) << system_.calls.front();
    EXPECT_EQ(frame_.pixel(0, 0), SENTINEL);
}

TEST_F(DpfDriverTest, FrameWithoutPermissionPointsAtTheUdevRule) {
    struct Case {
        const char* name;
        // 0 lets usb_open succeed, so the refusal comes only with the first transfer.
        int open_errno;       // usb_open refuses
        bool read_only_node;  // usb_open takes a read-only descriptor; the first transfer fails
        const char* reason;
    } cases[] = {
        {"node neither readable nor writable", EACCES, false, "(Permission denied)"},
        {"node readable only", 0, true, "(Operation not permitted)"},
    };
    for (const auto& c : cases) {
        system_.usb_open_errno = c.open_errno;
        system_.read_only_node = c.read_only_node;
        EXPECT_EQ(init(" Port 'usb'\n"), -1) << c.name;
        EXPECT_NE(err_.find(std::string("present, but this user may not open it ") + c.reason), std::string::npos)
            << c.name << ": " << err_;
        EXPECT_NE(err_.find("udev rule packaging/udev/60-tablotron-dpf.rules as the README describes"),
                  std::string::npos)
            << c.name << ": " << err_;
        EXPECT_NE(err_.find("dpf: cannot open dpf device usb\n"), std::string::npos) << c.name << ": " << err_;
        EXPECT_EQ(err_.find("No matching USB device found!"), std::string::npos) << c.name << ": " << err_;
        // This line belongs to a refused usb_open alone, so it must appear in the first case and
        // be absent in the second.
        EXPECT_EQ(err_.find("Error: Failed to open usb device!\n") != std::string::npos, c.open_errno != 0)
            << c.name << ": " << err_;
        EXPECT_EQ(system_.open_handles(), 0) << c.name;
        testing::internal::CaptureStdout();
        // Both cases share one fixture, so the failed start is cleaned up before the next init().
        drv_shutdown(1);
        testing::internal::GetCapturedStdout();
        cfg_release();
    }
}

TEST_F(DpfRecoveryTest, FrameTooLargeForTheFramebufferStaysLostWithoutReadingBeyondIt) {
    system_.unplug(system_.last_opened);
    paint_reported(50, Rgba{0, 255, 0, 255});
    // More pixels than the framebuffer may grow to: the attempt fails before drawing anything.
    fake::FakeFrame huge(32767, 513);
    system_.add_usb_device(0, 0x1908, 0x0102, &huge);
    tick();
    EXPECT_NE(err_.find("DPF: framebuffer could not be allocated"), std::string::npos) << err_;
    EXPECT_EQ(err_.find("frame back"), std::string::npos) << err_;
    tick();  // the next attempt must not take the size as settled
    EXPECT_EQ(err_.find("frame back"), std::string::npos) << err_;
    // One query for each of the two ticks: the size is asked for again at every attempt, and each
    // attempt ends there.
    EXPECT_EQ(huge.transfers, 2u) << "the resolution queries, nothing drawn";

    // Taken off the bus so that the next search finds frame_, and because this local frame is gone
    // before TearDown uses the fake system.
    system_.unplug(&huge);
    plug(&frame_);
    tick();
    // The failed attempts must not have ended the retries: a frame of usable size is picked up in
    // the next tick and repainted in full.
    EXPECT_EQ(err_, "DPF: frame back, 320x240\n");
    EXPECT_EQ(frame_.framebuffer(), composed_screen());
}
