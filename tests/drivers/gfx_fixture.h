// A small framebuffer for renderer and driver tests: sets the geometry, starts the graphic
// layer on a recording transfer operation, and puts everything back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "expr/evaluator.h"
#include "support/settings_guard.h"
#include "support/test_support.h"

namespace test {

struct BlitCall {
    int row, col, height, width;
    friend bool operator==(const BlitCall&, const BlitCall&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const BlitCall& b) {
    return os << "{" << b.row << "," << b.col << "," << b.height << "," << b.width << "}";
}

// The configuration values are expressions; until the evaluator is in the tree they cannot be read.
inline bool evaluator_ready() {
    ExprNode* tree = nullptr;
    const int result = expr_compile("1", &tree);
    expr_free_tree(tree);
    return result == 0;
}

class GfxFixture : public testing::Test {
protected:
    static constexpr const char* SECTION = "Display:Test";

    void SetUp() override {
        blits().clear();
        cfg_release();
    }
    void TearDown() override {
        gfx_quit();
        cfg_release();
    }

    // Reads a private configuration file holding text (a display section named Test, say).
    int read_config(const std::string& text) {
        const std::string path = dir_.file("tablotron.conf");
        write_file(path, text, 0600);
        testing::internal::CaptureStderr();
        const int result = cfg_read_file(path.c_str());
        err_ = testing::internal::GetCapturedStderr();
        return result;
    }

    // Starts the graphic layer on a rows x cols display; messages land in err_.
    int start(int rows, int cols, int cw = 6, int ch = 8) {
        display_rows = rows;
        display_cols = cols;
        cell_width = cw;
        cell_height = ch;
        testing::internal::CaptureStderr();
        const int result = gfx_init(SECTION, &RECORDING);
        err_ = testing::internal::GetCapturedStderr();
        blits().clear();
        return result;
    }

    static Rgba& px(int layer, int row, int col) { return gfx_layer(layer)[row * layout_cols + col]; }

    static std::vector<BlitCall>& blits() {
        static std::vector<BlitCall> calls;
        return calls;
    }
    static void record_blit(int row, int col, int height, int width) { blits().push_back({row, col, height, width}); }
    static constexpr Driver RECORDING{"Test", nullptr, nullptr, nullptr, record_blit, nullptr};

    TempDir dir_;
    std::string err_;

private:
    SettingsGuard settings_;
};

}  // namespace test
