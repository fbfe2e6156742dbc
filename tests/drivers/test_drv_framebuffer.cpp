// The Framebuffer driver against the fake framebuffer: the composed screen in each layout the
// kernel may describe (16, 24, 32 bits, either channel order, long lines, a visible offset),
// only changed pixels written, refused layouts and devices, the text console rule, a device
// that goes away and comes back, and the backlight.
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "expr/evaluator.h"
#include "fakes/fake_framebuffer.h"
#include "sched/timer.h"
#include "support/settings_guard.h"
#include "support/evaluate.h"
#include "support/test_support.h"

namespace {

// Must match the header init() writes: the block "Display fb" is looked up as "Display:fb", which
// also shows in messages such as 'Display:fb.Device'.
constexpr const char* SECTION = "Display:fb";
// Marks bytes nobody has written. A byte the driver writes shows only if it differs from this
// value, so the test colours must not produce it where bytes are counted.
constexpr unsigned char SENTINEL = 0xA5;

// Shared by all tests of this file and never reset: it only moves forward, through
// run_timers_after().
timeval clock_now{9000000, 0};
void test_clock(timeval* now) { *now = clock_now; }

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A test adds its framebuffers to system_ by address and goes on changing them afterwards. They
// are locals of the test body, gone before TearDown runs, so a test stops the driver itself while
// they still exist.
class FramebufferDriverTest : public testing::Test {
protected:
    void SetUp() override {
        cfg_release();
        timer_set_clock(test_clock);
    }
    // Often the second stop in a row, since tests end with their own, so shutting down twice must
    // be harmless. The descriptor and mapping counts are read last, when everything has been
    // released.
    void TearDown() override {
        stop();
        timer_release();
        timer_set_clock(nullptr);
        cfg_release();
        EXPECT_EQ(system_.open_descriptors(), 0) << "the driver leaves a descriptor open";
        EXPECT_EQ(system_.mappings(), 0) << "the driver leaves the memory mapped";
    }

    // Reads a display section with these keys, then starts the driver; messages land in err_.
    int init(const std::string& keys, int quiet = 1) {
        path_ = dir_.file("tablotron.conf");
        // The keys go in verbatim, so each needs its own line end. Without a Device key the driver
        // opens /dev/fb0, which the tests passing "" rely on.
        test::write_file(path_, "Display fb {\n Driver 'Framebuffer'\n" + keys + "}\n");
        // The driver was not started in this case, and err_ still holds the text of the call
        // before.
        if (cfg_read_file(path_.c_str()) != 0) return -100;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = drv_init(SECTION, "Framebuffer", quiet);
        // Replaces the former messages, whereas run_timers_after() appends to them.
        err_ = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        return result;
    }
    // Also drops the configuration, so the next init() in the same test reads its file into an
    // empty one. err_ is left as it was.
    void stop(int quiet = 1) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        drv_shutdown(quiet);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        cfg_release();
    }
    // Paints a rectangle on the middle layer and hands it over, as a widget does.
    static void paint(int row, int col, int height, int width, Rgba colour) {
        // Writes straight into the layer with layout_cols as the row stride and no bounds check:
        // the rectangle must lie inside the layer. The driver learns of it only through the
        // gfx_blit() below.
        for (int r = row; r < row + height; ++r)
            for (int c = col; c < col + width; ++c) gfx_layer(1)[r * layout_cols + c] = colour;
        gfx_blit(row, col, height, width);
    }
    // Moves the clock, then makes a single pass over the due timers. Microseconds carry into
    // seconds: 600000 us plus 1500 ms gives one second and 1100000 us, which becomes two seconds
    // and 100000 us.
    void run_timers_after(int ms) {
        clock_now.tv_sec += ms / 1000;
        clock_now.tv_usec += (ms % 1000) * 1000L;
        clock_now.tv_sec += clock_now.tv_usec / 1000000;
        clock_now.tv_usec %= 1000000;
        TimerDelay delay;
        testing::internal::CaptureStderr();
        timer_run_due(&delay);
        err_ += testing::internal::GetCapturedStderr();
    }
    // Every visible pixel is the composed one in f's layout, and nothing outside was touched.
    static void expect_screen(const fake::FakeFramebuffer& f) {
        // A failed ASSERT leaves only this function, not the calling test. The sizes come first
        // because the loops below run over the display's own size.
        ASSERT_EQ(display_cols, static_cast<int>(f.var.xres));
        ASSERT_EQ(display_rows, static_cast<int>(f.var.yres));
        for (int y = 0; y < display_rows; ++y)
            for (int x = 0; x < display_cols; ++x) {
                const Rgba p = gfx_get_pixel(y, x);
                // Compares the packed pixel value, made from red, green and blue only; the
                // composed alpha plays no part.
                ASSERT_EQ(f.pixel(x, y), f.value_of(p.R, p.G, p.B)) << x << "," << y;
            }
        const std::size_t bytes = static_cast<std::size_t>(f.bytes());
        for (std::size_t i = 0; i < f.memory.size(); ++i) {
            // Turns a byte position into a place in memory, not on the screen. With 159 bytes a
            // line and 3 a pixel, byte 165 is row 1, column 2: the first visible pixel at an
            // offset of 2,1.
            const std::size_t row = i / f.fix.line_length, col = i % f.fix.line_length / bytes;
            // The last condition excludes the bytes at a line's end that are too few for a whole
            // pixel, when the line length is no multiple of the pixel size. They must stay
            // untouched as well.
            const bool visible = row >= f.var.yoffset && row < f.var.yoffset + f.var.yres && col >= f.var.xoffset &&
                                 col < f.var.xoffset + f.var.xres && i % f.fix.line_length < f.fix.line_length / bytes * bytes;
            if (!visible) {
                ASSERT_EQ(f.memory[i], SENTINEL) << "byte " << i << " outside the visible area";
            }
        }
    }
    fake::FakeFbSystem system_;
    test::TempDir dir_;
    std::string path_, err_;

private:
    test::SettingsGuard settings_;
};

