// End to end in one process: a configuration file, the SmartScreen driver on fake screens of
// both families (pseudo-terminals found through a fixture device and sysfs tree), widgets
// driven by their timers, and the fake's own picture compared with the composed screen after
// every fault: a screen that vanishes and comes back under another name, one that stops reading
// for a while or for good, a port refused at open; the four orientations and the models' hello
// answers; the changed boxes cut and merged as they go on the wire.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "core/serial_port.h"
#include "drivers/drv.h"
#include "drivers/frame_shadow.h"
#include "drivers/gfx.h"
#include "drivers/smartscreen_ports.h"
#include "expr/evaluator.h"
#include "expr/value.h"
#include "fakes/fake_screen.h"
#include "sched/event.h"
#include "sched/timer.h"
#include "support/settings_guard.h"
#include "support/evaluate.h"
#include "support/test_support.h"
#include "widgets/layout.h"
#include "widgets/widget.h"
#include "widgets/widget_classes.h"

namespace {

using Model = fake::FakeScreen::Model;
constexpr const char* SECTION = "Display:screen";

long long now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return 1LL * t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

std::uint16_t to565(Rgba p) { return static_cast<std::uint16_t>((p.R >> 3) << 11 | (p.G >> 2) << 5 | (p.B >> 3)); }

std::vector<std::uint16_t> composed_screen() {
    std::vector<std::uint16_t> screen;
    for (int y = 0; y < display_rows; ++y)
        for (int x = 0; x < display_cols; ++x) screen.push_back(to565(gfx_get_pixel(y, x)));
    return screen;
}

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::string config(const std::string& keys, const std::string& layout = "") {
    return "Display screen {\n Driver 'SmartScreen'\n Font '6x8'\n" + keys +
           "}\n"
           "Widget counter {\n class 'Text'\n expression counter = counter + 1\n width 8\n"
           " foreground 'ff0000'\n update 100\n}\n"
           "Widget corner {\n class 'Text'\n expression 'top left'\n width 8\n foreground '0000ff'\n update 1000\n}\n"
           "Layout main {\n Row1.Col1 'corner'\n Row3.Col2 'counter'\n" +
           layout + "}\n";
}

class SmartScreenEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        timer_set_clock(nullptr);  // real time: family B's gap is measured by the fake as it reads
        screen_set_roots({tree_.dev(), tree_.sys()});
        // The loop's timer list is never empty, with or without a layout.
        timer_schedule([](void*) {}, nullptr, 60000, 0);
    }
    void TearDown() override {
        if (running_) shutdown(1);
        group_timer_release();
        timer_release();
        fd_event_release();
        cfg_release();
        screen_set_roots({});
        got_signal = 0;
    }

    // drv_init on the configuration; its messages in err_.
    int start(const std::string& text, int quiet = 1) {
        cfg_release();
        test::write_file(dir_.file("tablotron.conf"), text);
        EXPECT_EQ(cfg_read_file(dir_.file("tablotron.conf").c_str()), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = drv_init(SECTION, "SmartScreen", quiet);
        err_ = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (result == 0) {
            running_ = true;
            register_graphic_widgets();
        }
        return result;
    }
    void load_layout() {
        testing::internal::CaptureStdout();
        layout_load("main");
        testing::internal::GetCapturedStdout();
    }
    void shutdown(int quiet) {
        testing::internal::CaptureStdout();
        drv_shutdown(quiet);
        release_widgets();
        testing::internal::GetCapturedStdout();
        running_ = false;
    }
    // The main loop for ms of real time: timers and descriptor watches. Counts its passes.
    void pump(int ms) {
        const long long end = now_ms() + ms;
        while (now_ms() < end) {
            TimerDelay delay;
            timer_run_due(&delay);
            if (delay.tv_sec > 0 || delay.tv_nsec > 5000000) delay = TimerDelay{0, 5000000};
            fd_event_wait(&delay);
            ++passes_;
        }
    }
    // Pumps until the daemon has written and the screen read everything; at most 5 s.
    bool flushed(const fake::FakeScreen& screen) {
        for (const long long end = now_ms() + 5000; now_ms() < end;) {
            pump(20);
            if (screen.drained(50)) return true;
        }
        return false;
    }
    // Pumps until the screen has read everything and shows what is composed; at most ms.
    bool settles(const fake::FakeScreen& screen, int ms, const std::function<std::vector<std::uint16_t>()>& seen) {
        const long long end = now_ms() + ms;
        while (now_ms() < end) {
            pump(20);
            if (flushed(screen) && seen() == composed_screen()) return true;
        }
        return false;
    }
    bool settles(const fake::FakeScreen& screen, int ms = 5000) {
        return settles(screen, ms, [&] { return screen.picture(); });
    }

    // The whole screen in one colour: more than the port holds at once.
    static void paint_all(Rgba colour) {
        std::fill(gfx_layer(0), gfx_layer(0) + static_cast<std::size_t>(layout_rows) * layout_cols, colour);
        gfx_blit(0, 0, layout_rows, layout_cols);
    }

    fake::ScreenTree tree_;
    test::TempDir dir_;
    std::string err_;
    bool running_ = false;
    long long passes_ = 0;

private:
    test::SettingsGuard settings_;
};

