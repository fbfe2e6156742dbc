// The daemon with the Framebuffer driver, from the outside, on the file-backed fake framebuffer
// (tests/fakes/README.md): the memory in each layout equals the screen the Image driver
// composes from the same configuration, a device that goes away and comes back, a refused
// layout, and the text console kept off or taken and given back at every exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/png_reader.h"
#include "support/test_support.h"

namespace {

// The picture size in pixels. It has to agree with Size '64x40' in the img display of config() and
// with the "device back, 64x40" message, because expected() maps picture pixels to framebuffer
// pixels one to one.
constexpr int WIDTH = 64;
constexpr int HEIGHT = 40;
// Fills the whole memory before a run, so a byte that still holds it counts as untouched, both in
// drawn() and in the borders that expected() leaves alone.
constexpr unsigned char SENTINEL = 0xA5;

// One framebuffer as the sidecar describes it.
struct Shape {
    int bits;
    bool red_high;  // RGB; else BGR
    // Pad and xoffset are pixels, not bytes: xoffset lies left of the visible area and pad right
    // of it on each line. Yoffset is whole lines above it.
    int pad, xoffset, yoffset;
    int bytes() const { return bits / 8; }
    // For {16, false, 6, 3, 5} a line is (64 + 3 + 6) * 2 = 146 bytes and the memory 146 * (40 +
    // 5) = 6570 bytes.
    int line() const { return (WIDTH + xoffset + pad) * bytes(); }
    int memory() const { return line() * (HEIGHT + yoffset); }
    std::string sidecar() const {
        // Each colour is written as a bit offset and a length. RGB in 16 bits gives red 11 5,
        // green 5 6, blue 0 5; BGR swaps the offsets of red and blue. The value small serves
        // twice, as the length of red and blue and as the offset of green, which are equal in both
        // formats.
        const int high = bits == 16 ? 11 : 16;
        const int small = bits == 16 ? 5 : 8;
        const int mid = bits == 16 ? 6 : 8;
        char text[400];
        std::snprintf(text, sizeof text,
                      "size %d %d\noffset %d %d\nbits %d\nred %d %d\ngreen %d %d\nblue %d %d\ntransp %d %d\nline %d\n",
                      WIDTH, HEIGHT, xoffset, yoffset, bits, red_high ? high : 0, small, small, mid,
                      red_high ? 0 : high, small, bits == 32 ? 24 : 0, bits == 32 ? 8 : 0, line());
        return text;
    }
    // The memory showing picture (sentinel outside the visible area).
    std::vector<unsigned char> expected(const test::PngImage& picture) const {
        // The local vector hides the method of the same name, hence this->memory().
        std::vector<unsigned char> memory(static_cast<std::size_t>(this->memory()), SENTINEL);
        const int high = bits == 16 ? 11 : 16;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                const Rgba p = picture.at(x, y);
                // In 5-6-5 the low bits of each colour are dropped: the title's ffc850 becomes 31,
                // 50 and 10, so 0xFE4A as RGB and 0x565F as BGR. With 32 bits the top byte must be
                // 0xFF, the place the sidecar gives to transparency; with 24 bits there is no such
                // byte.
                std::uint32_t v;
                if (bits == 16)
                    v = static_cast<std::uint32_t>((p.R >> 3) << (red_high ? high : 0) | (p.G >> 2) << 5 |
                                                   (p.B >> 3) << (red_high ? 0 : high));
                else
                    v = static_cast<std::uint32_t>(p.R << (red_high ? high : 0) | p.G << 8 | p.B << (red_high ? 0 : high)) |
                        (bits == 32 ? 0xFF000000u : 0);
                // With the 146-byte line above, the first visible pixel sits at byte 5 * 146 + 3 *
                // 2 = 736.
                unsigned char* at = memory.data() + (yoffset + y) * line() + (xoffset + x) * bytes();
                for (int b = 0; b < bytes(); ++b) {
                    // A pixel is stored in the byte order of the machine: 0xFE4A lies in memory as
                    // 4A FE on a little-endian one and as FE 4A on a big-endian one.
                    const int shift = std::endian::native == std::endian::little ? 8 * b : 8 * (bytes() - 1 - b);
                    at[b] = static_cast<unsigned char>(v >> shift);
                }
            }
        return memory;
    }
};

