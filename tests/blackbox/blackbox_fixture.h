// Runs the real binary against configuration files of a private folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace test {

#define EXPECT_CONTAINS(text, part) \
    EXPECT_NE(std::string(text).find(part), std::string::npos) << "missing: " << (part) << "\nin: " << (text)

// A simulated display, the Image driver writing into the test's folder, and one widget
// that keeps a timer running.
inline std::string image_display(const std::string& layout_line = "Layout 'L'\n") {
    return "Display 'sim'\n"
           "Display sim {\n"
           "  Driver 'Image'\n"
           "  Format 'PNG'\n"
           "  Size '40x16'\n"
           "  font '5x8'\n"
           "}\n" +
           layout_line +
           "Layout L {\n"
           "  Row1.Col1 'Hello'\n"
           "}\n"
           "Widget Hello {\n"
           "  class 'Text'\n"
           "  expression 'hi'\n"
           "  width 8\n"
           "  update 500\n"
           "}\n";
}

class BlackBox : public testing::Test {
protected:
    // Writes the configuration file (0600 passes the security check) and returns its path.
    std::string config(const std::string& text, unsigned mode = 0600) {
        test::write_file(config_path_, text, mode);
        return config_path_;
    }
    RunResult run(std::vector<std::string> args, const std::string& input = "") {
        return run_tablotron(args, input);
    }

    TempDir dir_;
    const std::string config_path_ = dir_.file("tablotron.conf");
};

}  // namespace test
