/*
 * Checks that the meminfo expression function looks up a key and returns its kB figure as text, or
 * an empty string when nothing is stored for that key. The tests swap the file behind
 * /proc/meminfo and move the clock to see when stored figures are replaced. A last test runs
 * without the fixture and so does its own init and cleanup.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Meminfo : public PluginTest {
protected:
    Meminfo() : PluginTest(plugin_init_meminfo, plugin_exit_meminfo, "/proc/meminfo") {}
};

TEST_F(Meminfo, KilobyteLinesOnly) {
    use_fixture("meminfo");
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"MemTotal", "16318480"}, {"MemFree", "8123456"},   {"memfree", "8123456"}, {"Cached", "3000000"},
        {"SwapTotal", "0"},       {"Hugepagesize", "2048"}, {"Padded Key", "42"},
        // Lines without the kB unit are not stored.
        {"HugePages_Total", ""},  {"HugePages_Free", ""},   {"no colon on this line", ""}, {"Unknown", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text("meminfo", {c.key}), c.expected) << c.key;
}

TEST_F(Meminfo, FreshnessAndRetry) {
    use_file(dir_.file("later"));
    {
        CapturedErrors errors;
        EXPECT_EQ(text("meminfo", {"MemFree"}), "");
        EXPECT_NE(errors.take().find("fopen(/proc/meminfo) failed: "), std::string::npos);
    }
    test::write_file(dir_.file("later"), "MemFree: 5 kB\n");
    set_time_ms(1000);
    EXPECT_EQ(text("meminfo", {"MemFree"}), "5");
    test::write_file(dir_.file("later"), "MemFree: 6 kB\n");
    // After 5 ms the stored 5 is still served; at 1020 it is 20 ms old and the 6 is read.
    set_time_ms(1005);
    EXPECT_EQ(text("meminfo", {"MemFree"}), "5");
    set_time_ms(1020);
    EXPECT_EQ(text("meminfo", {"MemFree"}), "6");
}

TEST(MeminfoReal, ReadsThisMachine) {
    foreground_mode = 1;
    ASSERT_EQ(plugin_init_meminfo(), 0);
    // atof turns an empty result into 0, so a failed lookup fails this check too.
    EXPECT_GT(std::atof(text("meminfo", {"MemTotal"}).c_str()), 0);
    plugin_exit_meminfo();
    expr_free_functions();
}

}  // namespace
