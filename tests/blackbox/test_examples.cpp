// Every example configuration starts and draws: those for the simulated display through the
// real binary, the photo-frame and framebuffer dashboards in this process on their fakes (the
// binary cannot see an in-process fake). Each must start without a single message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "blackbox/blackbox_fixture.h"
#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"
#include "drivers/gfx.h"
#include "drivers/smartscreen_ports.h"
#include "fakes/fake_frame.h"
#include "fakes/fake_framebuffer.h"
#include "fakes/fake_screen.h"
#include "plugins/plugin.h"
#include "sched/event.h"
#include "sched/timer.h"
#include "support/png_reader.h"
#include "support/settings_guard.h"
#include "widgets/layout.h"
#include "widgets/widget_classes.h"

namespace {

namespace fs = std::filesystem;

std::string source_file(const std::string& path) {
    return fs::path(TEST_FIXTURES_DIR).parent_path().parent_path().string() + "/" + path;
}

std::string example(const std::string& name) { return source_file("examples/" + name); }

std::size_t colours_in(const test::PngImage& image) {
    std::set<unsigned> colours;
    for (const Rgba& p : image.pixels) colours.insert(unsigned(p.R) << 16 | unsigned(p.G) << 8 | p.B);
    return colours.size();
}

// Pixels of one colour (alpha aside) in the rows from y0 to below y1.
int count_colour(const test::PngImage& image, Rgba colour, int y0 = 0, int y1 = -1) {
    if (y1 < 0) y1 = image.height;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgba p = image.at(x, y);
            n += p.R == colour.R && p.G == colour.G && p.B == colour.B;
        }
    return n;
}

class ImageExample : public test::BlackBox {
protected:
    void TearDown() override {
        if (pid_ > 0) test::wait_for_exit(pid_, 0);
    }

    // Runs a private copy of the example in the foreground.
    void start(const std::string& name, std::vector<std::string> extra = {}) {
        start_config(test::read_file(example(name)), std::move(extra));
    }
    void start_config(const std::string& text, std::vector<std::string> extra = {}) {
        test::write_file(config_path_, text);
        std::vector<std::string> args = {"-F", "-f", config_path_, "-o", png_};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = test::spawn_tablotron(args, dir_.file("stdout"), dir_.file("stderr"));
    }
    // The picture once done(picture) holds, or the last one after ten seconds.
    template <typename Done>
    test::PngImage picture_when(Done done) {
        test::PngImage last;
        for (int i = 0; i < 1000; ++i) {
            if (auto image = test::read_png(png_)) {
                last = *image;
                if (done(last)) break;
            }
            usleep(10 * 1000);
        }
        return last;
    }
    // Stops the daemon: a clean shutdown, and not one message on the way.
    void stop() {
        ASSERT_GT(pid_, 0);
        kill(pid_, SIGTERM);
        EXPECT_EQ(test::wait_for_exit(pid_), 0);
        pid_ = -1;
        EXPECT_EQ(test::read_file(dir_.file("stderr")), "");
    }

    const std::string png_ = dir_.file("out.png");
    pid_t pid_ = -1;
};

TEST_F(ImageExample, Demo) {
    start("demo.conf");
    // Clock, bars and labels in their colours; the first picture holds the base colour only.
    const test::PngImage image = picture_when([](const test::PngImage& p) { return colours_in(p) > 8; });
    EXPECT_GT(colours_in(image), 8u);
    EXPECT_GT(count_colour(image, {0xff, 0xc8, 0x50, 0xff}), 100) << "host name and clock";
    EXPECT_GT(count_colour(image, {0xf0, 0xa0, 0x40, 0xff}), 0) << "the disk bar";
    stop();
}

TEST_F(ImageExample, LayersWithAnImageAndATimer) {
    start("layered.conf", {"-c", "Variables.logo='" + example("logo.png") + "'"});
    const Rgba ring{240, 160, 64, 255};
    const Rgba title{0xff, 0xc8, 0x50, 0xff};
    const test::PngImage image = picture_when(
        [&](const test::PngImage& p) { return count_colour(p, ring) > 50 && count_colour(p, title) > 50; });
    EXPECT_GT(count_colour(image, ring), 50) << "the logo on layer 2";
    EXPECT_GT(count_colour(image, title), 50) << "the title on layer 1";
    // The timer turns the page every three seconds; the dot in front shows on odd pages.
    const Rgba dot{0xff, 0x50, 0x60, 0xff};
    const test::PngImage flipped = picture_when([&](const test::PngImage& p) { return count_colour(p, dot) > 0; });
    EXPECT_GT(count_colour(flipped, dot), 0) << "the timer never turned the page";
    stop();
}

