#include <gd.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/drv_image.h"
#include "drivers/gfx_fixture.h"
#include "drivers/gfx.h"
#include "drivers/render.h"
#include "sched/timer.h"
#include "support/png_reader.h"

namespace {

TEST(ImagePattern, OnlyOneIntegerConversion) {
    struct Case {
        const char* pattern;
        int result;
    };
    const Case cases[] = {
        {"out.png", 0},     {"out%d.png", 0},  {"out%03d.png", 0}, {"%-4d", 0},     {"100%%-%d", 0},
        {"%%s", 0},         {"%+ #08d", 0},    {"%s.png", -1},     {"%d-%d", -1},   {"%x", -1},
        {"end%", -1},       {"%.3d", -1},      {"%ld", -1},        {"%n", -1},      {"%5s", -1},
        {"a%%%d%%", 0},     {"%%%s", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(image_check_pattern(c.pattern), c.result) << c.pattern;
}

TEST(ImagePattern, OutputNames) {
    struct Case {
        const char* pattern;
        int counter;
        const char* expected;
    };
    const Case cases[] = {
        {"img%03d.png", 0, "img000.png"}, {"img%03d.png", 1, "img001.png"}, {"img%03d.png", 1234, "img1234.png"},
        {"x%d", 12, "x12"},               {"%5d", 3, "    3"},             {"%-3d|", 1, "1  |"},
        {"%+d", 1, "+1"},                 {"% d", 7, " 7"},                {"%+05d", 42, "+0042"},
        {"100%%-%d", 2, "100%-2"},        {"plain.png", 9, "plain.png"},   {"%%d", 5, "%d"},
    };
    for (const auto& c : cases) EXPECT_EQ(image_output_name(c.pattern, c.counter), c.expected) << c.pattern;

    const std::string long_name(300, 'n');
    EXPECT_EQ(image_output_name((long_name + "%d").c_str(), 1), std::string(255, 'n'));
    // a huge field width cannot make a huge name
    EXPECT_EQ(image_output_name("%99999999999d", 1).size(), 255u);
}

TEST(ImageGeometry, FileSizeAndPixelPlaces) {
    struct Case {
        ImageLayout l;
        long long width, height;
        long long last_x, last_y;  // corner of the bottom-right display pixel
    };
    const Case cases[] = {
        // all defaults: 120x32, font 5x8, pixel 4+1, cell gaps 5
        {{120, 32, 5, 8, 4, 1, 5, 5, 0}, 714, 174, 710, 170},
        // one file pixel per display pixel
        {{120, 32, 5, 8, 1, 0, 0, 0, 0}, 120, 32, 119, 31},
        {{120, 32, 5, 8, 1, 0, 0, 0, 7}, 134, 46, 126, 38},
        // a last cell that is only partly filled still gets its gap, so no pixel is cut off
        {{7, 9, 5, 8, 4, 1, 5, 5, 0}, 39, 49, 35, 45},
        // a display narrower than one cell has no cell gap
        {{3, 4, 5, 8, 2, 1, 3, 3, 1}, 10, 13, 7, 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(image_file_width(c.l), c.width) << c.l.cols << "x" << c.l.rows;
        EXPECT_EQ(image_file_height(c.l), c.height) << c.l.cols << "x" << c.l.rows;
        EXPECT_EQ(image_pixel_x(c.l, c.l.cols - 1), c.last_x);
        EXPECT_EQ(image_pixel_y(c.l, c.l.rows - 1), c.last_y);
        EXPECT_EQ(image_pixel_x(c.l, c.l.cols - 1) + c.l.pixel + c.l.border, c.width);
        EXPECT_EQ(image_pixel_y(c.l, c.l.rows - 1) + c.l.pixel + c.l.border, c.height);
    }
}

// The driver itself, writing into a temporary folder on a hand-moved clock.
class ImageDriver : public test::GfxFixture {
protected:
    void SetUp() override {
        GfxFixture::SetUp();
        if (!test::evaluator_ready()) GTEST_SKIP() << "evaluator not built yet";
        saved_output_ = output_file;
        now_ = {1000000, 0};
        timer_set_clock(clock);
    }
    void TearDown() override {
        if (started_) drv_Image.quit(1);
        timer_release();
        timer_set_clock(nullptr);
        output_file = saved_output_;
        GfxFixture::TearDown();
    }
    static void clock(struct timeval* now) { *now = now_; }
    static void tick(int ms = 100) {
        now_.tv_usec += ms * 1000;
        now_.tv_sec += now_.tv_usec / 1000000;
        now_.tv_usec %= 1000000;
        TimerDelay delay;
        timer_run_due(&delay);
    }

    int init(const std::string& settings, const std::string& pattern = "out%03d.png") {
        EXPECT_EQ(read_config("Display Test {\n" + settings + "}\n"), 0);
        pattern_ = dir_.file(pattern);
        output_file = pattern_.c_str();
        testing::internal::CaptureStderr();
        const int result = drv_Image.init(SECTION, 0);
        err_ = testing::internal::GetCapturedStderr();
        started_ = result == 0;
        return result;
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().extension() != ".conf") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    test::PngImage png(const std::string& name) {
        std::string error;
        auto image = test::read_png(dir_.file(name), &error);
        EXPECT_TRUE(image) << name << ": " << error;
        return image ? *image : test::PngImage{};
    }

    std::string pattern_;
    bool started_ = false;
    static inline struct timeval now_{};

private:
    const char* saved_output_ = nullptr;
};

TEST_F(ImageDriver, DefaultsGiveTheDocumentedPicture) {
    ASSERT_EQ(init(" Format 'PNG'\n"), 0) << err_;
    EXPECT_EQ(display_cols, 120);
    EXPECT_EQ(display_rows, 32);
    EXPECT_EQ(cell_width, 5);
    EXPECT_EQ(cell_height, 8);
    ASSERT_EQ(files(), (std::vector<std::string>{"out000.png"}));
    const auto p = png("out000.png");
    EXPECT_EQ(p.width, 714);
    EXPECT_EQ(p.height, 174);
    for (const Rgba c : p.pixels) ASSERT_EQ(c, (Rgba{0, 0, 0, 255}));
    struct stat st;
    ASSERT_EQ(stat(dir_.file("out000.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);  // never writable by others, whatever the umask
}

TEST_F(ImageDriver, CounterAndChangedFlag) {
    ASSERT_EQ(init(" Format 'PNG'\n Size '10x8'\n font '5x8'\n pixel '1+0'\n gap '0x0'\n"), 0)
        << err_;
    // the flag starts set: the first tick writes again
    tick();
    EXPECT_EQ(files(), (std::vector<std::string>{"out000.png", "out001.png"}));
    tick();
    tick();
    EXPECT_EQ(files().size(), 2u);

    // undrawn parts of the framebuffer compose to the graphic layer's white base colour,
    // while the file's own base colour stays black
    gfx_text(0, 0, 0, Rgba{255, 0, 0, 255}, Rgba{0, 0, 0, 0}, "", "A");
    tick();
    ASSERT_EQ(files().size(), 3u);
    const auto p = png("out002.png");
    ASSERT_EQ(p.width, 10);
    ASSERT_EQ(p.height, 8);
    const char* a[] = {"..###", ".#...", ".#...", ".#...", ".####", ".#...", ".#...", "....."};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(p.at(x, y), a[y][x] == '#' ? (Rgba{255, 0, 0, 255}) : (Rgba{255, 255, 255, 255})) << x << "," << y;
    // not transferred yet: still the driver's base colour
    EXPECT_EQ(p.at(7, 3), (Rgba{0, 0, 0, 255}));

    // the same colours with another alpha are no change
    gfx_text(0, 0, 0, Rgba{255, 0, 0, 255}, Rgba{0, 0, 0, 0}, "", "A");
    gfx_text(1, 0, 0, Rgba{255, 0, 0, 77}, Rgba{0, 0, 0, 0}, "", "A");
    tick();
    EXPECT_EQ(files().size(), 3u);
}

TEST_F(ImageDriver, NameWithoutConversionIsRewrittenInPlace) {
    ASSERT_EQ(init(" Format 'PNG'\n Size '10x8'\n", "live.png"), 0) << err_;
    tick();
    gfx_text(0, 0, 0, Rgba{0, 0, 255, 255}, Rgba{0, 0, 0, 0}, "", "X");
    tick();
    EXPECT_EQ(files(), (std::vector<std::string>{"live.png"}));
    const auto p = png("live.png");
    EXPECT_EQ(p.at(5, 0), (Rgba{0, 0, 255, 255}));  // X starts in display column 1, 4+1 file pixels in
    EXPECT_EQ(p.at(0, 0), (Rgba{255, 255, 255, 255}));
}

TEST_F(ImageDriver, SettingsErrors) {
    struct Case {
        std::string settings;
        std::string message;
    };
    const Case cases[] = {
        {"", "Image: no 'Display:Test.Format' entry from "},
        {" Format 'png'\n", "Image: bad Display:Test.Format 'png' from "},
        {" Format 'PNG'\n Size '0x32'\n", "Image: bad Display:Test.Size '0x32' from "},
        {" Format 'PNG'\n Size '120x32x'\n", "Image: bad Display:Test.Size '120x32x' from "},
        {" Format 'PNG'\n Size '120'\n", "Image: bad Display:Test.Size '120' from "},
        {" Format 'PNG'\n font '5x0'\n", "Image: bad Display:Test.Font '5x0' from "},
        {" Format 'PNG'\n pixel '4+-1'\n", "Image: bad Display:Test.Pixel '4+-1' from "},
        {" Format 'PNG'\n pixel '0+1'\n", "Image: bad Display:Test.Pixel '0+1' from "},
        {" Format 'PNG'\n gap '-2x0'\n", "Image: bad Display:Test.Gap '-2x0' from "},
        {" Format 'PNG'\n border -1\n", "minimum is 0"},
        {" Format 'PNG'\n Size '100000x100000'\n", "Image: bad Display:Test.Size '100000x100000' from "},
        // the default cell gap (pixel size + pixel gap) passes the int range
        {" Format 'PNG'\n pixel '2147483647+1'\n", "Image: picture of "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(init(c.settings), -1) << c.settings;
        EXPECT_NE(err_.find(c.message), std::string::npos) << c.settings << "\n" << err_;
        cfg_release();
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(ImageDriver, OutputNameIsCheckedBeforeUse) {
    EXPECT_EQ(read_config("Display Test {\n Format 'PNG'\n}\n"), 0);
    for (const char* bad : {"%s.png", "a%d%d.png", "%n"}) {
        const std::string name = dir_.file(bad);
        output_file = name.c_str();
        testing::internal::CaptureStderr();
        EXPECT_EQ(drv_Image.init(SECTION, 0), -1) << bad;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Image: bad output file name '" + name + "'"), std::string::npos) << err;
    }
    output_file = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(drv_Image.init(SECTION, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Image: no output file specified (use -o switch)\n");
    EXPECT_TRUE(files().empty());
}

TEST_F(ImageDriver, WriteFailureIsReportedAndTheDriverGoesOn) {
    ASSERT_EQ(init(" Format 'PNG'\n Size '10x8'\n"), 0) << err_;
    tick();
    // a folder where the temporary file should go makes the next write fail
    const std::string tmp = dir_.file("out002.png.tmp");
    std::filesystem::create_directory(tmp);
    std::filesystem::create_directory(tmp + "/keep");  // not removable by unlink
    gfx_text(0, 0, 0, Rgba{0, 0, 255, 255}, Rgba{0, 0, 0, 0}, "", "X");
    testing::internal::CaptureStderr();
    tick();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Image: open(" + tmp + ") failed: "), std::string::npos) << err;
    // the next change is written under the next number
    gfx_text(0, 0, 0, Rgba{0, 255, 0, 255}, Rgba{0, 0, 0, 0}, "", "X");
    tick();
    EXPECT_TRUE(std::filesystem::exists(dir_.file("out003.png")));
}


// The picture as it was painted before the writer kept its picture: a libgd image filled with
// the base colour, one filled rectangle per display pixel in the composed colour, written by
// libgd. The driver's file must decode to the same pixels, both through libpng and libgd.
struct Reference {
    ImageLayout layout;
    Rgba base;
};

void write_reference(const Reference& ref, const std::string& path) {
    const ImageLayout& l = ref.layout;
    gdImagePtr im = gdImageCreateTrueColor(static_cast<int>(image_file_width(l)), static_cast<int>(image_file_height(l)));
    ASSERT_NE(im, nullptr);
    gdImageFilledRectangle(im, 0, 0, gdImageSX(im) - 1, gdImageSY(im) - 1, gdTrueColor(ref.base.R, ref.base.G, ref.base.B));
    for (int r = 0; r < l.rows; ++r)
        for (int c = 0; c < l.cols; ++c) {
            const Rgba p = gfx_get_pixel(r, c);
            const int x = static_cast<int>(image_pixel_x(l, c)), y = static_cast<int>(image_pixel_y(l, r));
            gdImageFilledRectangle(im, x, y, x + l.pixel - 1, y + l.pixel - 1, gdTrueColor(p.R, p.G, p.B));
        }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gdImagePngEx(im, f, 1);
    std::fclose(f);
    gdImageDestroy(im);
}

// Every pixel of the file as libgd reads it (7-bit alpha, 0 opaque).
std::vector<int> gd_pixels(const std::string& path) {
    std::vector<int> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    gdImagePtr im = gdImageCreateFromPng(f);
    std::fclose(f);
    if (!im) return out;
    for (int y = 0; y < gdImageSY(im); ++y)
        for (int x = 0; x < gdImageSX(im); ++x) out.push_back(gdImageGetTrueColorPixel(im, x, y));
    gdImageDestroy(im);
    return out;
}

// Something on every layer, opaque, translucent and empty, in a pattern that changes with seed.
void paint_layers(unsigned seed, int rows, int cols) {
    for (int l = 0; l < GFX_LAYERS; ++l) {
        Rgba* layer = gfx_layer(l);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const unsigned v = (static_cast<unsigned>(r * cols + c) * 2654435761u + seed * 40503u + l * 977u) >> 20;
                const std::uint8_t alpha = v % 3 == 0 ? 0 : v % 3 == 1 ? 255 : static_cast<std::uint8_t>(v);
                layer[static_cast<std::size_t>(r) * layout_cols + c] =
                    Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 4), static_cast<std::uint8_t>(v * 7), alpha};
            }
    }
}

TEST_F(ImageDriver, PicturesDecodeAsThePerPixelPainting) {
    struct Screen {
        const char* settings;
        Reference ref;
    };
    const Screen screens[] = {
        {" Size '120x32'\n", {{120, 32, 5, 8, 4, 1, 5, 5, 0}, {0, 0, 0, 255}}},
        // the demo dashboard's geometry
        {" Size '240x128'\n font '6x8'\n pixel '3+1'\n gap '0x0'\n border 16\n basecolor '0c1a24'\n inverted 1\n",
         {{240, 128, 6, 8, 3, 1, 0, 0, 16}, {0x0c, 0x1a, 0x24, 255}}},
        {" Size '33x17'\n font '6x8'\n pixel '1+0'\n gap '0x0'\n", {{33, 17, 6, 8, 1, 0, 0, 0, 0}, {0, 0, 0, 255}}},
        // partial last cells in both directions, wide cell gaps, a border
        {" Size '7x9'\n pixel '5+2'\n gap '3x4'\n border 3\n basecolor '405060'\n", {{7, 9, 5, 8, 5, 2, 3, 4, 3}, {0x40, 0x50, 0x60, 255}}},
    };
    for (const Screen& s : screens) {
        SCOPED_TRACE(s.settings);
        ASSERT_EQ(init(std::string(" Format 'PNG'\n") + s.settings, "live.png"), 0) << err_;
        const ImageLayout& l = s.ref.layout;
        // the whole screen, then a change of part of it: the second file is painted over the first
        for (int pass = 0; pass < 2; ++pass) {
            const int rows = pass == 0 ? l.rows : l.rows / 2 + 1, cols = pass == 0 ? l.cols : l.cols / 2 + 1;
            paint_layers(pass + 1, rows, cols);
            gfx_blit(0, 0, rows, cols);
            tick();
            const std::string expected = dir_.file("expected.png");
            write_reference(s.ref, expected);
            const auto want = test::read_png(expected);
            const auto got = test::read_png(dir_.file("live.png"));
            ASSERT_TRUE(want && got);
            ASSERT_EQ(got->width, want->width);
            ASSERT_EQ(got->height, want->height);
            EXPECT_TRUE(got->pixels == want->pixels) << "pass " << pass;
            EXPECT_TRUE(gd_pixels(dir_.file("live.png")) == gd_pixels(expected)) << "pass " << pass;
            std::remove(expected.c_str());
        }
        drv_Image.quit(1);
        started_ = false;
        cfg_release();
        std::filesystem::remove(dir_.file("live.png"));
    }
}

// A picture that cannot be written completely leaves the last good file in place.
TEST_F(ImageDriver, ShortWriteKeepsTheLastFile) {
    ASSERT_EQ(init(" Format 'PNG'\n Size '120x32'\n", "live.png"), 0) << err_;
    tick();
    const auto before = test::read_png(dir_.file("live.png"));
    ASSERT_TRUE(before);
    paint_layers(3, 32, 120);
    gfx_blit(0, 0, 32, 120);

    // files of this process may not grow beyond 1 KiB; the writes fail instead of signalling
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    tick();
    const std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_NE(err.find("Image: fclose(" + dir_.file("live.png.tmp") + ") failed: File too large"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("live.png.tmp")));
    const auto after = test::read_png(dir_.file("live.png"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->pixels == before->pixels);
    // the next change is written in full
    paint_layers(4, 32, 120);
    gfx_blit(0, 0, 32, 120);
    tick();
    const auto last = test::read_png(dir_.file("live.png"));
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->pixels == before->pixels);
}

// A drawing timer of 1000 ms that changes the display at some of its runs, as widgets do.
int drawing_runs = 0;
void draw_now_and_then(void*) {
    ++drawing_runs;
    // Runs 1, 2, 5 and 7 change the glyph, the others draw it again unchanged.
    const char* glyph[] = {"", "A", "B", "B", "B", "C", "C", "D"};
    if (drawing_runs < 8) gfx_text(0, 0, 0, Rgba{255, 0, 0, 255}, Rgba{0, 0, 0, 0}, "", glyph[drawing_runs]);
}

// The write timer waits idle while nothing changed; the files, their numbers and the moments
// they appear are those of the timer running all along, from fewer passes of the main loop.
TEST_F(ImageDriver, IdleWritesGiveTheFilesOfTheRunningTimer) {
    struct File {
        long long ms;
        std::string name;
        bool operator==(const File&) const = default;
    };
    std::vector<File> written[2];
    int passes[2] = {0, 0};
    for (int reference = 0; reference < 2; ++reference) {
        timer_set_never_idle(reference == 1);
        std::filesystem::remove_all(dir_.file("run"));
        std::filesystem::create_directory(dir_.file("run"));
        now_ = {1000000, 0};
        const timeval start = now_;
        ASSERT_EQ(init(" Format 'PNG'\n Size '10x8'\n font '5x8'\n", "run/out%03d.png"), 0) << err_;
        // The widgets start a little after the driver, off its 100 ms grid.
        now_.tv_usec += 37000;
        drawing_runs = 0;
        ASSERT_EQ(timer_schedule(draw_now_and_then, nullptr, 1000, 0), 0);
        std::size_t seen = 0;
        for (long long ms = 0; ms < 9000;) {
            TimerDelay delay;
            ASSERT_EQ(timer_run_due(&delay), 0);
            ++passes[reference];
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(dir_.file("run")))
                names.push_back(e.path().filename().string());
            std::sort(names.begin(), names.end());
            for (; seen < names.size(); ++seen) written[reference].push_back({ms, names[seen]});
            const long long step_us = delay.tv_sec * 1000000LL + delay.tv_nsec / 1000;
            now_.tv_usec += static_cast<suseconds_t>(step_us % 1000000);
            now_.tv_sec += static_cast<time_t>(step_us / 1000000 + now_.tv_usec / 1000000);
            now_.tv_usec %= 1000000;
            ms = (now_.tv_sec - start.tv_sec) * 1000LL + (now_.tv_usec - start.tv_usec) / 1000;
        }
        drv_Image.quit(1);
        started_ = false;
        timer_release();
    }
    timer_set_never_idle(false);
    EXPECT_EQ(written[0], written[1]);
    // init's file and the first tick's at once, then one for each change, on the driver's
    // grid (the drawing runs at 37 ms past it).
    const std::vector<File> expected = {{0, "out000.png"},    {0, "out001.png"},    {100, "out002.png"},
                                        {1100, "out003.png"}, {4100, "out004.png"}, {6100, "out005.png"}};
    EXPECT_EQ(written[0], expected);
    EXPECT_LT(passes[0], passes[1] / 3) << passes[0] << " against " << passes[1];
}

}  // namespace