// The picture of a screen turned by 180 degrees, as the viewer of a reverse orientation sees it.
std::vector<std::uint16_t> turned(std::vector<std::uint16_t> picture) {
    std::reverse(picture.begin(), picture.end());
    return picture;
}

struct OrientationCase {
    Model model;
    const char* orientation;
    int width, height;  // the display in that orientation
    int told;           // the orientation the screen was told
    int level;          // the brightness level for 'Brightness 80'
};

class SmartScreenOrientations : public SmartScreenEndToEnd, public testing::WithParamInterface<OrientationCase> {};

TEST_P(SmartScreenOrientations, HelloSizeOrientationAndBrightnessThenThePictureAsComposed) {
    const OrientationCase& c = GetParam();
    fake::FakeScreen screen(c.model);
    tree_.add_screen("ttyACM0", screen);
    ASSERT_EQ(start(config(std::string(" Orientation '") + c.orientation + "'\n Brightness 80\n LED '102030'\n")), 0)
        << err_;
    EXPECT_EQ(display_cols, c.width);
    EXPECT_EQ(display_rows, c.height);
    load_layout();
    const bool reversed_b = screen.family_b() && std::string(c.orientation).rfind("reverse", 0) == 0;
    EXPECT_TRUE(settles(screen, 5000, [&] { return reversed_b ? turned(screen.picture()) : screen.picture(); }))
        << screen.faults_text();
    EXPECT_EQ(screen.orientation(), c.told);
    EXPECT_EQ(screen.brightness(), c.level);
    EXPECT_EQ(screen.hellos(), 1);
    const std::vector<std::string> commands = screen.commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[0], "hello");
    EXPECT_EQ(commands[1], "orientation");
    EXPECT_EQ(commands[2], "brightness");
    const bool led = screen.sub_revision() == 0x02 || screen.sub_revision() == 0x12;
    EXPECT_EQ(screen.led(), led ? 0x102030u : 0xFFFFFFFFu);
    EXPECT_EQ(screen.boxes().front().x1 - screen.boxes().front().x0 + 1, c.width) << "the whole screen first";
    EXPECT_EQ(screen.boxes().front().y1 - screen.boxes().front().y0 + 1, c.height);
    EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
    shutdown(1);
}