constexpr Rgba RED{255, 0, 0, 255};
// Three clearly different channels, so swapped red and blue would show in any layout. The channels
// of GREY below are one step apart, which only 8 bits can tell: in 5 bits 0x80 and 0x82 both
// become 16.
constexpr Rgba TEAL{0x12, 0x9a, 0x7c, 255};
constexpr Rgba GREY{0x80, 0x81, 0x82, 255};

}  // namespace

TEST_F(FramebufferDriverTest, ListsWhatItDrives) {
    testing::internal::CaptureStdout();
    drv_Framebuffer.list();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Linux framebuffer device (16, 24 or 32 bits)");
}

TEST_F(FramebufferDriverTest, TheComposedScreenInEveryLayout) {
    struct Case {
        // Each depth comes once with either channel order, and once with padding and an offset,
        // once with neither.
        int bits;
        bool red_high;
        int pad, xoffset, yoffset;
    } cases[] = {
        {16, true, 0, 0, 0},  {16, false, 5, 3, 2}, {24, true, 7, 1, 4},
        {24, false, 0, 0, 0}, {32, true, 2, 5, 1},  {32, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, red " << (c.red_high ? "high" : "low") << ", pad "
                                        << c.pad << ", offset " << c.xoffset << "," << c.yoffset);
        fake::FakeFramebuffer f(40, 24, c.bits, c.red_high, c.pad, c.xoffset, c.yoffset);
        f.fill(SENTINEL);
        // A name of its own for each case, such as /dev/fb16h: system_ outlives the loop body,
        // while f does not.
        system_.add("/dev/fb" + std::to_string(c.bits) + (c.red_high ? "h" : "l"), &f);
        ASSERT_EQ(init(" Device '/dev/fb" + std::to_string(c.bits) + (c.red_high ? "h" : "l") + "'\n basecolor '203040'\n"), 0)
            << err_;
        EXPECT_EQ(err_, "");
        paint(2, 3, 5, 7, RED);
        paint(10, 20, 9, 15, TEAL);
        paint(0, 39, 24, 1, GREY);  // the last column: a line's end
        expect_screen(f);
        // Needed inside the loop, because f is destroyed at the end of each pass.
        stop();
    }
}

TEST_F(FramebufferDriverTest, OnlyChangedPixelsAreWritten) {
    fake::FakeFramebuffer f(40, 24, 16, true, 4, 2, 3);
    system_.add("/dev/fb0", &f);
    ASSERT_EQ(init(""), 0) << err_;
    // The memory is marked behind the driver's back: what it writes from now on shows.
    f.fill(SENTINEL);
    // Three pixels whose bounding box is most of the screen.
    gfx_layer(1)[5 * layout_cols + 7] = RED;
    gfx_layer(1)[5 * layout_cols + 33] = TEAL;
    gfx_layer(1)[20 * layout_cols + 1] = GREY;
    // The driver has to compare with what it last wrote. Comparing with the memory, now full of
    // marks, would make it write nearly everything again.
    gfx_blit(0, 0, 24, 40);
    gfx_blit(0, 0, 24, 40);  // again: nothing changed
    int written = 0;
    // Adds one for each byte that is no longer the mark. In 5-6-5 the three colours are 0xF800,
    // 0x14CF and 0x8410, none with a byte of 0xA5, so no written byte is missed.
    for (unsigned char b : f.memory) written += b != SENTINEL;
    EXPECT_EQ(f.pixel(7, 5), f.value_of(255, 0, 0));
    EXPECT_EQ(f.pixel(33, 5), f.value_of(TEAL.R, TEAL.G, TEAL.B));
    EXPECT_EQ(f.pixel(1, 20), f.value_of(GREY.R, GREY.G, GREY.B));
    EXPECT_EQ(written, 6) << "three pixels of two bytes";
    stop();
}

