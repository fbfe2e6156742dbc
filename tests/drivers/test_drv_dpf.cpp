// The DPF driver against the fake frame: settings, opening, the 5-6-5 transfer of each
// rectangle, the backlight function and shutdown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "expr/evaluator.h"
#include "fakes/fake_frame.h"
#include "support/settings_guard.h"
#include "support/test_support.h"

namespace {

constexpr const char* SECTION = "Display:dpf";

class DpfDriverTest : public testing::Test {
protected:
    void SetUp() override {
        cfg_release();
        system_.add_bus();
        system_.add_usb_device(0, 0x1908, 0x0102, &frame_);
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        drv_shutdown(1);
        testing::internal::GetCapturedStdout();
        drv_blit = nullptr;
        cfg_release();
        EXPECT_TRUE(frame_.faults().empty()) << frame_.faults_text();
        EXPECT_EQ(system_.open_handles(), 0) << "the driver leaves the frame open";
    }

    // Reads a display section with these keys, then starts the driver; messages land in err_.
    int init(const std::string& keys, int quiet = 1) {
        path_ = dir_.file("tablotron.conf");
        test::write_file(path_, "Display dpf {\n Driver 'DPF'\n" + keys + "}\n");
        if (cfg_read_file(path_.c_str()) != 0) return -100;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = drv_init(SECTION, "DPF", quiet);
        err_ = testing::internal::GetCapturedStderr();
        out_ = testing::internal::GetCapturedStdout();
        return result;
    }

    static double evaluate(const char* text) {
        ExprNode* tree = nullptr;
        EXPECT_EQ(expr_compile(text, &tree), 0) << text;
        ExprValue value;
        expr_evaluate(tree, &value);
        double number = expr_to_number(&value);
        expr_clear_value(&value);
        expr_free_tree(tree);
        return number;
    }

    fake::FakeSystem system_;
    fake::FakeFrame frame_;
    test::TempDir dir_;
    std::string path_, err_, out_;

private:
    test::SettingsGuard settings_;
};

}  // namespace

TEST_F(DpfDriverTest, ListsItsModel) {
    testing::internal::CaptureStdout();
    drv_DPF.list();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "generic hacked photo frame");
}

TEST_F(DpfDriverTest, OpensTheFrameAndTakesItsSize) {
    ASSERT_EQ(init(" Port '/dev/usb0'\n"), 0) << err_;
    EXPECT_EQ(display_cols, 320);
    EXPECT_EQ(display_rows, 240);
    EXPECT_EQ(cell_width, 6);
    EXPECT_EQ(cell_height, 8);
    EXPECT_EQ(out_, "Found AX206 DPF\n");
    // Quiet: the resolution query, then the whole screen in the base colour, so that nothing
    // the frame showed before stays on it.
    ASSERT_EQ(frame_.commands().size(), 2u);
    EXPECT_EQ(frame_.commands()[1].data_length, 153600u);
    for (std::uint16_t p : frame_.framebuffer()) ASSERT_EQ(p, 0xFFFF);
}

TEST_F(DpfDriverTest, FontSettings) {
    struct Case {
        const char* font;  // the Font line, or nullptr for none
        int result;
        int cw, ch;
        std::vector<std::string> messages;
    } cases[] = {
        {nullptr, 0, 6, 8, {}},
        {"'12x16'", 0, 12, 16, {}},
        {"'4x6'", 0, 6, 8,
         {"DPF: bad Font '4x6' width '4' using minimum of 6)", "DPF: bad Font '4x6' height '6' using minimum of 8)"}},
        {"'7x5'", 0, 7, 8, {"DPF: bad Font '7x5' height '5' using minimum of 8)"}},
        {"\"\"", -1, 0, 0, {"DPF: no 'Display:dpf.Font' entry from "}},
        {"'big'", -1, 0, 0, {"DPF: bad Font 'big' from "}},
        {"'0x8'", -1, 0, 0, {"DPF: bad Font '0x8' from "}},
    };
    for (const auto& c : cases) {
        std::string keys = " Port '/dev/usb0'\n";
        if (c.font) keys += std::string(" Font ") + c.font + "\n";
        int result = init(keys);
        EXPECT_EQ(result, c.result) << (c.font ? c.font : "none") << err_;
        if (c.result == 0) {
            EXPECT_EQ(cell_width, c.cw) << c.font;
            EXPECT_EQ(cell_height, c.ch) << c.font;
        } else {
            EXPECT_EQ(system_.open_handles(), 0);
        }
        for (const auto& message : c.messages) EXPECT_NE(err_.find(message), std::string::npos) << err_;
        if (c.messages.empty()) {
            EXPECT_EQ(err_, "");
        }
        if (c.result != 0) {
            EXPECT_NE(err_.find(path_), std::string::npos) << err_;
        }
        testing::internal::CaptureStdout();
        drv_shutdown(1);
        testing::internal::GetCapturedStdout();
        cfg_release();
    }
}