std::string case_name(const testing::TestParamInfo<OrientationCase>& info) {
    static constexpr const char* MODELS[] = {"A_original", "A_35", "A_5", "A_7", "B_01", "B_02", "B_11", "B_12"};
    std::string name = std::string(MODELS[static_cast<int>(info.param.model)]) + "_" + info.param.orientation;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndOrientations, SmartScreenOrientations,
    testing::Values(OrientationCase{Model::a_original, "portrait", 320, 480, 0, 51},
                    OrientationCase{Model::a_35, "landscape", 480, 320, 2, 51},
                    OrientationCase{Model::a_5, "reverse-portrait", 480, 800, 1, 51},
                    OrientationCase{Model::a_7, "reverse-landscape", 1024, 600, 3, 51},
                    OrientationCase{Model::b_01, "portrait", 320, 480, 0, 0},
                    OrientationCase{Model::b_11, "landscape", 480, 320, 1, 204},
                    OrientationCase{Model::b_12, "reverse-portrait", 320, 480, 0, 204},
                    OrientationCase{Model::b_02, "reverse-landscape", 480, 320, 1, 0}),
    case_name);

TEST_F(SmartScreenEndToEnd, VanishedScreenIsLostOnceAndWholeAgainUnderAnotherName) {
    auto first = std::make_unique<fake::FakeScreen>(Model::a_35);
    tree_.add_screen("ttyACM0", *first);
    ASSERT_EQ(start(config("")), 0) << err_;
    load_layout();
    ASSERT_TRUE(settles(*first)) << first->faults_text();
    EXPECT_TRUE(first->faults().empty()) << first->faults_text();

    testing::internal::CaptureStderr();
    first->vanish();
    tree_.remove("ttyACM0");
    pump(2500);  // the counter goes on meanwhile, and the port is looked for
    fake::FakeScreen second(Model::b_11);  // another screen, another family, another number
    tree_.add_screen("ttyACM3", second);
    const bool back = settles(second);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << err << second.faults_text();
    EXPECT_EQ(count_of(err, "SmartScreen: screen lost, port gone: hang-up\n") +
                  count_of(err, "SmartScreen: screen lost, port failed: "),
              1)
        << err;
    EXPECT_EQ(count_of(err, "SmartScreen: screen back, 320x480\n"), 1) << err;
    EXPECT_EQ(count_of(err, "Error:"), 0) << "failed attempts are not reported one by one\n" << err;
    EXPECT_EQ(second.commands()[0], "hello");
    EXPECT_EQ(second.commands()[1], "orientation");
    EXPECT_EQ(second.brightness(), 127);
    EXPECT_TRUE(second.faults().empty()) << second.faults_text();
}

TEST_F(SmartScreenEndToEnd, ScreenThatStopsReadingForAWhileGetsEverythingWithoutBlockingTheLoop) {
    fake::FakeScreen screen(Model::b_12);
    tree_.add_screen("ttyACM0", screen);
    ASSERT_EQ(start(config("")), 0) << err_;
    load_layout();
    ASSERT_TRUE(settles(screen)) << screen.faults_text();

    // A whole screen that cannot go at once: the port fills, the loop keeps running.
    testing::internal::CaptureStderr();
    screen.stop_reading(true);
    paint_all(Rgba{0, 255, 0, 255});
    const long long before = passes_;
    pump(1500);
    EXPECT_GT(passes_ - before, 50) << "the main loop went on while the port was full";
    screen.stop_reading(false);
    const bool caught_up = settles(screen);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(caught_up) << screen.faults_text();
    EXPECT_EQ(count_of(err, "lost"), 0) << err;
    EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
    EXPECT_GE(screen.least_gap_ms(), 40.0);
}