TEST_F(FramebufferDriverTest, RefusedDevicesAndLayoutsSayWhatWasFound) {
    struct Case {
        const char* what;
        // Spoils one property of a good 16-bit framebuffer before the driver sees it. Two values
        // test for overflow: in 32 bits a yoffset of 0xFFFFFFF0 plus 24 rows wraps to 8, and a red
        // offset of 0xFFFFFFFE plus 5 bits wraps to 3, both of which would look valid.
        void (*change)(fake::FakeFramebuffer&);
        std::string message;
    } cases[] = {
        {"8 bits, a palette",
         [](fake::FakeFramebuffer& f) {
             f.var.bits_per_pixel = 8;
             f.fix.visual = FB_VISUAL_PSEUDOCOLOR;
         },
         "Framebuffer: /dev/fb0 has pseudocolour (a palette); shown are 16 bits a pixel in 5-6-5 and 24 or 32 bits "
         "in 8-8-8, true colour\n"},
        {"16 bits 5-5-5", [](fake::FakeFramebuffer& f) { f.var.green = {5, 5, 0}; },
         "Framebuffer: /dev/fb0 has 16 bits a pixel, red 5 at 11, green 5 at 5, blue 5 at 0; shown are"},
        {"32 bits 10-10-10",
         [](fake::FakeFramebuffer& f) {
             f.var.bits_per_pixel = 32;
             // The fields are offset, length and msb_right, while the message names the length
             // first: "red 10 at 20".
             f.var.red = {20, 10, 0};
             f.var.green = {10, 10, 0};
             f.var.blue = {0, 10, 0};
         },
         "has 32 bits a pixel, red 10 at 20, green 10 at 10, blue 10 at 0;"},
        {"overlapping channels", [](fake::FakeFramebuffer& f) { f.var.blue = {6, 5, 0}; },
         "has 16 bits a pixel, red 5 at 11, green 6 at 5, blue 5 at 6;"},
        {"a channel beyond the pixel", [](fake::FakeFramebuffer& f) { f.var.red.offset = 0xFFFFFFFEu; },
         "has 16 bits a pixel, red 5 at 4294967294, green 6 at 5, blue 5 at 0;"},
        {"a visible area beyond any memory", [](fake::FakeFramebuffer& f) { f.var.yoffset = 0xFFFFFFF0u; },
         "has a visible area of 40x24 at 0,4294967280 beyond its memory"},
        {"grey levels", [](fake::FakeFramebuffer& f) { f.var.grayscale = 1; }, "/dev/fb0 has grey levels (1);"},
        {"planes", [](fake::FakeFramebuffer& f) { f.fix.type = FB_TYPE_PLANES; }, "has pixels not packed (type 1);"},
        {"memory too small", [](fake::FakeFramebuffer& f) { f.fix.smem_len -= 1; },
         "has a visible area of 40x24 at 0,0 beyond its memory (80 bytes a line, 1919 bytes);"},
        {"line too short", [](fake::FakeFramebuffer& f) { f.fix.line_length = 78; },
         "has a visible area of 40x24 at 0,0 beyond its memory (78 bytes a line, 1920 bytes);"},
        {"no such device", [](fake::FakeFramebuffer& f) { f.gone = true; },
         "Framebuffer: cannot open /dev/fb0: No such file or directory\n"},
        {"no permission", [](fake::FakeFramebuffer& f) { f.open_errno = EACCES; },
         "Framebuffer: cannot open /dev/fb0: Permission denied (the daemon's user needs the group video)\n"},
        {"cannot map", [](fake::FakeFramebuffer& f) { f.map_fails = true; },
         "Framebuffer: cannot map the 1920 bytes of /dev/fb0: Cannot allocate memory\n"},
    };
    // The good framebuffer has 40 pixels of 2 bytes, 80 a line, and 24 lines, 1920 bytes. One byte
    // less, or a line of 78, is already too small.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::FakeFramebuffer f(40, 24, 16, true);
        c.change(f);
        // A fresh system for each case, so the counts below belong to this start alone. They are
        // checked before stop(): a refused start must clean up by itself.
        fake::FakeFbSystem system;
        system.add("/dev/fb0", &f);
        EXPECT_LT(init(""), 0);
        EXPECT_NE(err_.find(c.message), std::string::npos) << err_;
        EXPECT_EQ(count_of(err_, "\n"), 1) << err_;
        EXPECT_EQ(system.open_descriptors(), 0);
        EXPECT_EQ(system.mappings(), 0);
        stop();
    }
    fake::FakeFramebuffer f(40, 24, 16, true);
    system_.add("/dev/fb0", &f);
    // An empty name is an error, unlike a missing key, which means /dev/fb0.
    EXPECT_LT(init(" Device \"\"\n"), 0);
    EXPECT_NE(err_.find("Framebuffer: no 'Display:fb.Device' entry from " + path_), std::string::npos) << err_;
    stop();
    EXPECT_LT(init(" Console 'steal'\n"), 0);
    EXPECT_NE(err_.find("Framebuffer: bad Console 'steal' from " + path_ + " (keep or take)"), std::string::npos) << err_;
    stop();
}