TEST_F(ImageExample, CommandsAndTheFifo) {
    const std::string fifo = dir_.file("fifo");
    start("exec-fifo.conf", {"-c", "Variables.fifo='" + fifo + "'"});
    const Rgba ink{0xf0, 0xf0, 0xf0, 0xff};
    const Rgba message{0x70, 0xd0, 0x70, 0xff};
    // Second line (display rows 8 to 15, three file pixels each below a border of 6): the
    // output of uname -sr, there once the command's worker has run it.
    const test::PngImage kernel = picture_when([&](const test::PngImage& p) { return count_colour(p, ink, 30, 54) > 0; });
    EXPECT_GT(count_colour(kernel, ink, 30, 54), 50);

    // The FIFO exists while the daemon runs; what is written into it shows on the last line.
    for (int i = 0; i < 1000; ++i) {
        struct stat info {};
        if (stat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) break;
        usleep(10 * 1000);
    }
    {
        std::FILE* writer = std::fopen(fifo.c_str(), "w");
        ASSERT_NE(writer, nullptr);
        std::fputs("backup done\n", writer);
        std::fclose(writer);
    }
    const test::PngImage shown = picture_when([&](const test::PngImage& p) { return count_colour(p, message) > 40; });
    EXPECT_GT(count_colour(shown, message), 40);
    stop();
    EXPECT_FALSE(fs::exists(fifo)) << "removed at exit";
}

// The configuration that the reference manual shows as its example, taken from the page.
TEST_F(ImageExample, TheManualsExample) {
    const std::string page = test::read_file(source_file("packaging/tablotron.conf.5"));
    const auto section = page.find("\n.SH EXAMPLE\n.nf\n");
    ASSERT_NE(section, std::string::npos);
    const auto from = section + std::string("\n.SH EXAMPLE\n.nf\n").size();
    const auto to = page.find("\n.fi\n", from);
    ASSERT_NE(to, std::string::npos);
    start_config(page.substr(from, to - from + 1));
    // The clock in the foreground colour over the base colour, and the bar beneath it.
    const Rgba ink{0xe0, 0xe8, 0xf0, 0xff};
    const test::PngImage image = picture_when([&](const test::PngImage& p) { return count_colour(p, ink) > 100; });
    EXPECT_GT(count_colour(image, ink), 100);
    EXPECT_GT(count_colour(image, {0x10, 0x20, 0x30, 0xff}), 1000) << "the base colour";
    stop();
}

// The demo's disk figures are those of df: the use in percent and, as df -h shows them, the
// free space and the size. The widgets' expressions are read back through cfg().
TEST_F(ImageExample, DemoDiskFiguresAgreeWithDf) {
    test::write_file(config_path_, test::read_file(example("demo.conf")));
    const auto df = [] {
        std::string out;
        if (std::FILE* pipe = popen("df -P -h / 2>/dev/null | tail -n 1", "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, pipe)) out += line;
            pclose(pipe);
        }
        std::istringstream fields(out);
        std::string device, size, used, avail, percent;
        fields >> device >> size >> used >> avail >> percent;
        return std::vector<std::string>{size, avail, percent};
    };
    const auto before = df();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_FALSE(before[2].empty()) << "df gave nothing";
    const auto r = run({"-ii", "-f", config_path_},
                       "cfg('Widget:DiskText', 'expression')\ncfg('Widget:DiskBar', 'expression')\n"
                       "cfg('Widget:DiskFree', 'expression')\n");
    const auto after = df();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A busy machine may cross a boundary between the calls: either reading counts.
    bool agreed = false;
    for (const auto& d : {before, after}) {
        const std::string pct = d[2].substr(0, d[2].size() - 1);
        const std::string expected = "\neval> '" + pct + "'\neval> '" + pct + "'\neval> '  " + d[1] + " free of " +
                                     d[0] + " on /'\neval> \n";
        agreed = agreed || r.out == expected;
    }
    EXPECT_TRUE(agreed) << r.out << "df: " << before[0] << " " << before[1] << " " << before[2];
}

// An example's dashboard in this process, on a fake device: the example's display, widgets and
// layout started, the main loop run in real time, everything stopped again.
class DashboardExample : public testing::Test {
protected:
    // step(milliseconds since the start) after every pass of the loop, while the display runs:
    // true ends the run. The start must succeed, without a message.
    template <typename Step>
    void run_dashboard(const std::string& name, Step step) {
        test::write_file(dir_.file("tablotron.conf"), test::read_file(example(name)));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(cfg_read_file(dir_.file("tablotron.conf").c_str()), 0);
        plugins_init();
        const std::string section = "Display:" + cfg_lookup(nullptr, "Display", "").value_or("");
        const std::string driver = cfg_lookup(section.c_str(), "Driver", "").value_or("");
        const std::string layout = cfg_lookup(nullptr, "Layout", "").value_or("");
        const int started = drv_init(section.c_str(), driver.c_str(), 1);
        if (started == 0) {
            register_graphic_widgets();
            register_timer_widget();
            EXPECT_TRUE(layout_exists(layout.c_str()));
            layout_load(layout.c_str());
            struct timeval start {}, now {};
            gettimeofday(&start, nullptr);
            TimerDelay delay;
            do {
                if (timer_run_due(&delay) < 0) break;
                fd_event_wait(&delay);
                gettimeofday(&now, nullptr);
            } while (!step((now.tv_sec - start.tv_sec) * 1000L + (now.tv_usec - start.tv_usec) / 1000));
            drv_shutdown(1);
            release_widgets();
        }
        plugins_exit();
        group_timer_release();
        timer_release();
        fd_event_release();
        cfg_release();
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(started, 0) << err;
        EXPECT_EQ(err, "");
    }

    test::TempDir dir_;

private:
    test::SettingsGuard settings_;
};

// A photo frame on the fake USB bus, or a framebuffer behind its fake; the dashboard runs for a
// second and a half of real time.
class FrameExample : public DashboardExample {
protected:
    // The colours the dashboard put on the screen, taken before the shutdown clears it.
    std::set<std::uint32_t> colours;

    void run_example(const std::string& name, int width, int height) {
        fake::FakeFrame frame(width, height);
        fake::FakeSystem system;
        system.log_calls = false;
        frame.keep_data = false;
        system.add_bus();
        system.add_usb_device(0, 0x1908, 0x0102, &frame);
        run_for_a_while(name, [&] { colours.insert(frame.framebuffer().begin(), frame.framebuffer().end()); });
        EXPECT_TRUE(frame.faults().empty()) << frame.faults_text();
        EXPECT_EQ(system.open_handles(), 0);
    }

    // The same on a 16-bit framebuffer at the example's device.
    void run_framebuffer_example(const std::string& name, int width, int height) {
        fake::FakeFramebuffer screen(width, height, 16, true);
        fake::FakeFbSystem system;
        system.log_calls = false;
        system.add("/dev/fb1", &screen);
        run_for_a_while(name, [&] {
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) colours.insert(screen.pixel(x, y));
        });
        EXPECT_EQ(system.open_descriptors(), 0);
        EXPECT_EQ(display_cols, width);
    }

    template <typename Look>
    void run_for_a_while(const std::string& name, Look look) {
        run_dashboard(name, [&](long ms) {
            if (ms < 1500) return false;
            look();
            return true;
        });
        EXPECT_GT(colours.size(), 4u) << "texts and bars in their colours";
    }
};