std::vector<unsigned char> bytes_of(const std::string& path) {
    const std::string text = test::read_file(path);
    // Turns each char into an unsigned char, so that bytes above 127 compare equal to SENTINEL and
    // to the values from expected().
    return {text.begin(), text.end()};
}

// Where two memories first differ, for a failure message.
std::string first_difference(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + ", wanted " + std::to_string(want[i]);
    // Can turn up in a failure message, because callers read the memory again after their wait
    // gave up and it may have become right in between.
    return "none";
}

// Only the sleeps count towards max_ms, so a slow condition makes the real wait longer. The
// condition is tried once more after the last sleep.
bool wait_for(const std::function<bool()>& cond, int max_ms = 15000) {
    for (int waited = 0; waited < max_ms; waited += 20) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

class FramebufferDaemon : public testing::Test {
protected:
    void SetUp() override {
#ifndef TABLOTRON_TEST_SEAMS
        GTEST_SKIP() << "the daemon was built without the test seams (TABLOTRON_TEST_SEAMS)";
#endif
        test::write_file(value_, "one\n");
    }
    void TearDown() override {
        // Reached with a live pid only when a test ended early, for instance by a failed ASSERT;
        // stop() and finish() set pid_ to -1 so that a process already waited for is left alone.
        if (pid_ > 0) test::stop_process(pid_);
    }

    // The configuration on display which ('fb' or 'img'); extra keys go into the fb section.
    std::string config(const std::string& which, const std::string& fb_keys = "", bool layout = true) {
        // Both displays are in each configuration and only the first line picks one, so widgets
        // and layout are the same for both drivers. Font and basecolor must stay equal in the two
        // sections, or the reference picture no longer matches the framebuffer.
        const std::string text =
            "Display '" + which + "'\n"
            "Display fb {\n Driver 'Framebuffer'\n Device '" + device_ + "'\n Font '6x8'\n basecolor '203040'\n" + fb_keys + "}\n"
            "Display img {\n Driver 'Image'\n Format 'PNG'\n Size '64x40'\n Font '6x8'\n pixel '1+0'\n gap '0x0'\n border 0\n"
            " basecolor '203040'\n}\n"
            "Widget Title {\n class 'Text'\n expression 'Tablo'\n width 6\n foreground 'ffc850ff'\n update 200\n}\n"
            "Widget Value {\n class 'Text'\n expression file::readline('" + value_ + "', 1)\n width 8\n"
            " foreground '40e0a0ff'\n background '80102080'\n update 200\n}\n" +
            (layout ? "Layout L {\n Row1.Col1 'Title'\n Row3.Col2 'Value'\n}\nLayout 'L'\n" : "");
        const std::string path = dir_.file("tablotron.conf");
        test::write_file(path, text, 0600);
        return path;
    }
    // Remembers one daemon only: the one before must have gone through stop() or finish(), or its
    // pid is lost. Without quiet the daemon also shows its greeting.
    void start(const std::string& conf, bool quiet = true) {
        std::vector<std::string> args{"-F"};
        if (quiet) args.push_back("-q");
        args.insert(args.end(), {"-f", conf});
        pid_ = test::spawn_tablotron(args, dir_.file("out"), dir_.file("err"));
    }
    int stop() {
        kill(pid_, SIGTERM);
        const int status = test::wait_for_exit(pid_);
        pid_ = -1;
        return status;
    }
    // For a daemon that ends by itself or was already sent a signal by the test; stop() is the
    // variant that sends SIGTERM first.
    int finish() {
        const int status = test::wait_for_exit(pid_);
        pid_ = -1;
        return status;
    }
    std::string log() const { return test::read_file(dir_.file("err")); }

    // What the Image driver composes from the same configuration with value in the file.
    test::PngImage reference(const std::string& value) {
        // The file keeps this value after the call, so a test that wants another one on the
        // framebuffer must write it again before start().
        test::write_file(value_, value + "\n");
        const std::string out = dir_.file("reference.png");
        // A picture left by an earlier call would pass the colour check below at once, since each
        // value is drawn in the same green.
        std::remove(out.c_str());
        const pid_t pid = test::spawn_tablotron({"-F", "-q", "-f", config("img"), "-o", out}, dir_.file("out"),
                                                dir_.file("img.err"));
        // Drawn once both texts are in: the title's yellow and the value's green.
        std::optional<test::PngImage> p;
        auto has = [&](Rgba c) {
            for (const Rgba& q : p->pixels)
                if (q.R == c.R && q.G == c.G && q.B == c.B) return true;
            return false;
        };
        // The image may be absent, unreadable or lack one of the texts at first. The test of p
        // comes first because has() dereferences it.
        const bool drawn = wait_for([&] {
            p = test::read_png(out);
            return p && p->width == WIDTH && has(Rgba{0xff, 0xc8, 0x50, 255}) && has(Rgba{0x40, 0xe0, 0xa0, 255});
        });
        test::stop_process(pid);
        test::wait_for_exit(pid);
        EXPECT_TRUE(drawn) << test::read_file(dir_.file("img.err"));
        return p.value_or(test::PngImage{});
    }
    // A framebuffer file of shape, all sentinel, and its sidecar with extra lines.
    void make_framebuffer(const Shape& shape, const std::string& extra = "") {
        // The memory is written before the sidecar: a daemon waiting for its device looks for the
        // sidecar, and must then find memory of the new size in place.
        test::write_file(device_, std::string(static_cast<std::size_t>(shape.memory()), static_cast<char>(SENTINEL)));
        test::write_file(device_ + ".layout", shape.sidecar() + extra);
    }
    // Something was written into the memory.
    bool drawn() const {
        // True from the first changed byte on, so it shows that drawing has begun, not that the
        // picture is complete.
        for (unsigned char b : bytes_of(device_))
            if (b != SENTINEL) return true;
        return false;
    }
    std::string console_log() const {
        // No file means that no switch of the console was recorded, which the tests compare as an
        // empty text.
        return access((device_ + ".console").c_str(), F_OK) == 0 ? test::read_file(device_ + ".console") : "";
    }

    test::TempDir dir_;
    const std::string device_ = dir_.file("fb");
    const std::string value_ = dir_.file("value");
    pid_t pid_ = -1;
};

int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(FramebufferDaemon, TheMemoryInEveryLayoutIsTheComposedScreen) {
    const test::PngImage picture = reference("one");
    // Each depth comes in both colour orders, once with lines packed tight and once with padding
    // and offsets.
    const Shape shapes[] = {
        {16, true, 0, 0, 0},  {16, false, 6, 3, 5}, {24, true, 2, 1, 2},
        {24, false, 0, 0, 0}, {32, true, 0, 0, 0}, {32, false, 5, 7, 1},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(testing::Message() << shape.bits << " bits, " << (shape.red_high ? "RGB" : "BGR") << ", pad "
                                        << shape.pad << ", offset " << shape.xoffset << "," << shape.yoffset);
        make_framebuffer(shape);
        start(config("fb"));
        const std::vector<unsigned char> want = shape.expected(picture);
        // The whole memory is compared, sentinels included, so a single stray write into the
        // padding or the offset area keeps this from coming true.
        const bool shown = wait_for([&] { return bytes_of(device_) == want; });
        EXPECT_TRUE(shown) << first_difference(bytes_of(device_), want) << "\n" << log();
        EXPECT_EQ(stop(), 0) << log();
        EXPECT_EQ(count_of(log(), "Error"), 0) << log();
        // Cleared to the base colour at the end; nothing outside the visible area ever written.
        test::PngImage base = picture;
        // The basecolor '203040' of the configuration; in 5-6-5 RGB it is 0x2188.
        for (Rgba& p : base.pixels) p = Rgba{0x20, 0x30, 0x40, 255};
        EXPECT_EQ(bytes_of(device_), shape.expected(base));
    }
}

TEST_F(FramebufferDaemon, ADeviceThatGoesAwayIsFoundAgainAndRepaintedWhole) {
    const test::PngImage one = reference("one");
    const test::PngImage two = reference("two");
    const Shape before{16, true, 0, 0, 0};
    make_framebuffer(before);
    // The second reference() call left "two" in the file.
    test::write_file(value_, "one\n");
    start(config("fb"));
    ASSERT_TRUE(wait_for([&] { return bytes_of(device_) == before.expected(one); }))
        << first_difference(bytes_of(device_), before.expected(one)) << "\n" << log();

    // Unplugged: the sidecar goes, and the next change finds the device away.
    ASSERT_EQ(std::remove((device_ + ".layout").c_str()), 0);
    test::write_file(value_, "two\n");
    ASSERT_TRUE(wait_for([&] { return log().find("Framebuffer: device lost, ") != std::string::npos; })) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // a few silent attempts

    // Back as another framebuffer (32 bits, BGR, a visible offset), whatever it showed.
    const Shape after{32, false, 4, 2, 3};
    // The memory grows from 128 * 40 = 5120 to 280 * 43 = 12040 bytes and is all sentinel again.
    // Only a full repaint in the new format can match, including the title, which did not change
    // while the device was away.
    make_framebuffer(after);
    ASSERT_TRUE(wait_for([&] { return bytes_of(device_) == after.expected(two); }))
        << first_difference(bytes_of(device_), after.expected(two)) << "\n" << log();
    EXPECT_EQ(stop(), 0);
    const std::string err = log();
    // Exactly one line, although the daemon kept trying during the sleep above.
    EXPECT_EQ(count_of(err, "Framebuffer: device lost, " + device_ + ": No such device\n"), 1) << err;
    EXPECT_EQ(count_of(err, "Framebuffer: device back, 64x40\n"), 1) << err;
    EXPECT_EQ(count_of(err, "Error"), 0) << err;
}

TEST_F(FramebufferDaemon, ARefusedLayoutIsNamed) {
    // The extra lines follow those of the shape, so the sidecar names bits twice, first 16 and
    // then 8.
    make_framebuffer({16, true, 0, 0, 0}, "bits 8\nvisual 3\n");
    start(config("fb"));
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(log().find("Framebuffer: " + device_ + " has pseudocolour (a palette); shown are 16 bits a pixel in "
                         "5-6-5 and 24 or 32 bits in 8-8-8, true colour\n"),
              std::string::npos)
        << log();
}

TEST_F(FramebufferDaemon, TheTextConsoleIsRefusedOrTakenAndGivenBackAtEveryExit) {
    const Shape shape{16, true, 0, 0, 0};
    // The console on this framebuffer, kept: refused, the terminal untouched.
    make_framebuffer(shape, "console 0\n");
    start(config("fb"));
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(log().find("Framebuffer: " + device_ + " carries the text console, which would draw over the display: "
                         "move the console off it with fbcon=map:<framebuffer numbers> on the kernel command line, "
                         "or set Console 'take'\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(console_log(), "");
    // The console elsewhere: nothing to refuse.
    make_framebuffer(shape, "console 1\n");
    start(config("fb"));
    ASSERT_TRUE(wait_for([&] { return drawn(); })) << log();
    EXPECT_EQ(stop(), 0) << log();
    EXPECT_EQ(console_log(), "");

    struct Case {
        const char* what;
        std::string sidecar;
        // Without layout the configuration has neither the Layout block nor the line that selects
        // it; without quiet the daemon starts without -q.
        bool layout, quiet;
        int signal;  // sent once the terminal is in graphics; 0: the daemon ends by itself
        int status;
    } cases[] = {
        {"SIGTERM while running", "console 0\n", true, true, SIGTERM, 0},
        {"SIGTERM during the greeting", "console 0\n", true, false, SIGTERM, 0},
        {"SIGINT in the foreground", "", true, true, SIGINT, 0},
        {"the memory cannot be mapped", "map_fails\n", true, true, 0, 1},
        {"no layout after the driver started", "", false, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must see only its own switches, as the log is compared as a whole.
        std::remove((device_ + ".console").c_str());
        make_framebuffer(shape, c.sidecar);
        start(config("fb", " Console 'take'\n", c.layout), c.quiet);
        if (c.signal) {
            // A signal sent before the switch would find nothing to give back and prove nothing.
            ASSERT_TRUE(wait_for([&] { return console_log() == "graphics\n"; })) << log();
            // A quiet daemon is signalled once it has drawn; the greeting case is signalled right
            // after the switch.
            if (c.quiet) {
                ASSERT_TRUE(wait_for([&] { return drawn(); }));
            }
            kill(pid_, c.signal);
        }
        EXPECT_EQ(finish(), c.status) << log();
        // The exact text demands one switch each way in this order, so a console given back twice
        // fails as well as one not given back.
        EXPECT_EQ(console_log(), "graphics\ntext\n") << log();
    }

    // The switch refused: nothing switched, nothing to give back.
    std::remove((device_ + ".console").c_str());
    make_framebuffer(shape, "mode_refused\n");
    start(config("fb", " Console 'take'\n"));
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(log().find("Framebuffer: cannot switch /dev/tty0 to graphics: Operation not permitted"), std::string::npos)
        << log();
    EXPECT_EQ(console_log(), "");
}
