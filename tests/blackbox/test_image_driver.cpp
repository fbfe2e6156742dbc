// The daemon with the Image driver, from the outside: the PNG it writes, and when.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drivers/font.h"
#include "support/png_reader.h"
#include "support/test_support.h"

namespace {

// The daemon in the foreground, output into files; stopped with SIGTERM by its pid.
class Daemon {
public:
    Daemon(const test::TempDir& dir, const std::vector<std::string>& args) : log_(dir.file("daemon.log")) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(test::tablotron_binary())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(test::tablotron_binary(), argv.data());
            _exit(127);
        }
    }
    ~Daemon() { stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Exit status after SIGTERM (128 + signal if it died of one), -1 if it had to be killed.
    int stop() {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status_ = -1;
    }
    bool running() {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }
    std::string log() const { return test::read_file(log_); }
    pid_t pid() const { return pid_; }

private:
    std::string log_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Waits, bounded, until cond holds; false if it never did.
bool wait_for(const std::function<bool()>& cond, int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 20) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

std::vector<std::string> pngs(const test::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().extension() == ".png") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

constexpr const char* DISPLAY = "Display Sim {\n Driver 'Image'\n Format 'PNG'\n}\nDisplay 'Sim'\n";

class ImageDaemon : public testing::Test {
protected:
    void SetUp() override {
        // The entry point is another module; until it is in the tree the binary does nothing.
        const auto r = test::run_tablotron({"-h"});
        if (r.out.empty() && r.err.empty()) GTEST_SKIP() << "main module not built yet";
    }
    std::string config(const std::string& widgets) {
        const std::string path = dir_.file("tablotron.conf");
        test::write_file(path, std::string(DISPLAY) + widgets, 0600);
        return path;
    }
    test::TempDir dir_;
};

// Display pixel (r, c) of the default geometry: 4 x 4 squares, 1-pixel seams, 5-pixel cell gaps.
Rgba display_pixel(const test::PngImage& p, int r, int c) {
    return p.at(c * 5 + (c / 5) * 5 + 1, r * 5 + (r / 8) * 5 + 1);
}

TEST_F(ImageDaemon, DefaultPictureWithAGlyphInPlace) {
    const auto conf = config(
        "Widget Letter {\n class 'text'\n expression 'A'\n width 1\n foreground 'ff0000ff'\n}\n"
        "Layout L {\n Layer 0 {\n  Row2.Col3 'Letter'\n }\n}\nLayout 'L'\n");
    const std::string out = dir_.file("live.png");
    Daemon d(dir_, {"-F", "-q", "-f", conf, "-o", out});

    // wait until the letter's top stroke is in the file
    std::optional<test::PngImage> p;
    const bool drawn = wait_for([&] {
        p = test::read_png(out);
        return p && p->width == 714 && display_pixel(*p, 8, 12) == (Rgba{255, 0, 0, 255});
    });
    ASSERT_TRUE(drawn) << d.log();
    EXPECT_EQ(p->width, 714);
    EXPECT_EQ(p->height, 174);
    EXPECT_EQ(pngs(dir_), (std::vector<std::string>{"live.png"}));

    // cell (1, 2) spans display rows 8..15 and columns 10..14; a 5-pixel cell drops glyph column 5
    const std::uint8_t* glyph = font_glyph('A', false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool ink = (glyph[y] >> (5 - x)) & 1;
            // undrawn cell pixels compose to the graphic layer's white base colour
            EXPECT_EQ(display_pixel(*p, 8 + y, 10 + x), ink ? (Rgba{255, 0, 0, 255}) : (Rgba{255, 255, 255, 255}))
                << x << "," << y;
        }
    // the rest of the display was never drawn, and the seams and cell gaps show the file's base
    EXPECT_EQ(display_pixel(*p, 0, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(display_pixel(*p, 31, 119), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(p->at(10 * 5 + 2 * 5 + 4, 8 * 5 + 5 + 1), (Rgba{0, 0, 0, 255}));  // a seam inside the drawn cell
    EXPECT_EQ(d.stop(), 0) << d.log();
}

TEST_F(ImageDaemon, CounterNamesAndNoFileWithoutChange) {
    const auto conf = config(
        "Widget Still {\n class 'text'\n expression 'still'\n width 5\n}\n"
        "Layout L {\n Layer 1 {\n  Row1.Col1 'Still'\n }\n}\nLayout 'L'\n");
    Daemon d(dir_, {"-F", "-q", "-f", conf, "-o", dir_.file("img%03d.png")});

    // init writes 000 (only the base colour), the first tick 001, the widget's draw at most one more
    ASSERT_TRUE(wait_for([&] {
        auto p = test::read_png(dir_.file(pngs(dir_).empty() ? "none" : pngs(dir_).back()));
        return p && display_pixel(*p, 0, 0) == (Rgba{255, 255, 255, 255});
    })) << d.log();
    const auto settled = pngs(dir_);
    ASSERT_GE(settled.size(), 2u);
    ASSERT_LE(settled.size(), 3u);
    for (std::size_t i = 0; i < settled.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "img%03zu.png", i);
        EXPECT_EQ(settled[i], name);
    }
    const auto first = test::read_png(dir_.file("img000.png"));
    ASSERT_TRUE(first);
    for (const Rgba c : first->pixels) ASSERT_EQ(c, (Rgba{0, 0, 0, 255}));

    // a display that does not change writes nothing more
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(pngs(dir_), settled);
    EXPECT_TRUE(d.running());
    EXPECT_EQ(d.stop(), 0) << d.log();
    // and nothing is written at shutdown
    EXPECT_EQ(pngs(dir_), settled);
}

TEST_F(ImageDaemon, ChangingDisplayWritesNumberedFiles) {
    const auto conf = config(
        "Widget Count {\n class 'text'\n expression n = n + 1\n width 6\n update 100\n}\n"
        "Layout L {\n Layer 1 {\n  Row1.Col1 'Count'\n }\n}\nLayout 'L'\n");
    Daemon d(dir_, {"-F", "-q", "-f", conf, "-o", dir_.file("c%d.png")});
    ASSERT_TRUE(wait_for([&] { return pngs(dir_).size() >= 6; })) << d.log();
    d.stop();
    const auto names = pngs(dir_);
    // numbered without gaps from 0
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_NE(std::find(names.begin(), names.end(), "c" + std::to_string(i) + ".png"), names.end()) << i;
    // no temporary file is left behind
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(ImageDaemon, RefusesAnOutputPatternWithOtherConversions) {
    const auto conf = config("");
    for (const std::string pattern : {"x%s.png", "x%d%d.png", "%n"}) {
        const auto r = test::run_tablotron({"-F", "-q", "-f", conf, "-o", dir_.file(pattern)}, "", 20);
        EXPECT_NE(r.exit_code, 0) << pattern;
        EXPECT_NE(r.err.find("Image: bad output file name"), std::string::npos) << pattern << "\n" << r.err;
    }
    EXPECT_TRUE(pngs(dir_).empty());
}

TEST_F(ImageDaemon, NoOutputFile) {
    const auto r = test::run_tablotron({"-F", "-q", "-f", config("")}, "", 20);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("Image: no output file specified (use -o switch)"), std::string::npos) << r.err;
}

// Sleeps of the process that ended, as the kernel counts them: its wake-ups.
long wakeups_of(pid_t pid) {
    const std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 24);
}

// A still display with a text whose scroll steps would run every 100 ms and the driver's
// write timer every 100 ms: once all is shown, the daemon wakes for its refresh alone.
TEST_F(ImageDaemon, AStillDisplayWakesOnlyForItsRefresh) {
    const auto conf = config(
        "Widget Still {\n class 'text'\n expression 'fits'\n width 8\n align 'A'\n speed 100\n update 1000\n}\n"
        "Layout L {\n Layer 1 {\n  Row1.Col1 'Still'\n }\n}\nLayout 'L'\n");
    Daemon d(dir_, {"-F", "-q", "-f", conf, "-o", dir_.file("still.png")});
    ASSERT_TRUE(wait_for([&] {
        auto p = test::read_png(dir_.file("still.png"));
        return p && display_pixel(*p, 0, 0) == (Rgba{255, 255, 255, 255});
    })) << d.log();
    if (test::under_emulator(d.pid())) GTEST_SKIP() << "the emulator's own threads wake the process as well";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begin = std::chrono::steady_clock::now();
    const long before = wakeups_of(d.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const long after = wakeups_of(d.pid());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    ASSERT_GE(before, 0);
    // Once a second, and some slack for a scheduler that cuts a sleep short; running, the two
    // timers would wake it twenty times a second.
    EXPECT_LE(static_cast<double>(after - before), 2 * seconds + 2) << after - before << " in " << seconds << " s";
    EXPECT_EQ(d.stop(), 0) << d.log();
}

}  // namespace
