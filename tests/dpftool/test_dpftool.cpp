// The frame tool's commands against the fake frame, through the same frame library.
#include <gd.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "dpftool/dpftool.h"
#include "fakes/fake_frame.h"
#include "support/test_support.h"

namespace {

// What one call of the tool left behind: its return value and the text of the two streams, kept
// apart so that a test can tell output from error messages.
struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Calls dpftool_main in this process instead of starting a program. The arguments are taken by
// value because argv needs writable characters that belong to this call.
ToolRun tool(std::vector<std::string> args) {
    // The program name goes in before the pointers are collected: an insertion moves the strings,
    // and pointers taken earlier would dangle.
    args.insert(args.begin(), "tablotron-dpf");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    // As for a real main, argv ends with a null pointer that argc does not count: tool({"probe"})
    // passes argc 2 and three pointers.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = dpftool_main(static_cast<int>(args.size()), argv.data());
    // Text still held in the stdio buffer has to reach the capture before it is read back.
    std::fflush(stdout);
    ToolRun run{code, "", ""};
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

// A PNG of width x height whose pixels come from colour(x, y).
template <typename Colour>
void write_png(const std::string& path, int width, int height, Colour colour) {
    // A true colour image takes pixel values as plain 0xRRGGBB numbers, so colour() can return
    // them without a palette.
    gdImage* image = gdImageCreateTrueColor(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) gdImageSetPixel(image, x, y, colour(x, y));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The assertion leaves only this helper, which has to return void for it; the calling test
    // goes on.
    ASSERT_NE(file, nullptr);
    gdImagePng(image, file);
    std::fclose(file);
    gdImageDestroy(image);
}

// 5-6-5 pixels: red fills the top five bits (31 << 11 = 0xF800), blue the lowest five (31 =
// 0x001F).
constexpr std::uint16_t RED = 0xF800, BLUE = 0x001F, BLACK = 0x0000;

// Gives each test one frame of the default size on a fake USB bus. The checks in TearDown run
// after every test, so commands that end in an error must close the frame too.
class DpfTool : public testing::Test {
protected:
    void SetUp() override {
        system_.add_bus();
        system_.add_usb_device(0, 0x1908, 0x0102, &frame_);
    }
    void TearDown() override {
        EXPECT_TRUE(frame_.faults().empty()) << frame_.faults_text();
        EXPECT_EQ(system_.open_handles(), 0) << "the tool leaves the frame open";
        EXPECT_EQ(system_.open_nodes(), 0);
    }

    fake::FakeSystem system_;
    fake::FakeFrame frame_;
    test::TempDir dir_;
};

}  // namespace

// The same command by both routes: the search on the USB bus, then a node named with -d.
TEST_F(DpfTool, ProbeShowsIdsResolutionAndFlash) {
    const ToolRun run = tool({"probe"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "Found AX206 DPF\n"
              "frame: USB 1908:0102, bus 001 device 001\n"
              "resolution: 320x240\n"
              "flash: id ef 30 14, 1048576 bytes\n");

    // A different size from the frame on the bus, so the 128x128 in the output proves that -d
    // chose the node. The search is skipped, and with it the "Found" line.
    fake::FakeFrame small(128, 128);
    system_.add_node("/dev/sg3", &small);
    const ToolRun node = tool({"-d", "/dev/sg3", "probe"});
    EXPECT_EQ(node.code, 0) << node.err;
    EXPECT_EQ(node.out, "frame: /dev/sg3 (SCSI generic node)\nresolution: 128x128\nflash: id ef 30 14, 1048576 bytes\n");
}

TEST_F(DpfTool, FillSendsOneScreenOfTheColour) {
    const ToolRun run = tool({"fill", "#ff0000"});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(frame_.commands().size(), 2u);  // the resolution query, then one rectangle
    // The whole screen at two bytes a pixel: 320 x 240 x 2 = 153600.
    EXPECT_EQ(frame_.commands()[1].data_length, 153600u);
    for (std::uint16_t p : frame_.framebuffer()) ASSERT_EQ(p, RED);
    // The # is optional and the digits may be upper or lower case. The last pixel of the last row
    // shows that the second colour got to the end of the screen.
    EXPECT_EQ(tool({"fill", "0000FF"}).code, 0);
    EXPECT_EQ(frame_.pixel(319, 239), BLUE);
}

TEST_F(DpfTool, ShowScalesToFitAndCentres) {
    // The smaller of the two scale factors decides, and the rest is split evenly. For 8 x 4 the
    // factors are 40 and 60, so the picture becomes 320 x 160 and starts at row (240 - 160) / 2 =
    // 40. For 1280 x 480 they are 0.25 and 0.5, which gives 320 x 120 from row 60.
    struct Case {
        const char* name;
        int width, height;  // of the picture; left half red, right half blue
        int x0, y0, x1, y1;  // where it lands on the 320 x 240 frame (exclusive ends)
    } cases[] = {
        {"wide: black above and below", 8, 4, 0, 40, 320, 200},
        {"tall: black left and right", 4, 8, 100, 0, 220, 240},
        {"same proportions, scaled up", 4, 3, 0, 0, 320, 240},
        {"larger than the frame, scaled down", 1280, 480, 0, 60, 320, 180},
    };
    for (const auto& c : cases) {
        const std::string path = dir_.file("picture.png");
        write_png(path, c.width, c.height, [&](int x, int) { return x < c.width / 2 ? 0xFF0000 : 0x0000FF; });
        // Neither black nor a picture colour, so a bar that the tool leaves unpainted is noticed.
        frame_.fill(0x1234);
        const ToolRun run = tool({"show", path});
        ASSERT_EQ(run.code, 0) << c.name << run.err;
        const int middle = (c.x0 + c.x1) / 2;
        for (int y = 0; y < 240; ++y) {
            for (int x = 0; x < 320; ++x) {
                // Outside the picture every pixel must be black; inside, only the parts away from
                // the edges and the colour change are checked. In the wide case, with middle 160,
                // red is expected in columns 2 to 155 and blue in 164 to 317, both in rows 42 to
                // 197.
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                const std::uint16_t p = frame_.pixel(x, y);
                if (!inside) {
                    ASSERT_EQ(p, BLACK) << c.name << " at " << x << "," << y;
                } else if (x < middle - 4 && x >= c.x0 + 2 && y >= c.y0 + 2 && y < c.y1 - 2) {
                    ASSERT_EQ(p, RED) << c.name << " at " << x << "," << y;  // away from the blurred edges
                } else if (x >= middle + 4 && x < c.x1 - 2 && y >= c.y0 + 2 && y < c.y1 - 2) {
                    ASSERT_EQ(p, BLUE) << c.name << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(DpfTool, ReadFlashWritesTheBytesOrNoFile) {
    // i * 7 alone repeats every 256 bytes; adding i >> 12 shifts the pattern by one in each
    // 4096-byte block, so data read from a wrong block does not compare equal.
    for (std::size_t i = 0; i < frame_.flash.size(); ++i) frame_.flash[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    const std::string path = dir_.file("flash.bin");

    // An unaligned start and a length above 64 KB, so the read takes more than one chunk: 65536
    // bytes, then 4464.
    ToolRun run = tool({"read-flash", path, "0x12345", "70000"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Found AX206 DPF\n70000 bytes of flash from 0x012345 written to " + path + "\n");
    EXPECT_EQ(test::read_file(path), std::string(frame_.flash.begin() + 0x12345, frame_.flash.begin() + 0x12345 + 70000));

    // Numbers are decimal or 0x hexadecimal, as the manual says: a leading zero is no octal.
    run = tool({"read-flash", path, "0100", "010"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(test::read_file(path), std::string(frame_.flash.begin() + 100, frame_.flash.begin() + 110));
    // The prefix and the digits are accepted in upper case as well: 0X64 is 100 and 0x0A is 10,
    // the same range as before.
    EXPECT_EQ(tool({"read-flash", path, "0X64", "0x0A"}).code, 0);
    EXPECT_EQ(test::read_file(path), std::string(frame_.flash.begin() + 100, frame_.flash.begin() + 110));

    run = tool({"read-flash", path});  // to the end of the chip, by its identification
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(test::read_file(path), std::string(frame_.flash.begin(), frame_.flash.end()));

    // A read that fails on the way leaves no file that could pass for a dump.
    std::remove(path.c_str());
    // Counts the commands of the run below. Its length of 0x30000 is three chunks of 64 KB;
    // command 3 reads the second one, hence the address 0x010000 in the message.
    int commands = 0;
    frame_.on_command = [&] {
        // The resolution query, the first 64 KB, then the second chunk gets no status.
        if (++commands == 3) frame_.fail_status_reads = 5;
    };
    run = tool({"read-flash", path, "0", "0x30000"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tablotron-dpf: reading the flash at 0x010000 failed (No status from the frame); "
                           "nothing written\n"),
              std::string::npos)
        << run.err;
    // The earlier dump was removed before this run, so a file found here could only come from the
    // failed read.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(DpfTool, UsageErrorsAndMissingFrame) {
    struct Case {
        std::vector<std::string> args;
        // 2 for a command line that is refused, 1 for a valid one that fails while it is carried
        // out.
        int code;
        const char* message;
    } cases[] = {
        {{}, 2, "tablotron-dpf: no command\n"},
        {{"backlight", "1"}, 2, "tablotron-dpf: unknown command backlight\n"},
        {{"show"}, 2, "tablotron-dpf: wrong number of arguments for show\n"},
        {{"probe", "extra"}, 2, "tablotron-dpf: wrong number of arguments for probe\n"},
        {{"-x", "probe"}, 2, "tablotron-dpf: unknown option -x\n"},
        {{"-d"}, 2, "tablotron-dpf: option -d needs a node\n"},
        {{"fill", "red"}, 2, "tablotron-dpf: the colour must be six hexadecimal digits, RRGGBB\n"},
        {{"read-flash", "out", "16777217"}, 2, "tablotron-dpf: the address must be a number below 16 MB\n"},
        {{"read-flash", "out", "0", "-5"}, 2, "tablotron-dpf: the length must be a number up to 16 MB\n"},
        {{"show", "/nonexistent/picture.png"}, 1, "tablotron-dpf: /nonexistent/picture.png: No such file or directory\n"},
        {{"-d", "/dev/sg-missing", "probe"}, 1,
         "tablotron-dpf: no frame opened (File open error)\n"
         "  looked for a photo frame at the SCSI generic node /dev/sg-missing\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = tool(c.args);
        std::string line = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(run.code, c.code) << line;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << line << ": " << run.err;
    }
    for (const char* option : {"-h", "--help"}) {
        const ToolRun help = tool({option});
        EXPECT_EQ(help.code, 0) << option;
        // Help was asked for, so the usage text is the very start of stdout and the code is 0.
        EXPECT_EQ(help.out.find("usage: tablotron-dpf [-d NODE] COMMAND"), 0u) << help.out;
        EXPECT_EQ(help.out.find("backlight"), std::string::npos);
    }

    const std::string not_png = dir_.file("text.png");
    test::write_file(not_png, "not a picture\n");
    EXPECT_EQ(tool({"show", not_png}).code, 1);
    // The log has been growing since SetUp, so this also covers the runs above: none of them sent
    // the frame a command.
    EXPECT_TRUE(frame_.commands().empty()) << "nothing sent for a picture that could not be read";
}

// With no frame on the bus, the message names the frame that was looked for.
TEST(DpfToolWithoutFrame, SaysWhatWasLookedFor) {
    // The bus exists but is empty, so the search runs and finds nothing. That is a failure of the
    // run, code 1, not a usage error.
    fake::FakeSystem system;
    system.add_bus();
    const ToolRun run = tool({"probe"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("tablotron-dpf: no frame opened (File open error)\n"
                           "  looked on every USB bus for AX206 DPF, USB id 1908:0102 (see lsusb)\n"),
              std::string::npos)
        << run.err;
}
