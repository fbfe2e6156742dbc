// --preview: the composed screen of a configuration written as a picture, with no device.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "blackbox/blackbox_fixture.h"
#include "support/png_reader.h"

namespace {

namespace fs = std::filesystem;

// Checks the --preview option from outside: a test writes a configuration with config(), runs the
// program on config_path_ with run(), and judges the exit code, stderr and, where one is expected,
// the PNG left at png_. config() has to come before run(), because the run reads the file just
// written. The tests go from the shipped examples through picture sizes and exact pixels to
// refused command lines and configurations. Paths into the source tree are found by going two
// directories up from TEST_FIXTURES_DIR.
fs::path source_dir() { return fs::path(TEST_FIXTURES_DIR).parent_path().parent_path(); }

// Packs red, green and blue into one 24-bit key and lets the set drop repeats. Alpha is left out,
// so pixels that differ only in alpha count as one colour.
std::size_t colours_in(const test::PngImage& image) {
    std::set<unsigned> colours;
    for (const Rgba& p : image.pixels) colours.insert(unsigned(p.R) << 16 | unsigned(p.G) << 8 | p.B);
    return colours.size();
}

// The text in extra lands inside the Display block, after basecolor, so it must be whole lines
// that end in a newline. WritesTheComposedScreen relies on the values here: 8 characters of a 6x8
// font make a text area 48 pixels wide and 8 high.
std::string frame_display(const std::string& extra = "") {
    return "Display 'f'\n"
           "Display f {\n"
           "  Driver 'DPF'\n"
           "  Port 'usb0'\n"
           "  Font '6x8'\n"
           "  basecolor '102030'\n" +
           extra +
           "}\n"
           "Layout 'L'\n"
           "Layout L {\n"
           "  Row1.Col1 'Hello'\n"
           "}\n"
           "Widget Hello {\n"
           "  class 'Text'\n"
           "  expression LCD::backlight(1); 'hello'\n"
           "  foreground 'ff8000'\n"
           "  width 8\n"
           "  update 100\n"
           "}\n";
}

class Preview : public test::BlackBox {
protected:
    // One path serves all runs of a test, so a test that loops finds the picture of the previous
    // round here unless it removes it.
    const std::string png_ = dir_.file("preview.png");
};

// Every example previews without a word, and the README's gallery has its picture. The
// pictures change with time, so only their size and that something was drawn are checked.
TEST_F(Preview, EveryExampleHasAPictureInTheGallery) {
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(source_dir() / "examples")) {
        // The directory also holds files that are not configurations, such as logo.png.
        if (entry.path().extension() != ".conf") continue;
        ++examples;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        config(test::read_file(entry.path().string()));
        // As scripts/gallery runs them: a frame example's name gives its size.
        std::vector<std::string> args = {"--preview", png_, "--seconds", "1", "-f", config_path_,
                                         "-c", "Variables.logo='" + (source_dir() / "examples/logo.png").string() + "'",
                                         "-c", "Variables.fifo='" + dir_.file("fifo") + "'"};
        // Takes what follows the last dash: a name ending in "-320x240" gives width 320 and height
        // 240 and adds --size 320x240. For "mqtt-home" sscanf converts nothing, so width stays 0,
        // no --size is passed and the size check below is skipped.
        const auto dash = name.rfind('-');
        int width = 0, height = 0;
        if (dash != std::string::npos && std::sscanf(name.c_str() + dash + 1, "%dx%d", &width, &height) == 2) {
            args.push_back("--size");
            args.push_back(std::to_string(width) + "x" + std::to_string(height));
        }
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // The broker's example has no broker here: its one word is that connection's failure.
        if (name == "mqtt-home")
            EXPECT_EQ(r.err.rfind("[MQTT] connection to localhost:1883 lost: ", 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, "");
        std::string error;
        const auto picture = test::read_png(png_, &error);
        ASSERT_TRUE(picture) << error;
        if (width > 0) {
            EXPECT_EQ(picture->width, width);
            EXPECT_EQ(picture->height, height);
        }
        // A background and a single ink make two colours, which is not enough here; a third is
        // needed to pass.
        EXPECT_GT(colours_in(*picture), 2u) << "nothing drawn";
        // Without this, an example that wrote no picture would be checked against the one before
        // it.
        fs::remove(png_);
        EXPECT_TRUE(fs::exists(source_dir() / "doc/gallery" / (name + ".png")))
            << "no picture in doc/gallery: run make gallery";
    }
    // Guards against a pass with nothing tested, should the directory hold no .conf file.
    EXPECT_GT(examples, 0);
}

struct Geometry {
    const char* what;
    bool frame;                   // the DPF display above, else the Image one of the fixture
    // Appended after the common arguments; empty means the driver picks the size.
    std::vector<std::string> extra;
    int width, height;
};

TEST_F(Preview, TheDriversGeometry) {
    const Geometry cases[] = {
        {"frame, default size", true, {}, 320, 240},
        {"frame, --size", true, {"--size", "128x64"}, 128, 64},
        {"image display, its own size", false, {}, 40, 16},
        {"image display ignores --size", false, {"--size", "100x100"}, 40, 16},
    };
    for (const Geometry& g : cases) {
        SCOPED_TRACE(g.what);
        config(g.frame ? frame_display() : test::image_display());
        std::vector<std::string> args = {"--preview", png_, "--seconds", "0.3", "-f", config_path_};
        args.insert(args.end(), g.extra.begin(), g.extra.end());
        const auto r = run(args);
        // Stops at a failed run, since png_ may still hold the previous case's picture and the
        // size checks would then judge the wrong one.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto picture = test::read_png(png_);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, g.width);
        EXPECT_EQ(picture->height, g.height);
    }
}

// A smart screen's preview: 320x480 in portrait, turned for landscape, --size over both; its
// keys and display functions are known.
TEST_F(Preview, TheSmartScreensGeometryFollowsTheOrientation) {
    struct Case {
        const char* orientation;
        std::vector<std::string> extra;
        int width, height;
    };
    // The last case shows that --size is taken as given and not turned: landscape alone would give
    // 480x320, yet 800x480 is expected as width by height.
    for (const Case& c : {Case{"portrait", {}, 320, 480}, Case{"reverse-landscape", {}, 480, 320},
                          Case{"landscape", {"--size", "800x480"}, 800, 480}}) {
        SCOPED_TRACE(c.orientation);
        config(std::string("Display 's'\nDisplay s {\n  Driver 'SmartScreen'\n  Orientation '") + c.orientation +
               "'\n  Port 'auto'\n  Protocol 'B'\n  Brightness 30\n  LED 'ff0000'\n  Font '6x8'\n}\n"
               "Layout 'L'\nLayout L {\n  Row1.Col1 'Hello'\n}\n"
               "Widget Hello {\n  class 'Text'\n  expression LCD::brightness(20); LCD::backlight(1); 'hello'\n"
               "  width 8\n  update 100\n}\n");
        std::vector<std::string> args = {"--preview", png_, "--seconds", "0.3", "-f", config_path_};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // An empty stderr is the evidence that the Brightness and LED keys and the two LCD:: calls
        // in the widget were accepted.
        EXPECT_EQ(r.err, "");
        const auto picture = test::read_png(png_);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
    }
}

// 1:1: the text's pixels in its colour in the first cell row, the base colour elsewhere.
TEST_F(Preview, WritesTheComposedScreen) {
    config(frame_display());
    const auto r = run({"--preview", png_, "--seconds", "0.3", "--size", "64x32", "-f", config_path_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto picture = test::read_png(png_);
    ASSERT_TRUE(picture);
    int ink_in_text_row = 0, ink_elsewhere = 0, base = 0;
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x) {
            const Rgba p = picture->at(x, y);
            // An exact match on foreground ff8000. A blended shade would count neither as ink nor
            // as base.
            const bool ink = p.R == 0xff && p.G == 0x80 && p.B == 0x00;
            (y < 8 && x < 48 ? ink_in_text_row : ink_elsewhere) += ink;
            base += p.R == 0x10 && p.G == 0x20 && p.B == 0x30;
        }
    EXPECT_GT(ink_in_text_row, 20);
    EXPECT_EQ(ink_elsewhere, 0);
    // The 24 rows below the text row hold 64 * 24 = 1536 pixels. Being greater than that needs
    // base colour inside the first 8 rows too, beside or between the letters.
    EXPECT_GT(base, 64 * 24);
}

// The image driver's output file is not written: nothing but the configuration is opened.
TEST_F(Preview, OpensNoOutput) {
    config(test::image_display());
    // Zero seconds must still yield a picture, and -o names the file that the image driver would
    // otherwise write.
    const auto r = run({"--preview", png_, "--seconds", "0", "-f", config_path_, "-o", dir_.file("out.png")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(png_));
    EXPECT_FALSE(fs::exists(dir_.file("out.png")));
}

struct Failure {
    const char* what;
    std::string conf;
    std::vector<std::string> args;  // after the configuration
    // 2 where the command line is at fault, 1 where the configuration or the writing of the
    // picture fails.
    int exit_code;
    // Only has to occur somewhere in stderr, so other text around it does not matter.
    const char* message;
};

TEST_F(Preview, Failures) {
    const Failure cases[] = {
        {"--size without --preview", frame_display(), {"--size", "10x10"}, 2,
         "--size and --seconds go with --preview FILE.png"},
        {"a bad size", frame_display(), {"--preview", "p.png", "--size", "0x10"}, 2, "illegal argument --size '0x10'"},
        {"a bad time", frame_display(), {"--preview", "p.png", "--seconds", "-1"}, 2, "illegal argument --seconds '-1'"},
        {"no driver", "Display 'f'\nDisplay f {\n  Port 'usb0'\n}\n", {"--preview", "p.png"}, 1,
         "missing 'Display:f.Driver' entry"},
        {"an unknown driver", "Display 'f'\nDisplay f {\n  Driver 'Frame'\n}\n", {"--preview", "p.png"}, 1,
         "drv_init(Frame) failed: no such driver"},
        {"no layout", "Display 'f'\nDisplay f {\n  Driver 'DPF'\n}\n", {"--preview", "p.png"}, 1,
         "missing 'Layout' entry"},
        {"an unwritable picture", frame_display(), {"--preview", "/nonexistent/p.png"}, 1,
         "preview: open(/nonexistent/p.png) failed"},
    };
    for (const Failure& f : cases) {
        SCOPED_TRACE(f.what);
        config(f.conf);
        // The case's own arguments follow these, so "--seconds -1" comes after "--seconds 0" and
        // is the value the message must quote. In the first case this --seconds is also given
        // without --preview.
        std::vector<std::string> args = {"--seconds", "0", "-f", config_path_};
        args.insert(args.end(), f.args.begin(), f.args.end());
        const auto r = run(args);
        // EXPECT rather than ASSERT, so one failing case does not hide the rest.
        EXPECT_EQ(r.exit_code, f.exit_code);
        EXPECT_CONTAINS(r.err, f.message);
    }
}

}  // namespace
