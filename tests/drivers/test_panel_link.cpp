// The panel link against a fake device record: the whole screen at start, boxes cut to their
// changes, boxes held back and merged while a send is pending or the gap runs, and a device
// that is lost, stays away and comes back with another size.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <deque>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "drivers/panel_link.h"
#include "sched/timer.h"
#include "support/settings_guard.h"

namespace {

struct Sent {
    PixelBox box;
    std::vector<unsigned char> pixels;
};

// What the fake device does and was asked; the tests set the answers.
struct FakeDevice {
    int width = 8;
    int height = 6;
    bool present = true;
    std::deque<PanelAnswer> answers;         // for the next sends; ok once empty
    std::deque<PanelAnswer> resume_answers;  // for the next resumes; ok once empty
    std::vector<Sent> sent;
    std::vector<bool> opens;  // the again flag of each open
    int closes = 0;
    std::vector<int> resume_waits;
};
FakeDevice device;

bool fake_open(void*, bool again, int* width, int* height) {
    device.opens.push_back(again);
    if (!device.present) return false;
    *width = device.width;
    *height = device.height;
    return true;
}
void fake_close(void*) { ++device.closes; }
// Three bytes a pixel, blue first: a layout the link must not know about.
void fake_encode(void*, const Rgba* in, int count, unsigned char* out) {
    for (int i = 0; i < count; ++i) {
        *out++ = in[i].B;
        *out++ = in[i].G;
        *out++ = in[i].R;
    }
}
PanelAnswer next(std::deque<PanelAnswer>& answers, std::string* reason) {
    if (answers.empty()) return PanelAnswer::ok;
    const PanelAnswer answer = answers.front();
    answers.pop_front();
    if (answer == PanelAnswer::lost) *reason = "port gone: EIO";
    return answer;
}
PanelAnswer fake_send(void*, const PixelBox& box, unsigned char* pixels, std::string* reason) {
    // The head room is the device's to write into.
    for (int i = 1; i <= 4; ++i) pixels[-i] = 0xEE;
    device.sent.push_back({box, {pixels, pixels + static_cast<std::size_t>(box.height() * box.width() * 3)}});
    return next(device.answers, reason);
}
PanelAnswer fake_resume(void*, int wait_ms, std::string* reason) {
    device.resume_waits.push_back(wait_ms);
    return next(device.resume_answers, reason);
}

extern const Driver FAKE_DRIVER;
constexpr PanelOps OPS = {&FAKE_DRIVER, "drv_fake", "panel", 3, 4, 1000, 50,
                          fake_open, fake_close, fake_encode, fake_send, fake_resume};
PanelLink link_(OPS, nullptr);
void fake_blit(int row, int col, int height, int width) { link_.blit(row, col, height, width); }
void fake_flush() { link_.flush(); }
const Driver FAKE_DRIVER = {"Fake", nullptr, nullptr, nullptr, fake_blit, fake_flush};

timeval clock_now{7000000, 0};
void test_clock(timeval* now) { *now = clock_now; }

constexpr Rgba RED{255, 0, 0, 255};
constexpr Rgba BLUE{0, 0, 255, 255};

class PanelLinkTest : public testing::Test {
protected:
    void SetUp() override {
        device = FakeDevice{};
        timer_set_clock(test_clock);
        cfg_release();
        // A timer of the layout's, as in the daemon: the gap needs one only while a box waits.
        timer_schedule([](void*) {}, nullptr, 60000, 0);
    }
    void TearDown() override {
        testing::internal::CaptureStderr();
        link_.quit(1);
        testing::internal::GetCapturedStderr();
        timer_release();
        timer_set_clock(nullptr);
        cfg_release();
    }
    void start() {
        testing::internal::CaptureStderr();
        ASSERT_EQ(link_.start("Display:Fake", 1), 0);
        err_ = testing::internal::GetCapturedStderr();
    }
    // Paints a rectangle on the middle layer and hands it over, as a widget does.
    static void paint(int row, int col, int height, int width, Rgba colour) {
        for (int r = row; r < row + height; ++r)
            for (int c = col; c < col + width; ++c) gfx_layer(1)[r * layout_cols + c] = colour;
        gfx_blit(row, col, height, width);
    }
    void run_timers_after(int ms) {
        clock_now.tv_usec += ms * 1000L;
        clock_now.tv_sec += clock_now.tv_usec / 1000000;
        clock_now.tv_usec %= 1000000;
        TimerDelay delay;
        testing::internal::CaptureStderr();
        timer_run_due(&delay);
        err_ = testing::internal::GetCapturedStderr();
    }
    static std::vector<PixelBox> boxes() {
        std::vector<PixelBox> out;
        for (const Sent& s : device.sent) out.push_back(s.box);
        return out;
    }

