// The reference manual must describe every function a plugin registers: the list is read
// from the live function table, so a plugin that gains a function fails here until its
// entry is written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "expr/builtins_fixture.h"
#include "expr/value.h"
#include "plugins/plugin.h"

namespace {

const std::string manual_path = TEST_FIXTURES_DIR "/../../packaging/tablotron.conf.5";

// The header lines of the manual's entries (the line after each .TP), where a function is
// named with its argument list: .BI "name(" args ) or .B "name()".
std::vector<std::string> entry_headers(const std::string& page) {
    std::vector<std::string> headers;
    std::istringstream lines(page);
    bool after_tp = false;
    for (std::string line; std::getline(lines, line);) {
        if (after_tp) headers.push_back(line);
        after_tp = line == ".TP";
    }
    return headers;
}

// The name stands in a header with its opening parenthesis, not as the tail of a longer name
// (time( in strftime( does not count).
bool names_function(const std::string& header, const std::string& name) {
    if (header.rfind(".B", 0) != 0) return false;
    const std::string call = name + "(";
    for (auto at = header.find(call); at != std::string::npos; at = header.find(call, at + 1))
        if (at > 0 && (header[at - 1] == '"' || header[at - 1] == ' ')) return true;
    return false;
}

class FunctionManual : public test::BuiltinsTest {
protected:
    void TearDown() override {
        plugins_exit();
        BuiltinsTest::TearDown();
    }
};

TEST_F(FunctionManual, EveryRegisteredFunctionHasAnEntry) {
    std::ifstream file(manual_path);
    ASSERT_TRUE(file) << manual_path;
    std::stringstream page;
    page << file.rdbuf();
    const std::vector<std::string> headers = entry_headers(page.str());

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    cfg_release();
    plugins_init();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> names = expr_function_names();
    ASSERT_GT(names.size(), 50u);

    for (const std::string& name : names) {
        bool found = false;
        for (const std::string& header : headers) found = found || names_function(header, name);
        EXPECT_TRUE(found) << name << "() has no entry in " << manual_path;
    }
}

// The matching rule itself: the entry forms the manual uses, and names it must not confuse.
TEST(FunctionManualRule, HeadersNameFunctionsByTheirCall) {
    struct Case {
        const char* header;
        const char* name;
        bool named;
    };
    const Case cases[] = {
        {".BI \"proc_stat::cpu(\" \"name, delay\" )", "proc_stat::cpu", true},
        {".BI \"sqrt(\" x ) \", exp(\" x )", "exp", true},
        {".B \"time()\"", "time", true},
        {".BI \"strftime(\" \"format, time\" )", "time", false},
        {".BI \"proc_stat::cpu(\" \"name, delay\" )", "proc_stat", false},
        {"Example: uname('nodename')", "uname", false},
    };
    for (const Case& c : cases) EXPECT_EQ(names_function(c.header, c.name), c.named) << c.header << " / " << c.name;
}

}  // namespace
