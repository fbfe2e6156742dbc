/*
 * Checks the loadavg expression function against prepared files and then against the running
 * machine. The fixture passes the plugin's init and exit functions to PluginTest together with the
 * path to replace; a test then picks a file, sets the clock by hand and evaluates the function.
 * Both file and clock matter, because new content shows up only once the last reading is old
 * enough.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Loadavg : public PluginTest {
protected:
    Loadavg() : PluginTest(plugin_init_loadavg, plugin_exit_loadavg, "/proc/loadavg") {}
};

TEST_F(Loadavg, ThreeAverages) {
    use_fixture("loadavg");
    EXPECT_DOUBLE_EQ(number("loadavg", {1.0}), 0.52);
    EXPECT_DOUBLE_EQ(number("loadavg", {2.0}), 0.41);
    EXPECT_DOUBLE_EQ(number("loadavg", {3.9}), 0.30) << "index truncated";
    // The message prints the index as an int, so 4.0 has to appear as "loadavg(4)"; without the
    // cast, std::to_string would give "4.000000".
    for (double index : {0.0, 4.0, -1.0}) {
        CapturedErrors errors;
        Result r = call("loadavg", {index});
        EXPECT_EQ(r.kind, EXPR_STRING);
        EXPECT_EQ(r.text, "");
        std::string expected = "loadavg(" + std::to_string(static_cast<int>(index)) + "): index out of range!";
        EXPECT_NE(errors.take().find(expected), std::string::npos) << expected;
    }
}

TEST_F(Loadavg, RereadsAfterTenMilliseconds) {
    std::string file = live_file("1.00 2.00 3.00 1/2 3\n");
    set_time_ms(1000);
    EXPECT_DOUBLE_EQ(number("loadavg", {1.0}), 1.0);
    test::write_file(file, "4.00 5.00 6.00 1/2 3\n");
    // At 1010 the reading is exactly 10 ms old and still stands. At 1011 it is 11 ms old and the
    // file is read again.
    set_time_ms(1010);
    EXPECT_DOUBLE_EQ(number("loadavg", {1.0}), 1.0);
    set_time_ms(1011);
    EXPECT_DOUBLE_EQ(number("loadavg", {1.0}), 4.0);
}

TEST_F(Loadavg, Unreadable) {
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file at all
    } cases[] = {{"missing", nullptr}, {"empty", ""}, {"garbage", "x y z\n"}, {"two", "0.1 0.2\n"}};
    for (const auto& c : cases) {
        if (c.content) test::write_file(dir_.file(c.name), c.content);
        use_file(dir_.file(c.name));
        // The second attempt, 100 ms later, must report the error again: a failed reading may not
        // pass for a stored value.
        for (int attempt = 0; attempt < 2; ++attempt) {
            set_time_ms(1000 + attempt * 100);
            CapturedErrors errors;
            EXPECT_EQ(text("loadavg", {1.0}), "") << c.name;
            EXPECT_NE(errors.take().find("getloadavg() failed!"), std::string::npos) << c.name;
        }
    }
}

TEST(LoadavgReal, ReadsThisMachine) {
    foreground_mode = 1;
    ASSERT_EQ(plugin_init_loadavg(), 0);
    EXPECT_GE(number("loadavg", {1.0}), 0);
    EXPECT_EQ(call("loadavg", {3.0}).kind & EXPR_NUMBER, EXPR_NUMBER);
    plugin_exit_loadavg();
    expr_free_functions();
}

}  // namespace