TEST_F(SmartScreenEndToEnd, ScreenThatTakesNothingIsLostAndAReplacementIsWhole) {
    auto stuck = std::make_unique<fake::FakeScreen>(Model::a_original);
    tree_.add_screen("ttyACM0", *stuck);
    ASSERT_EQ(start(config("")), 0) << err_;
    load_layout();
    ASSERT_TRUE(settles(*stuck));

    testing::internal::CaptureStderr();
    stuck->stop_reading(true);
    paint_all(Rgba{0, 0, 255, 255});
    const long long before = passes_;
    pump(5000);
    EXPECT_GT(passes_ - before, 100) << "the main loop went on while the screen took nothing";
    // Unplugged and plugged back by its user: a new port.
    stuck.reset();
    tree_.remove("ttyACM0");
    fake::FakeScreen fresh(Model::a_original);
    tree_.add_screen("ttyACM1", fresh);
    const bool back = settles(fresh, 8000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << err << fresh.faults_text();
    EXPECT_EQ(count_of(err, "SmartScreen: screen lost, the screen takes no bytes\n"), 1) << err;
    EXPECT_EQ(count_of(err, "SmartScreen: screen back, 320x480\n"), 1) << err;
    EXPECT_TRUE(fresh.faults().empty()) << fresh.faults_text();
}

TEST_F(SmartScreenEndToEnd, RefusedPortNamesTheRuleAndAReopenThroughItIsSilent) {
    fake::FakeScreen screen(Model::a_35);
    tree_.add_screen("ttyACM0", screen);
    screen.refuse_opening(true);
    EXPECT_LT(start(config("")), 0);
    EXPECT_NE(err_.find("SmartScreen: the screen at " + tree_.dev() + "/ttyACM0 is present, but this user may not "
                        "open it (Permission denied): install the udev rule "
                        "packaging/udev/60-tablotron-smartscreen.rules"),
              std::string::npos)
        << err_;
    screen.refuse_opening(false);
    drv_shutdown(1);

    // Refused while it is looked for again: nothing said until it is back.
    ASSERT_EQ(start(config("")), 0) << err_;
    load_layout();
    ASSERT_TRUE(settles(screen));
    testing::internal::CaptureStderr();
    screen.refuse_opening(true);
    EXPECT_EQ(test::evaluate_number("LCD::backlight(0)"), 0.0);
    screen.vanish();
    fake::FakeScreen again(Model::a_35);
    tree_.add_screen("ttyACM0", again);
    again.refuse_opening(true);
    pump(2500);
    again.refuse_opening(false);
    const bool back = settles(again);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(count_of(err, "SmartScreen: screen lost"), 1) << err;
    EXPECT_EQ(count_of(err, "Permission denied"), 0) << err;
    EXPECT_FALSE(again.screen_on()) << "the backlight setting survives the reopen";
}

TEST_F(SmartScreenEndToEnd, PortAndProtocolErrorsAtStart) {
    EXPECT_LT(start(config("")), 0);
    EXPECT_NE(err_.find("SmartScreen: no screen found"), std::string::npos) << err_;
    fake::FakeScreen screen(Model::b_01);
    tree_.add("ttyACM0", screen.port(), 0x2341, 0x0043, "853", "Uno");
    EXPECT_LT(start(config(" Port '" + tree_.dev() + "/ttyACM0'\n")), 0);
    EXPECT_NE(err_.find("cannot tell the screen family of " + tree_.dev() +
                        "/ttyACM0 (USB 2341:0043, serial '853'): set 'Display:screen.Protocol' to 'A' or 'B'"),
              std::string::npos)
        << err_;
    EXPECT_LT(start(config(" Orientation 'sideways'\n")), 0);
    EXPECT_NE(err_.find("bad Orientation 'sideways'"), std::string::npos) << err_;
    // A given path and family need no identity.
    ASSERT_EQ(start(config(" Port '" + screen.port() + "'\n Protocol 'B'\n")), 0) << err_;
    EXPECT_EQ(screen.hellos(), 1);
}

TEST_F(SmartScreenEndToEnd, BacklightAndBrightnessAnswerWhatTheySet) {
    struct Case {
        Model model;
        const char* off;   // the command that the screen off sends
        int level_80;      // brightness level after LCD::brightness(80)
        int level_off;     // after LCD::backlight(0); -1 the level stays
    };
    for (const Case& c : {Case{Model::a_35, "off", 51, -1}, Case{Model::b_11, "brightness", 204, 0},
                          Case{Model::b_01, "brightness", 0, 1}}) {
        fake::FakeScreen screen(c.model);
        tree_.add_screen("ttyACM0", screen);
        ASSERT_EQ(start(config("")), 0) << err_;
        ASSERT_TRUE(flushed(screen));
        screen.clear_log();
        EXPECT_EQ(test::evaluate_number("LCD::brightness(80)"), 80.0);
        EXPECT_EQ(test::evaluate_number("LCD::brightness(140)"), 100.0);
        EXPECT_EQ(test::evaluate_number("LCD::brightness(80)"), 80.0);
        ASSERT_TRUE(flushed(screen));
        EXPECT_EQ(screen.brightness(), c.level_80);
        EXPECT_EQ(test::evaluate_number("LCD::backlight(0)"), 0.0);
        ASSERT_TRUE(flushed(screen));
        EXPECT_EQ(screen.commands().back(), c.off);
        if (c.level_off >= 0) {
            EXPECT_EQ(screen.brightness(), c.level_off);
        }
        EXPECT_FALSE(screen.screen_on() && !screen.family_b());
        EXPECT_EQ(test::evaluate_number("LCD::backlight(7)"), 1.0);
        ASSERT_TRUE(flushed(screen));
        EXPECT_EQ(screen.brightness(), c.level_80);
        EXPECT_TRUE(screen.screen_on());
        EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
        shutdown(1);
        cfg_release();
    }
}

TEST_F(SmartScreenEndToEnd, GreetingThenFarewellStayOnTheScreen) {
    fake::FakeScreen screen(Model::b_11);
    tree_.add_screen("ttyACM0", screen);
    ASSERT_EQ(start(config(""), 0), 0) << err_;  // 3 seconds of greeting
    ASSERT_TRUE(flushed(screen));
    for (std::uint16_t p : screen.picture()) ASSERT_EQ(p, 0xFFFF) << "the greeting is cleared";
    // Stopped by a signal, as the service is: the farewell still goes out whole.
    got_signal = SIGTERM;
    shutdown(0);
    ASSERT_TRUE(flushed(screen));
    // The farewell's lines at the top, in the default black, the rest white.
    const auto picture = screen.picture();
    int ink = 0, bottom = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 320; ++x) {
            const std::uint16_t p = picture[static_cast<std::size_t>(y * 320 + x)];
            ASSERT_TRUE(p == 0x0000 || p == 0xFFFF) << x << "," << y;
            if (p == 0xFFFF) continue;
            bottom = std::max(bottom, y);
            ++ink;
        }
    EXPECT_LT(bottom, 24);
    EXPECT_GT(ink, 10);
    EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
}

