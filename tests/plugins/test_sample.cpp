/*
 * Calls the sample plugin's functions by name and checks their results, including how arguments
 * convert between numbers and strings.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Sample : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(plugin_init_sample(), 0); }
    void TearDown() override {
        plugin_exit_sample();
        expr_free_functions();
    }
};

TEST_F(Sample, Numbers) {
    EXPECT_DOUBLE_EQ(number("sample::mul2", {21.5}), 43);
    EXPECT_DOUBLE_EQ(number("sample::mul2", {"4"}), 8) << "strings convert";
    EXPECT_DOUBLE_EQ(number("sample::mul3", {-2.0}), -6);
    EXPECT_DOUBLE_EQ(number("sample::answer", {}), 42);
    EXPECT_DOUBLE_EQ(number("sample::diff", {3.0, 5.0}), 2);
    // The order of the arguments does not matter: the result is the distance between them.
    EXPECT_DOUBLE_EQ(number("sample::diff", {5.0, 3.0}), 2);
}

TEST_F(Sample, Strings) {
    EXPECT_DOUBLE_EQ(number("sample::length", {"hello"}), 5);
    // The number is turned into text before it is measured, and that text has five characters, not
    // nine.
    EXPECT_DOUBLE_EQ(number("sample::length", {100000000.0}), 5) << "1e+08";
    EXPECT_DOUBLE_EQ(number("sample::length", {""}), 0);
    EXPECT_EQ(text("sample::upcase", {"Mixed Case 1"}), "MIXED CASE 1");
    EXPECT_EQ(text("sample::concat", {1.0, "a", 2.5}), "1a2.5");
    // Without arguments the result is still a string, just an empty one.
    Result empty = call("sample::concat", {});
    EXPECT_EQ(empty.kind, EXPR_STRING);
    EXPECT_EQ(empty.text, "");
}

}  // namespace
