// The smart-screen tool's commands against the fake screens of both families, found through a
// fixture device tree or named with -p.
#include <gtest/gtest.h>
#include <gd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drivers/smartscreen_ports.h"
#include "fakes/fake_screen.h"
#include "screentool/screentool.h"
#include "support/test_support.h"

namespace {

using Model = fake::FakeScreen::Model;

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

class ScreenTool : public testing::Test {
protected:
    // The roots steer the search for screens into the fixture's own device tree, so a run without
    // -p can find a fake screen only. TearDown clears them, because the tree and its paths go with
    // the fixture.
    void SetUp() override { screen_set_roots({tree_.dev(), tree_.sys()}); }
    void TearDown() override { screen_set_roots({}); }

    // Calls the tool's main function inside the test process. The arguments are taken by value
    // because argv needs writable strings, and the pointers stay good because args does not change
    // after the loop that collects them.
    static ToolRun run(std::vector<std::string> args) {
        args.insert(args.begin(), "tablotron-screen");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = screentool_main(static_cast<int>(argv.size()), argv.data());
        // Text still held in the stdio buffer has to reach the captured descriptor before the
        // capture is read.
        std::fflush(stdout);
        ToolRun r{code, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        return r;
    }

    fake::ScreenTree tree_;
    test::TempDir dir_;
};

TEST_F(ScreenTool, ProbeTellsFamilySizeAndSubRevision) {
    struct Case {
        Model model;
        const char* expected;
    };
    for (const Case& c : {Case{Model::a_7, "family: A\nsize: 600x1024\n"},
                          Case{Model::a_original, "family: A\nsize: 320x480 (no answer to hello: the original 3.5\")\n"},
                          Case{Model::b_12, "family: B\nsize: 320x480\nsub-revision: 0x12 (brightness 0-255, LED)\n"},
                          Case{Model::b_01, "family: B\nsize: 320x480\nsub-revision: 0x01 (brightness on/off)\n"}}) {
        fake::FakeScreen screen(c.model);
        // Each pass uses the name ttyACM0 again, so the port line expected below is the same for
        // all four models.
        tree_.add_screen("ttyACM0", screen);
        const ToolRun r = run({"probe"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find("port: " + tree_.dev() + "/ttyACM0\nusb: 1a86:5722 serial '"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
        // The fake reads at its own pace. Its faults are looked at once it has taken in everything
        // sent, or one in the last bytes could be missed.
        EXPECT_TRUE(screen.drained(1000));
        EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();
    }
}

TEST_F(ScreenTool, FillShowAndBrightnessReachTheScreen) {
    fake::FakeScreen screen(Model::a_35);
    tree_.add_screen("ttyACM0", screen);
    ASSERT_EQ(run({"fill", "ff0000"}).code, 0);
    ASSERT_TRUE(screen.drained(2000));
    // The screen holds 16-bit pixels with 5 bits red, 6 green and 5 blue: ff0000 keeps only the
    // top five bits, 31 << 11 = 0xF800.
    for (std::uint16_t p : screen.picture()) ASSERT_EQ(p, 0xF800);

    // A 2 x 1 picture, left green, right blue: scaled to 320 x 160, centred on black.
    const std::string png = dir_.file("two.png");
    {
        gdImagePtr image = gdImageCreateTrueColor(2, 1);
        gdImageSetPixel(image, 0, 0, gdTrueColor(0, 255, 0));
        gdImageSetPixel(image, 1, 0, gdTrueColor(0, 0, 255));
        std::FILE* file = std::fopen(png.c_str(), "wb");
        gdImagePng(image, file);
        std::fclose(file);
        gdImageDestroy(image);
    }
    ASSERT_EQ(run({"show", png}).code, 0);
    ASSERT_TRUE(screen.drained(2000));
    const auto picture = screen.picture();
    // Pixels are indexed as row * 320 + column. The scaled picture fills rows 160 to 319 of 480,
    // so row 10 lies in the black border and row 240 in the middle. Columns 20 and 300 stay well
    // away from the seam at column 160, where scaling may blend the colours.
    EXPECT_EQ(picture[10 * 320 + 10], 0x0000) << "black above";
    EXPECT_EQ(picture[240 * 320 + 20], 0x07E0) << "green on the left";
    EXPECT_EQ(picture[240 * 320 + 300], 0x001F) << "blue on the right";

    ASSERT_EQ(run({"brightness", "100"}).code, 0);
    ASSERT_TRUE(screen.drained(2000));
    EXPECT_EQ(screen.brightness(), 0) << "family A: 0 is brightest";
    EXPECT_TRUE(screen.faults().empty()) << screen.faults_text();

    // Family B named by its port, a pseudo-terminal without a USB identity.
    fake::FakeScreen b(Model::b_11);
    EXPECT_EQ(run({"-p", b.port(), "-P", "B", "brightness", "40"}).code, 0);
    // Opening the port flushes it, and on a pseudo-terminal that drops what the fake has not
    // read yet: let it read the first command before the second run opens the port.
    ASSERT_TRUE(b.drained(2000));
    EXPECT_EQ(run({"-p", b.port(), "-P", "B", "fill", "#0000ff"}).code, 0);
    ASSERT_TRUE(b.drained(2000));
    // This model takes brightness as 0 to 255, brightest at the top: 40 percent of 255 is 102.
    EXPECT_EQ(b.brightness(), 102);
    EXPECT_EQ(b.picture()[1000], 0x001F);
    EXPECT_TRUE(b.faults().empty()) << b.faults_text();
}

TEST_F(ScreenTool, UsageAndScreenErrors) {
    // Exit code 2 stands for a mistake on the command line, 1 for a screen or file that cannot be
    // used.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // Never added to the tree, so the bare probe below still finds no screen; only -p reaches this
    // one. Having no USB identity, it also leaves the family open unless -P names it.
    fake::FakeScreen stranger(Model::b_01);
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"blink"}, 2, "unknown command blink"},
        {{"fill"}, 2, "wrong number of arguments for fill"},
        {{"-P", "C", "probe"}, 2, "the protocol must be A, B or auto"},
        {{"fill", "red"}, 2, "six hexadecimal digits"},
        {{"brightness", "101"}, 2, "a percentage, 0 to 100"},
        {{"probe"}, 1, "no screen found"},
        {{"-p", stranger.port(), "probe"}, 1, "cannot tell the screen family of " + stranger.port()},
        {{"-p", "/nonexistent/ttyACM7", "-P", "A", "probe"}, 1, "cannot open /nonexistent/ttyACM7: No such file"},
        {{"show", "/nonexistent.png"}, 1, "/nonexistent.png: No such file"},
    };
    // The tree stays empty for all the rows. Bad arguments must therefore be reported ahead of the
    // missing screen, and so must the unreadable picture given to show.
    for (const Case& c : cases) {
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