// Rectangles drawn one after another, as the wire sees them: family A sends each cut to its
// changes (the pass's together); family B holds what comes during the gap after a send and merges boxes
// where one bitmap costs fewer bytes than two.
struct BoxCase {
    const char* name;
    Model model;
    std::vector<PixelBox> drawn;  // each filled with a new colour (empty: redrawn as it is)
    std::vector<fake::FakeScreen::Box> expected;
};

TEST_F(SmartScreenEndToEnd, BoxesAreCutToTheirChangesAndMergedOnlyWhereThatSendsLess) {
    const BoxCase cases[] = {
        {"A: a box as drawn", Model::a_35, {{10, 20, 14, 30}}, {{20, 10, 29, 13}}},
        {"A: each at once", Model::a_35, {{10, 20, 14, 30}, {12, 25, 16, 40}}, {{20, 10, 29, 13}, {25, 12, 39, 15}}},
        {"A: unchanged sends nothing", Model::a_35, {{0, 0, 0, 0}}, {}},
        {"B: neighbours merge", Model::b_11, {{100, 100, 108, 150}, {108, 100, 116, 150}}, {{100, 100, 149, 115}}},
        {"B: a clock at the top and a bar at the bottom stay two",
         Model::b_11,
         {{0, 0, 16, 100}, {460, 0, 470, 320}},
         {{0, 0, 99, 15}, {0, 460, 319, 469}}},
        {"B: a box inside another",
         Model::b_11,
         {{200, 10, 260, 300}, {220, 50, 230, 60}},
         {{10, 200, 299, 259}}},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeScreen screen(c.model);
        tree_.add_screen("ttyACM0", screen);
        ASSERT_EQ(start(config("")), 0) << err_;
        ASSERT_TRUE(flushed(screen));
        pump(200);  // the gap after the whole screen is over
        Rgba* layer = gfx_layer(0);
        // A pixel of its own first, so that what follows comes during the gap (family B).
        layer[479 * layout_cols + 319] = Rgba{9, 9, 9, 255};
        gfx_blit(479, 319, 1, 1);
        std::uint8_t shade = 40;
        for (const PixelBox& box : c.drawn) {
            shade = static_cast<std::uint8_t>(shade + 40);
            for (int r = box.row0; r < box.row1; ++r)
                for (int col = box.col0; col < box.col1; ++col)
                    layer[r * layout_cols + col] = Rgba{shade, 0, shade, 255};
            // The empty box redraws a pixel that did not change.
            if (box.empty()) gfx_blit(box.row0, box.col0, 1, 1);
            else gfx_blit(box.row0, box.col0, box.height(), box.width());
        }
        pump(300);
        ASSERT_TRUE(flushed(screen));
        auto boxes = screen.boxes();
        ASSERT_FALSE(boxes.empty());
        boxes.erase(boxes.begin());  // the whole screen
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.front().x0, 319);  // the pixel of its own
        boxes.erase(boxes.begin());
        ASSERT_EQ(boxes.size(), c.expected.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].x0, c.expected[i].x0) << i;
            EXPECT_EQ(boxes[i].y0, c.expected[i].y0) << i;
            EXPECT_EQ(boxes[i].x1, c.expected[i].x1) << i;
            EXPECT_EQ(boxes[i].y1, c.expected[i].y1) << i;
        }
        EXPECT_EQ(screen.picture(), composed_screen());
        EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
        shutdown(1);
        cfg_release();
    }
}

