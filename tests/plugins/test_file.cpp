/*
 * Checks file::readline against fixture files: which text a line number gives, and what happens
 * when a file cannot be opened or read. The result and the log are checked together, because an
 * empty string alone does not tell a silent case from a reported one.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/command_plugin_call.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"

namespace {

class FilePlugin : public testing::Test {
protected:
    void SetUp() override {
        if (!expr_find_function("file::readline")) {
            ASSERT_EQ(plugin_init_file(), 0);
        }
    }
};

std::string fixture(const char* name) { return std::string(TEST_FIXTURES_DIR) + "/file/" + name; }

TEST_F(FilePlugin, ReadlineCases) {
    // The digits 0 to 9 repeated up to 79 characters, so a cut at another length or a shifted
    // start would show; the last one is 8.
    const std::string digits79 = [] {
        std::string s;
        for (int i = 0; i < 79; ++i) s += static_cast<char>('0' + i % 10);
        return s;
    }();
    struct Case {
        const char* file;
        double line;
        std::string expected;
        const char* message;  // nullptr: no error expected
    };
    const Case cases[] = {
        {"three_lines.txt", 1, "one", nullptr},
        {"three_lines.txt", 3, "three", nullptr},
        {"three_lines.txt", 2.9, "two", nullptr},  // the number is truncated
        {"three_lines.txt", 4, "", "readline requested line 4 but file only had 3 lines"},
        {"three_lines.txt", 0, "", nullptr},
        {"three_lines.txt", -2, "", nullptr},
        // A last line without its line end counts as missing.
        {"no_final_line_end.txt", 1, "a", nullptr},
        {"no_final_line_end.txt", 2, "", "readline requested line 2 but file only had 1 lines"},
        // A long line keeps its first 79 characters; the rest does not make a line of its own.
        {"long_line.txt", 1, digits79, nullptr},
        {"long_line.txt", 2, "next", nullptr},
        {"crlf.txt", 2, "second", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " line " + std::to_string(c.line));
        test::LogCapture log;
        EXPECT_EQ(test::call_text("file::readline", {fixture(c.file), c.line}), c.expected);
        // Rows without a message demand that the log does not mention readline at all.
        if (c.message)
            EXPECT_TRUE(log.has(c.message)) << log.text();
        else
            EXPECT_EQ(log.text().find("readline"), std::string::npos) << log.text();
    }
}

TEST_F(FilePlugin, MissingFileIsReportedAndGivesEmpty) {
    test::LogCapture log;
    const std::string path = fixture("no_such_file.txt");
    EXPECT_EQ(test::call_text("file::readline", {path, 1.0}), "");
    EXPECT_TRUE(log.has("readline couldn't open file '" + path + "'")) << log.text();
}

TEST_F(FilePlugin, UnreadableFileEndsTheScanAtOnce) {
    // A directory opens for reading, but every read fails.
    const std::string directory = std::string(TEST_FIXTURES_DIR) + "/file";
    // The second number is the largest int: a scan that went on after a failed read would take
    // some two billion rounds to end.
    for (const double line : {1.0, 2147483647.0}) {
        SCOPED_TRACE(line);
        test::LogCapture log;
        EXPECT_EQ(test::call_text("file::readline", {directory, line}), "");
        // The cast drops the decimals that std::to_string would print for a double, as in
        // 1.000000.
        EXPECT_TRUE(log.has("readline requested line " + std::to_string(static_cast<int>(line)) +
                            " but file only had 0 lines"))
            << log.text();
    }
}

}  // namespace
