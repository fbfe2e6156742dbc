/*
 * Checks the lookup of named lines in /proc/cpuinfo, how long one reading is kept, and recovery
 * once a missing file appears. The fixture-based tests redirect the path and set the clock; the
 * last test starts the plugin on the machine's own file.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Cpuinfo : public PluginTest {
protected:
    Cpuinfo() : PluginTest(plugin_init_cpuinfo, plugin_exit_cpuinfo, "/proc/cpuinfo") {}
};

// With two processors in the file the later line replaces the earlier, so "processor" gives 1. A
// line without a value and a missing line both give an empty text.
TEST_F(Cpuinfo, NamedLinesLastProcessorWins) {
    use_fixture("cpuinfo");
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"model name", "Test CPU @ 1.00GHz"}, {"MODEL NAME", "Test CPU @ 1.00GHz"},
        {"cpu MHz", "1200.500"},              {"processor", "1"},
        {"flags", "fpu vme"},                 {"bugs", ""},
        {"nothing", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text("cpuinfo", {c.key}), c.expected) << c.key;
}

TEST_F(Cpuinfo, ReadOncePerSecond) {
    std::string file = live_file("cpu MHz : 800\n");
    set_time_ms(1000);
    EXPECT_EQ(text("cpuinfo", {"cpu MHz"}), "800");
    test::write_file(file, "cpu MHz : 900\n");
    set_time_ms(2000);
    EXPECT_EQ(text("cpuinfo", {"cpu MHz"}), "800") << "within a second: the same reading";
    set_time_ms(2001);
    EXPECT_EQ(text("cpuinfo", {"cpu MHz"}), "900");
}

TEST_F(Cpuinfo, MissingFileIsRetried) {
    use_file(dir_.file("cpuinfo"));
    {
        CapturedErrors errors;
        EXPECT_EQ(text("cpuinfo", {"model name"}), "");
        EXPECT_NE(errors.take().find("fopen(/proc/cpuinfo) failed: "), std::string::npos);
    }
    test::write_file(dir_.file("cpuinfo"), "model name : Later\n");
    // The clock has not moved since the failure, so a failed reading does not count as a fresh
    // one.
    EXPECT_EQ(text("cpuinfo", {"model name"}), "Later");
}

// Without the fixture, the test must start the plugin and free the registered functions itself.
TEST(CpuinfoReal, ReadsThisMachine) {
    foreground_mode = 1;
    ASSERT_EQ(plugin_init_cpuinfo(), 0);
    EXPECT_FALSE(text("cpuinfo", {"processor"}).empty());
    plugin_exit_cpuinfo();
    expr_free_functions();
}

}  // namespace