    std::string err_;

private:
    test::SettingsGuard settings_;
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const PixelBox& b) {
    return os << "{" << b.row0 << "," << b.col0 << "," << b.row1 << "," << b.col1 << "}";
}

TEST_F(PanelLinkTest, StartSendsTheWholeScreenThenOnlyChangedBoxes) {
    start();
    EXPECT_EQ(display_cols, 8);
    EXPECT_EQ(display_rows, 6);
    EXPECT_EQ(device.opens, std::vector<bool>{false});
    ASSERT_EQ(boxes(), (std::vector<PixelBox>{{0, 0, 6, 8}}));
    EXPECT_EQ(device.sent[0].pixels.size(), 6u * 8 * 3);
    device.sent.clear();
    run_timers_after(50);  // the gap after the first send

    paint(1, 1, 3, 4, RED);
    paint(1, 1, 3, 4, RED);  // the same again: nothing to send
    ASSERT_EQ(boxes(), (std::vector<PixelBox>{{1, 1, 4, 5}}));
    EXPECT_EQ(device.sent[0].pixels[0], 0);
    EXPECT_EQ(device.sent[0].pixels[2], 255);  // the device's own byte order
    run_timers_after(50);

    // A wide rectangle with one changed pixel sends that pixel only.
    gfx_layer(1)[2 * layout_cols + 6] = BLUE;
    gfx_blit(0, 0, 6, 8);
    EXPECT_EQ(device.sent.back().box, (PixelBox{2, 6, 3, 7}));
    EXPECT_EQ(device.sent.size(), 2u);
}

TEST_F(PanelLinkTest, BoxesWaitWhileASendIsPendingAndMergeWhereThatSendsLess) {
    struct Case {
        const char* what;
        std::vector<PixelBox> painted;   // while the whole screen is still being written
        std::vector<PixelBox> expected;  // sent afterwards, one per gap
    } cases[] = {
        {"neighbours merge", {{0, 0, 1, 3}, {1, 0, 2, 3}}, {{0, 0, 2, 3}}},
        {"one inside the other", {{0, 0, 4, 4}, {1, 1, 2, 2}}, {{0, 0, 4, 4}}},
        {"top and bottom stay apart", {{0, 0, 1, 8}, {5, 0, 6, 8}}, {{0, 0, 1, 8}, {5, 0, 6, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device = FakeDevice{};
        device.answers = {PanelAnswer::pending};
        device.resume_answers = {PanelAnswer::pending, PanelAnswer::ok};
        start();
        ASSERT_TRUE(link_.busy());
        for (const PixelBox& b : c.painted) paint(b.row0, b.col0, b.height(), b.width(), &b == &c.painted[0] ? RED : BLUE);
        EXPECT_EQ(link_.waiting(), c.expected);
        EXPECT_EQ(device.sent.size(), 1u);

        link_.resume();  // the port took some bytes, not all
        EXPECT_EQ(device.sent.size(), 1u);
        link_.resume();  // the last byte went: now the gap
        EXPECT_EQ(device.resume_waits, (std::vector<int>{0, 0}));
        EXPECT_EQ(device.sent.size(), 1u);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            run_timers_after(49);
            EXPECT_EQ(device.sent.size(), i + 1) << "sent before the gap was over";
            run_timers_after(1);
            ASSERT_EQ(device.sent.size(), i + 2);
            EXPECT_EQ(device.sent.back().box, c.expected[i]);
            EXPECT_EQ(device.sent.back().pixels.size(), static_cast<std::size_t>(c.expected[i].height() * c.expected[i].width() * 3));
        }
        EXPECT_TRUE(link_.waiting().empty());
        testing::internal::CaptureStderr();
        link_.quit(1);
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(PanelLinkTest, FlushWaitsForThePortAndTheGap) {
    device.answers = {PanelAnswer::pending};
    device.resume_answers = {PanelAnswer::pending, PanelAnswer::ok};
    start();
    paint(0, 0, 1, 8, RED);
    paint(5, 0, 1, 8, BLUE);
    gfx_flush();
    EXPECT_FALSE(link_.busy());
    EXPECT_EQ(boxes(), (std::vector<PixelBox>{{0, 0, 6, 8}, {0, 0, 1, 8}, {5, 0, 6, 8}}));
    EXPECT_EQ(device.resume_waits, (std::vector<int>{100, 100}));
    // Taken from the copy when they go: the newest pixels.
    EXPECT_EQ(device.sent[1].pixels[2], 255);
    EXPECT_EQ(device.sent[2].pixels[0], 255);
}

TEST_F(PanelLinkTest, LostDeviceIsReopenedAboutOnceASecondAndRepaintedWhole) {
    start();
    run_timers_after(50);
    device.sent.clear();
    device.answers = {PanelAnswer::lost};
    testing::internal::CaptureStderr();
    paint(0, 0, 2, 2, RED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fake: panel lost, port gone: EIO\n");
    EXPECT_EQ(device.closes, 1);
    EXPECT_FALSE(link_.is_open());

    // Draws cost nothing while it is away, and the attempts stay silent.
    device.present = false;
    paint(3, 3, 2, 2, BLUE);
    EXPECT_EQ(device.sent.size(), 1u);
    run_timers_after(999);
    EXPECT_EQ(device.opens.size(), 1u);
    run_timers_after(1);
    EXPECT_EQ(device.opens, (std::vector<bool>{false, true}));
    EXPECT_EQ(err_, "");

    // Back with another size, and a loss in its first send is one more failed attempt.
    device.present = true;
    device.width = 10;
    device.height = 4;
    device.answers = {PanelAnswer::lost};
    run_timers_after(1000);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(device.closes, 2);
    run_timers_after(1000);
    EXPECT_EQ(err_, "Fake: panel back, 10x4\n");
    EXPECT_EQ(display_cols, 10);
    EXPECT_EQ(display_rows, 4);
    EXPECT_EQ(device.sent.back().box, (PixelBox{0, 0, 4, 10}));
    // The whole screen, with what was drawn while it was away.
    EXPECT_EQ(device.sent.back().pixels[(3 * 10 + 3) * 3], 255);
    run_timers_after(1000);
    EXPECT_EQ(device.opens.size(), 4u) << "no more attempts once back";
}

TEST_F(PanelLinkTest, TheFontKeySetsTheCell) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(link_.read_font("Display:Fake"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cell_width, 6);
    EXPECT_EQ(cell_height, 8);
}