TEST_F(FramebufferDriverTest, TheTextConsoleIsKeptOffOrTaken) {
    fake::FakeFramebuffer f(40, 24, 16, true);
    f.index = 1;
    system_.add("/dev/fb1", &f);
    // Bound, but all consoles on fb0: this one is free.
    system_.console_bound = true;
    ASSERT_EQ(init(" Device '/dev/fb1'\n"), 0) << err_;
    stop();
    // Console 3 is drawn on fb1.
    f.con2fb[2] = 1;
    EXPECT_LT(init(" Device '/dev/fb1'\n"), 0);
    EXPECT_EQ(err_,
              "Framebuffer: /dev/fb1 carries the text console, which would draw over the display: move the console off "
              "it with fbcon=map:<framebuffer numbers> on the kernel command line, or set Console 'take'\n");
    stop();
    // Not bound (no framebuffer console, or it was unbound): the map means nothing.
    system_.console_bound = false;
    ASSERT_EQ(init(" Device '/dev/fb1'\n"), 0) << err_;
    stop();
    EXPECT_TRUE(system_.console_modes.empty()) << "keep leaves the terminal alone";

    // Taken: graphics before the first pixel, text at the end.
    system_.console_bound = true;
    // Forgets the earlier starts, whose "map" entries would otherwise be found first by the order
    // check below.
    system_.calls.clear();
    ASSERT_EQ(init(" Device '/dev/fb1'\n Console 'take'\n", 0), 0) << err_;
    EXPECT_EQ(system_.console_modes, std::vector<int>{KD_GRAPHICS});
    const auto& calls = system_.calls;
    EXPECT_LT(std::find(calls.begin(), calls.end(), "set_console_mode"), std::find(calls.begin(), calls.end(), "map"))
        << "switched before the memory is written";
    // The terminal stays open as long as the driver runs, and is closed by the stop after going
    // back to text.
    EXPECT_EQ(system_.console_open(), 1);
    stop(0);
    EXPECT_EQ(system_.console_modes, (std::vector<int>{KD_GRAPHICS, KD_TEXT}));
    EXPECT_EQ(system_.console_open(), 0);
}

TEST_F(FramebufferDriverTest, TheTerminalIsGivenBackWhenTheStartFailsAfterTheSwitch) {
    fake::FakeFramebuffer f(40, 24, 16, true);
    system_.add("/dev/fb0", &f);
    // Mapping comes after the switch to graphics, so this failure has to undo the switch.
    f.map_fails = true;
    EXPECT_LT(init(" Console 'take'\n"), 0);
    // Checked before stop(): the failed start itself restores text mode.
    EXPECT_EQ(system_.console_modes, (std::vector<int>{KD_GRAPHICS, KD_TEXT}));
    EXPECT_EQ(system_.console_open(), 0);
    stop();
    EXPECT_EQ(system_.console_modes.size(), 2u) << "given back once";

    // The switch refused: no start, nothing to give back.
    f.map_fails = false;
    system_.console_modes.clear();
    system_.console_mode_errno = EPERM;
    EXPECT_LT(init(" Console 'take'\n"), 0);
    EXPECT_EQ(err_, "Framebuffer: cannot switch /dev/tty0 to graphics: Operation not permitted (Console 'take' needs "
                    "CAP_SYS_TTY_CONFIG)\n");
    EXPECT_EQ(system_.console_open(), 0);
    // The refused switch ends the start before the memory is mapped.
    EXPECT_EQ(f.maps, 0);
    // Cleared so that only the failing open remains. No stop() lies between these two starts: a
    // failed one must not hinder the next.
    system_.console_mode_errno = 0;
    system_.console_open_errno = EACCES;
    EXPECT_LT(init(" Console 'take'\n"), 0);
    EXPECT_EQ(err_, "Framebuffer: Console 'take' cannot open /dev/tty0: Permission denied\n");
    stop();
}