TEST_F(FrameExample, Dashboard320x240) { run_example("frame-320x240.conf", 320, 240); }

TEST_F(FrameExample, Dashboard128x128) { run_example("frame-128x128.conf", 128, 128); }

TEST_F(FrameExample, FramebufferDashboard320x240) { run_framebuffer_example("framebuffer-320x240.conf", 320, 240); }

TEST_F(FrameExample, FramebufferDashboard480x320) { run_framebuffer_example("framebuffer-480x320.conf", 480, 320); }
// A smart screen on a pseudo-terminal, found through a fixture device tree; the dashboard runs
// for two seconds of real time, then the screen's picture must be the composed one.
class ScreenExample : public DashboardExample {
protected:
    void run_example(const std::string& name, fake::FakeScreen::Model model, int width, int height) {
        fake::FakeScreen screen(model);
        fake::ScreenTree tree;
        tree.add_screen("ttyACM0", screen);
        screen_set_roots({tree.dev(), tree.sys()});
        std::vector<std::uint16_t> composed, shown;
        int rows = 0, cols = 0;
        run_dashboard(name, [&](long ms) {
            rows = display_rows, cols = display_cols;
            // After two seconds, until the screen shows the composed screen (at most two more).
            if (ms < 2000 || !screen.drained(100)) return ms >= 4000;
            composed.clear();
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x) {
                    const Rgba p = gfx_get_pixel(y, x);
                    composed.push_back(static_cast<std::uint16_t>((p.R >> 3) << 11 | (p.G >> 2) << 5 | (p.B >> 3)));
                }
            shown = screen.picture();
            return ms >= 4000 || shown == composed;
        });
        screen_set_roots({});
        EXPECT_EQ(cols, width);
        EXPECT_EQ(rows, height);
        EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
        EXPECT_FALSE(composed.empty());
        EXPECT_TRUE(shown == composed) << "the screen shows the dashboard";
        EXPECT_GT(std::set<std::uint16_t>(shown.begin(), shown.end()).size(), 4u) << "texts and bars in their colours";
    }
};

TEST_F(ScreenExample, PortraitOnFamilyA) { run_example("smartscreen-320x480.conf", fake::FakeScreen::Model::a_35, 320, 480); }

TEST_F(ScreenExample, LandscapeOnFamilyB) {
    run_example("smartscreen-480x320.conf", fake::FakeScreen::Model::b_11, 480, 320);
}

}  // namespace
