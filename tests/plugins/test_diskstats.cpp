/*
 * Checks how the plugin picks disks by regular expression, adds up one column over the matches,
 * and turns counters into rates. The third argument is an interval in milliseconds: 0 asks for the
 * plain counter, while 1000 compares two readings of a file the test rewrites in between.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Diskstats : public PluginTest {
protected:
    Diskstats() : PluginTest(plugin_init_diskstats, plugin_exit_diskstats, "/proc/diskstats") {}
};

// An unanchored "sda" also matches its partitions, giving 8000 + 4800 + 3200 = 16000, while
// "^sda$" gives 8000 alone. A text column and a pattern without a match both count as 0.
TEST_F(Diskstats, ColumnsAndPatterns) {
    use_fixture("diskstats");
    struct Case {
        const char* pattern;
        const char* column;
        double expected;
    } cases[] = {
        {"sda", "read_sectors", 8000 + 4800 + 3200},  // the whole disk and its partitions
        {"^sda$", "read_sectors", 8000},
        {"sdb", "reads", 50},
        {"^sda$", "major", 8},
        {"^sdb$", "minor", 16},
        {"^sda$", "time_in_queue", 150},
        {"^sda$", "WRITE_SECTORS", 4000},
        {"sd[ab]$", "writes", 520},
        {"^sda$", "name", 0},
        {"nothing", "reads", 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(number("diskstats", {c.pattern, c.column, 0.0}), c.expected) << c.pattern << " " << c.column;
}

TEST_F(Diskstats, RatesPerSecond) {
    std::string file = live_file("   8 0 sda 0 0 1000 0 0 0 0 0 0 0 0\n   8 1 sda1 0 0 500 0 0 0 0 0 0 0 0\n");
    set_time_ms(1000);
    // The result is ignored; this call only supplies the earlier sample the next one is measured
    // against.
    number("diskstats", {"sda", "read_sectors", 1000.0});
    test::write_file(file, "   8 0 sda 0 0 3000 0 0 0 0 0 0 0 0\n   8 1 sda1 0 0 1500 0 0 0 0 0 0 0 0\n");
    set_time_ms(2000);
    // One second apart, sda grew by 2000 and sda1 by 1000, so together 3000 per second.
    EXPECT_DOUBLE_EQ(number("diskstats", {"sda", "read_sectors", 1000.0}), 3000);
    EXPECT_DOUBLE_EQ(number("diskstats", {"^sda$", "read_sectors", 1000.0}), 2000);
}

TEST_F(Diskstats, Failures) {
    use_file(dir_.file("missing"));
    CapturedErrors errors;
    // The kind is checked too: an unreadable file gives an empty text, not the number 0.
    Result r = call("diskstats", {"sda", "reads", 0.0});
    EXPECT_EQ(r.kind, EXPR_STRING);
    EXPECT_EQ(r.text, "");
    EXPECT_NE(errors.take().find("fopen(/proc/diskstats) failed: "), std::string::npos);
}

TEST(DiskstatsReal, ReadsThisMachine) {
    foreground_mode = 1;
    ASSERT_EQ(plugin_init_diskstats(), 0);
    EXPECT_GE(number("diskstats", {".", "reads", 0.0}), 0);
    EXPECT_EQ(call("diskstats", {".", "reads", 0.0}).kind & EXPR_NUMBER, EXPR_NUMBER);
    plugin_exit_diskstats();
    expr_free_functions();
}

}  // namespace