// Writes to the port, counted through the system-call table.
int port_writes = 0;
const SerialSystem* counted_system = nullptr;
ssize_t counting_write(int fd, const void* bytes, std::size_t size) {
    ++port_writes;
    return counted_system->write(fd, bytes, size);
}

// Each write to the port costs more than its bytes: family A writes the bitmaps of one main-loop
// pass together once the pass is over, and the goodbye still reaches the screen.
TEST_F(SmartScreenEndToEnd, FamilyAWritesTheBoxesOfOnePassTogether) {
    fake::FakeScreen screen(Model::a_35);
    tree_.add_screen("ttyACM0", screen);
    ASSERT_EQ(start(config("")), 0) << err_;
    ASSERT_TRUE(flushed(screen));
    screen.clear_log();

    static SerialSystem table;
    counted_system = &serial_system();
    table = *counted_system;
    table.write = counting_write;
    port_writes = 0;
    serial_set_system(&table);
    Rgba* layer = gfx_layer(0);
    for (const int row : {10, 200, 400}) {
        for (int c = 30; c < 50; ++c) layer[row * layout_cols + c] = Rgba{200, 10, 10, 255};
        gfx_blit(row, 30, 1, 20);
    }
    EXPECT_EQ(port_writes, 0) << "written before the pass was over";
    pump(100);
    ASSERT_TRUE(flushed(screen));
    serial_set_system(counted_system);
    EXPECT_EQ(port_writes, 1);
    EXPECT_EQ(screen.bitmaps(), 3);
    EXPECT_EQ(screen.picture(), composed_screen());

    // The goodbye's lines are small boxes of one pass too.
    shutdown(0);
    ASSERT_TRUE(screen.drained(2000));
    int ink = 0;
    for (const std::uint16_t p : screen.picture()) {
        ASSERT_TRUE(p == 0x0000 || p == 0xFFFF) << "the goodbye screen, black on white";
        ink += p == 0x0000;
    }
    EXPECT_GT(ink, 10);
    EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
}

}  // namespace