TEST_F(FramebufferDriverTest, ADeviceThatGoesAwayIsReopenedAndRepaintedWholeInItsNewLayout) {
    fake::FakeFramebuffer f(40, 24, 16, true);
    system_.add("/dev/fb0", &f);
    ASSERT_EQ(init(""), 0) << err_;
    paint(1, 1, 4, 4, RED);

    f.gone = true;
    // paint() does not capture output itself, and the loss is noticed and reported while it draws.
    // The second paint() must not report it again.
    testing::internal::CaptureStderr();
    paint(6, 6, 4, 4, TEAL);
    paint(8, 8, 4, 4, GREY);  // while away: nothing goes anywhere
    err_ = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err_, "Framebuffer: device lost, /dev/fb0: No such device\n");
    EXPECT_EQ(system_.open_descriptors(), 0);
    EXPECT_EQ(system_.mappings(), 0);
    err_.clear();
    for (int i = 0; i < 3; ++i) run_timers_after(1000);
    EXPECT_EQ(err_, "") << "failed attempts stay silent";
    // One open from init() and one from each of the three passes. The quotes in the search text
    // make it match whole entries only, not longer names containing "open".
    EXPECT_EQ(count_of(testing::PrintToString(system_.calls), "\"open\""), 4) << "one attempt a second";

    // Back as another framebuffer: 32 bits, larger, with an offset.
    fake::FakeFramebuffer back(48, 32, 32, false, 3, 2, 1);
    back.fill(SENTINEL);
    // Overwrites the object system_ points to, so the same path now leads to another layout; gone
    // is replaced along with the rest.
    f = back;
    run_timers_after(1000);
    // Cuts off whatever the timer code prints from "Huh?" on. Without that text find() gives npos
    // and the whole string is compared.
    EXPECT_EQ(err_.substr(0, err_.find("Huh?")), "Framebuffer: device back, 48x32\n");  // no timer left is fine
    expect_screen(f);
    // Row 9, column 9 lies in the rectangle painted second, after the loss: the layers keep
    // drawings made without a device, even though the display grows from 40 to 48 columns.
    EXPECT_EQ(f.pixel(9, 9), f.value_of(GREY.R, GREY.G, GREY.B)) << "what was drawn while it was away";

    // A new layout set while the daemon draws is a loss too, and back a second later.
    err_.clear();
    f.var.bits_per_pixel = 24;
    f.var.transp = {};
    // Still 53 pixels a line, 48 visible, 2 of offset and 3 of padding, but now 3 bytes each: 159
    // bytes.
    f.fix.line_length = (48 + 2 + 3) * 3;
    // Wipes the old picture, so the check at the end passes only if the whole screen is painted
    // again, not just the small rectangle.
    f.fill(SENTINEL);
    testing::internal::CaptureStderr();
    paint(0, 0, 2, 2, TEAL);
    // Set here and appended to by the timer run, so the loss and the return are compared as one
    // text, in order.
    err_ = testing::internal::GetCapturedStderr();
    run_timers_after(1000);
    EXPECT_EQ(err_.substr(0, err_.find("Huh?")),
              "Framebuffer: device lost, /dev/fb0: the layout changed\nFramebuffer: device back, 48x32\n");
    expect_screen(f);
    stop();
}

TEST_F(FramebufferDriverTest, BacklightBlanksAndUnblanks) {
    fake::FakeFramebuffer f(40, 24, 16, true);
    system_.add("/dev/fb0", &f);
    ASSERT_EQ(init(""), 0) << err_;
    EXPECT_EQ(test::evaluate_number("LCD::backlight(0)"), 0);
    // Any level above 0 counts as on: 2 is reported back as 1 and unblanks the screen.
    EXPECT_EQ(test::evaluate_number("LCD::backlight(2)"), 1);
    EXPECT_EQ(f.blanks, (std::vector<int>{FB_BLANK_POWERDOWN, FB_BLANK_UNBLANK}));
    stop();
}
