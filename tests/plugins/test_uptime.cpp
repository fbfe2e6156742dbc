/*
 * Checks the uptime() function by giving its plugin prepared /proc/uptime content and comparing
 * the numbers and formatted texts it answers. The tests point the plugin at a recorded file, at a
 * file rewritten between calls, or at input that cannot be parsed, with the clock set by hand. The
 * last test reads the real file without the fixture, so it starts and stops the plugin itself.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Uptime : public PluginTest {
protected:
    Uptime() : PluginTest(plugin_init_uptime, plugin_exit_uptime, "/proc/uptime") {}
};

TEST_F(Uptime, SecondsAndFormats) {
    use_fixture("uptime");  // 93784.56 s: 1 day, 2 hours, 3 minutes, 4 seconds
    EXPECT_DOUBLE_EQ(number("uptime", {}), 93784.56);
    // Capital letters give the rest within the next larger unit, small ones the total: 93784 s is
    // 26 full hours (%h) or 1563 full minutes (%m), while %H and %M give 02 and 03.
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%d days %H:%M:%S", "1 days 02:03:04"},
        {"%h", "26"},
        {"%m", "1563"},
        {"%s", "93784"},
        {"%H%M%S", "020304"},
        {"100%%", "100%"},
        {"up %x %d", "up %x 1"},
        {"end %", "end %"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text("uptime", {c.format}), c.expected) << c.format;
}

TEST_F(Uptime, OutputStopsAt255Characters) {
    use_fixture("uptime");
    std::string format(300, 'x');
    EXPECT_EQ(text("uptime", {format.c_str()}), std::string(255, 'x'));
    std::string conversions;
    for (int i = 0; i < 60; ++i) conversions += "%s";  // 60 times 93784 is 300 characters
    // The cut falls after 51 whole numbers of 5 digits, as 51 * 5 = 255.
    EXPECT_EQ(text("uptime", {conversions.c_str()}).size(), 255u);
}

TEST_F(Uptime, RereadsAfterOneHundredMilliseconds) {
    std::string file = live_file("100.5 1\n");
    set_time_ms(1000);
    EXPECT_DOUBLE_EQ(number("uptime", {}), 100.5);
    test::write_file(file, "200.5 1\n");
    set_time_ms(1050);
    EXPECT_DOUBLE_EQ(number("uptime", {}), 100.5) << "50 ms later: not read";
    set_time_ms(1250);
    EXPECT_DOUBLE_EQ(number("uptime", {}), 200.5) << "200 ms later: read again";
}

TEST_F(Uptime, Failures) {
    {
        CapturedErrors errors;
        Result r = call("uptime", {"%s", "%s"});
        EXPECT_EQ(r.text, "");
        EXPECT_NE(errors.take().find("uptime(): wrong number of parameters"), std::string::npos);
    }
    test::write_file(dir_.file("garbage"), "not a number\n");
    for (const char* name : {"missing", "garbage"}) {
        use_file(dir_.file(name));
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The attempts lie 500 ms apart, past the 100 ms between reads, and the failure is
            // reported by both.
            set_time_ms(1000 + attempt * 500);
            CapturedErrors errors;
            Result r = call("uptime", {});
            EXPECT_EQ(r.kind, EXPR_STRING) << name;
            EXPECT_EQ(r.text, "") << name;
            EXPECT_NE(errors.take().find("parse(/proc/uptime) failed!"), std::string::npos) << name;
        }
    }
}

TEST(UptimeReal, ReadsThisMachine) {
    foreground_mode = 1;
    ASSERT_EQ(plugin_init_uptime(), 0);
    EXPECT_GT(number("uptime", {}), 0);
    EXPECT_FALSE(text("uptime", {"%d %H:%M"}).empty());
    plugin_exit_uptime();
    expr_free_functions();
}

}  // namespace