TEST_F(DpfDriverTest, PortIsRequiredEvenWithAFrameAttached) {
    for (const char* keys : {"", " Port \"\"\n"}) {
        EXPECT_EQ(init(keys), -1);
        EXPECT_EQ(err_, "dpf: no 'Display:dpf.Port' entry from " + path_ + "\n");
        EXPECT_TRUE(frame_.commands().empty());
        cfg_release();
    }
}

TEST(DpfDriverOpen, NoFrameFailsWithThePortInTheMessage) {
    fake::FakeSystem system;  // no bus, no frame
    int saved_foreground = foreground_mode;
    foreground_mode = 1;
    test::TempDir dir;
    test::write_file(dir.file("t.conf"), "Display dpf {\n Port '/dev/usb7'\n}\n");
    ASSERT_EQ(cfg_read_file(dir.file("t.conf").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(drv_init(SECTION, "DPF", 1), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: No matching USB device found!\n"), std::string::npos);
    EXPECT_NE(err.find("dpf: cannot open dpf device /dev/usb7\n"), std::string::npos) << err;
    drv_shutdown(1);
    drv_blit = nullptr;
    cfg_release();
    foreground_mode = saved_foreground;
}

TEST_F(DpfDriverTest, EachRectangleIsOneBlitIn565) {
    ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
    frame_.clear_log();
    struct Case {
        Rgba colour;
        std::uint8_t high, low;
    } cases[] = {
        {{255, 0, 0, 255}, 0xF8, 0x00},
        {{0, 255, 0, 255}, 0x07, 0xE0},
        {{0, 0, 255, 255}, 0x00, 0x1F},
        {{255, 255, 255, 255}, 0xFF, 0xFF},
        {{0x12, 0x34, 0x56, 255}, 0x11, 0xAA},  // low bits of each component dropped
    };
    Rgba* layer = gfx_layer(0);
    ASSERT_NE(layer, nullptr);
    // A 5 x 2 rectangle at column 10, row 20: one case per column, both rows alike.
    for (int i = 0; i < 5; ++i)
        for (int r = 0; r < 2; ++r) layer[(20 + r) * layout_cols + 10 + i] = cases[i].colour;
    gfx_blit(20, 10, 2, 5);

    ASSERT_EQ(frame_.commands().size(), 1u);
    const auto& blit = frame_.commands()[0];
    EXPECT_EQ(std::vector<std::uint8_t>(blit.cdb.begin() + 6, blit.cdb.begin() + 15),
              (std::vector<std::uint8_t>{0x12, 10, 0, 20, 0, 14, 0, 21, 0}));
    std::vector<std::uint8_t> expected;
    for (int r = 0; r < 2; ++r)
        for (const auto& c : cases) {
            expected.push_back(c.high);
            expected.push_back(c.low);
        }
    EXPECT_EQ(blit.data, expected);
    EXPECT_EQ(frame_.pixel(10, 20), 0xF800);
    EXPECT_EQ(frame_.pixel(12, 21), 0x001F);
}

TEST_F(DpfDriverTest, BacklightPassesZeroOrOne) {
    ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
    frame_.clear_log();
    system_.calls.clear();
    EXPECT_EQ(evaluate("LCD::backlight(0.5)"), 1.0);
    EXPECT_EQ(evaluate("LCD::backlight(0)"), 0.0);
    EXPECT_EQ(evaluate("LCD::backlight(-3)"), 1.0);
    EXPECT_TRUE(frame_.commands().empty()) << "the frame has no backlight command";
    EXPECT_TRUE(system_.calls.empty());
}

TEST_F(DpfDriverTest, QuitClearsTheScreenAndClosesTheFrame) {
    ASSERT_EQ(init(" Port 'usb'\n"), 0) << err_;
    gfx_layer(1)[0] = Rgba{255, 0, 0, 255};
    gfx_blit(0, 0, 1, 1);
    ASSERT_EQ(frame_.pixel(0, 0), 0xF800);
    frame_.clear_log();
    verbose_level = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_shutdown(1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DPF: shutting down.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("drv_dpf: closing connection\n"), std::string::npos) << out;
    ASSERT_EQ(frame_.commands().size(), 1u) << "quiet: one clearing blit, no farewell";
    EXPECT_EQ(frame_.commands()[0].data_length, 153600u);
    EXPECT_EQ(frame_.pixel(0, 0), 0xFFFF);  // the base colour behind the empty layers
    EXPECT_EQ(system_.open_handles(), 0);
    EXPECT_EQ(system_.calls.back(), "usb_close");
}
