/*
 * Checks the functions that serve /proc/stat, called by name with the arguments an expression
 * would pass. Tests point the plugin at a stored fixture or at a live file they rewrite, and set
 * the clock by hand where age matters. The plugin keeps its readings between calls, so a rate or a
 * cpu share takes a fixed order: call once for the first sample, rewrite the file, advance the
 * clock, call again. Results depend on that order and on the times chosen.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

// The path given here is the one the tests replace with their own file; error messages still name
// /proc/stat, as the Failures test expects.
class ProcStat : public PluginTest {
protected:
    ProcStat() : PluginTest(plugin_init_proc_stat, plugin_exit_proc_stat, "/proc/stat") {}
};

TEST_F(ProcStat, RawCountersAndOtherLines) {
    use_fixture("stat");
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"cpu.user", "100"},  {"cpu.sirq", "7"}, {"cpu0.idle", "200"}, {"CPU1.IOW", "3"},  {"intr.sum", "1000"},
        {"intr.0", "10"},     {"intr.15", "25"}, {"btime", "1766400000"}, {"ctxt", "123456"}, {"page.in", "5000"},
        {"page.out", "6000"}, {"swap.in", "7"},  {"swap.out", "8"},   {"softirq", "99"},  {"nothing", ""},
    };
    // With the key alone the counter comes back as text. CPU1.IOW is found because case is
    // ignored, and an unknown key gives the empty string.
    for (const auto& c : cases) EXPECT_EQ(text("proc_stat", {c.key}), c.expected) << c.key;
    // The eighth and later numbers of a cpu line have no key.
    EXPECT_EQ(text("proc_stat", {"cpu.steal"}), "");
    // With a delay the result is read as a number: delay 0 gives the raw counter, and an unknown
    // key counts as 0.
    EXPECT_DOUBLE_EQ(number("proc_stat", {"cpu.user", 0.0}), 100);
    EXPECT_DOUBLE_EQ(number("proc_stat", {"nothing", 500.0}), 0);
}

TEST_F(ProcStat, ShortCpuLinesDiskIoAndCappedIntr) {
    use_fixture("stat_short");
    EXPECT_EQ(text("proc_stat", {"cpu.idle"}), "400");
    EXPECT_EQ(text("proc_stat", {"cpu.iow"}), "") << "a four-number cpu line stores four keys";
    // The first value of the line is intr.sum and the next sixteen are intr.0 to intr.15, which
    // makes up the 17.
    EXPECT_EQ(text("proc_stat", {"intr.15"}), "115");
    EXPECT_EQ(text("proc_stat", {"intr.16"}), "") << "at most 17 intr values";
    EXPECT_EQ(text("proc_stat", {"disk_io.3:0.io"}), "100");
    EXPECT_EQ(text("proc_stat", {"disk_io.3:0.wblk"}), "400");
    EXPECT_EQ(text("proc_stat", {"disk_io.3:1.rio"}), "6");
    EXPECT_EQ(text("proc_stat", {"disk_io.8:0.rblk"}), "3");
    EXPECT_EQ(text("proc_stat", {"btime"}), "1000000");
    // Delay 0 sums the raw counters: every rblk, or only the first major's disks.
    EXPECT_DOUBLE_EQ(number("proc_stat::disk", {".*", "rblk", 0.0}), 663);
    // The pattern is matched against the device: 663 for all disks less the 3 of 8:0 leaves 660
    // for major 3.
    EXPECT_DOUBLE_EQ(number("proc_stat::disk", {"3:.*", "rblk", 0.0}), 660);
    EXPECT_DOUBLE_EQ(number("proc_stat::disk", {"3:0", "wio", 0.0}), 40);
}

TEST_F(ProcStat, LongIntrLineLeavesNoJunkKeys) {
    use_fixture("stat_long_intr");
    EXPECT_EQ(text("proc_stat", {"intr.sum"}), "99999");
    EXPECT_EQ(text("proc_stat", {"intr.15"}), "16");
    EXPECT_EQ(text("proc_stat", {"ctxt"}), "777") << "the line after the long one is read as a line";
    // The tail of the long line, past the 1024-byte buffer, must not become key/value pairs.
    // (The fixture's tail chunks would begin with 281 and 537.)
    for (const char* key : {"281", "537"}) EXPECT_EQ(text("proc_stat", {key}), "") << key;
}

// The parameters follow the column order the keys depend on: user, nice, system, idle, iow, irq,
// sirq. The three zeros after them have no key.
std::string stat_text(int user, int nice, int system, int idle, int iow = 0, int irq = 0, int sirq = 0) {
    return "cpu  " + std::to_string(user) + " " + std::to_string(nice) + " " + std::to_string(system) + " " +
           std::to_string(idle) + " " + std::to_string(iow) + " " + std::to_string(irq) + " " +
           std::to_string(sirq) + " 0 0 0\nctxt 5\n";
}

TEST_F(ProcStat, FreshnessOfTenMilliseconds) {
    std::string file = live_file(stat_text(1, 0, 0, 0));
    set_time_ms(1000);
    EXPECT_EQ(text("proc_stat", {"cpu.user"}), "1");
    test::write_file(file, stat_text(2, 0, 0, 0));
    // The reading was taken at 1000, so it is exactly 10 ms old here; the limit itself still
    // counts as fresh.
    set_time_ms(1010);
    EXPECT_EQ(text("proc_stat", {"cpu.user"}), "1") << "within 10 ms: not read again";
    set_time_ms(1011);
    EXPECT_EQ(text("proc_stat", {"cpu.user"}), "2") << "11 ms later: read again (file kept open, rewound)";
}

TEST_F(ProcStat, RatesAndCpuShares) {
    std::string file = live_file(stat_text(100, 0, 100, 800));
    set_time_ms(1000);
    // One sample only: every share is 0.
    EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {"busy", 500.0}), 0);
    EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {"idle", 500.0}), 0);

    // One second later: user +30, nice +10, system +20, idle +100, iow +10, irq +20, sirq +10 = 200.
    test::write_file(file, stat_text(130, 10, 120, 900, 10, 20, 10));
    // The samples lie 1000 ms apart, more than the 500 ms delay asked for. The user counter grew
    // by 30 in that second, hence 30 per second.
    set_time_ms(2000);
    EXPECT_DOUBLE_EQ(number("proc_stat", {"cpu.user", 500.0}), 30);
    EXPECT_DOUBLE_EQ(number("proc_stat", {"cpu.user", 500.9}), 30) << "delay truncated";
    struct Case {
        const char* name;
        double percent;
    } cases[] = {{"user", 15},   {"nice", 5},     {"system", 10}, {"idle", 50}, {"iowait", 5},
                 {"irq", 10},    {"softirq", 5},  {"busy", 50},   {"IDLE", 50}, {"Busy", 50}};
    // A share is the counter's growth over the growth of all seven: user is 30 / 200 = 15 percent.
    // Busy is what idle leaves, 100 - 50. Names match in either case.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {c.name, 500.0}), c.percent) << c.name;
    EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {"busy", 500.0}) + number("proc_stat::cpu", {"idle", 500.0}), 100);

    CapturedErrors errors;
    // An unknown share name reads as 0 and is reported by its name.
    EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {"steal", 500.0}), 0);
    EXPECT_NE(errors.take().find("steal"), std::string::npos);
}

TEST_F(ProcStat, ShortCpuLineMissingKeysReadAsZero) {
    std::string file = live_file("cpu  10 0 10 80\n");
    set_time_ms(1000);
    // Called only to store the first sample; without it the later calls would have nothing to
    // compare with and give 0.
    number("proc_stat::cpu", {"idle", 1000.0});
    test::write_file(file, "cpu  20 0 20 160\n");
    set_time_ms(2000);
    // The growth is 10 + 0 + 10 + 80 = 100, so each share equals its difference. The columns the
    // line lacks add nothing to the total.
    EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {"idle", 1000.0}), 80);
    EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {"iowait", 1000.0}), 0);
    EXPECT_DOUBLE_EQ(number("proc_stat::cpu", {"busy", 1000.0}), 20);
}

TEST_F(ProcStat, DiskRatesSumMatchingDevices) {
    // The five numbers are io, rio, rblk, wio and wblk, in that order, and the device (3,0) is
    // written 3:0 in keys.
    std::string file = live_file("disk_io: (3,0):(100,60,600,40,400) (3,1):(10,6,60,4,40)\n");
    set_time_ms(1000);
    number("proc_stat::disk", {".*", "rblk", 1000.0});
    test::write_file(file, "disk_io: (3,0):(200,60,1600,40,400) (3,1):(10,6,160,4,40)\n");
    set_time_ms(3000);
    // In 2 seconds rblk grows by 1000 on 3:0 and by 100 on 3:1, so the sum is 500 + 50. The
    // divisor is the real time between the samples, not the 1000 ms delay.
    EXPECT_DOUBLE_EQ(number("proc_stat::disk", {".*", "rblk", 1000.0}), 550);
    EXPECT_DOUBLE_EQ(number("proc_stat::disk", {"3:1", "rblk", 1000.0}), 50);
    EXPECT_DOUBLE_EQ(number("proc_stat::disk", {"3:0", "io", 1000.0}), 50);
}

TEST_F(ProcStat, CounterThatWentBackwardsReadsZero) {
    std::string file = live_file(stat_text(500, 0, 0, 0));
    set_time_ms(1000);
    number("proc_stat", {"cpu.user", 500.0});
    test::write_file(file, stat_text(10, 0, 0, 0));
    set_time_ms(2000);
    // The plain difference would be -490 per second; a counter below its earlier sample gives 0
    // instead.
    EXPECT_DOUBLE_EQ(number("proc_stat", {"cpu.user", 500.0}), 0);
}

TEST_F(ProcStat, Failures) {
    {
        CapturedErrors errors;
        // One or two arguments are accepted, three are not. The kind is checked too, because a
        // failure gives an empty string and not the number 0.
        auto r = call("proc_stat", {"cpu.user", 1.0, 2.0});
        EXPECT_EQ(r.kind, EXPR_STRING);
        EXPECT_EQ(r.text, "");
        EXPECT_NE(errors.take().find("proc_stat(): wrong number of parameters"), std::string::npos);
    }
    use_file(dir_.file("missing"));
    for (const char* name : {"proc_stat", "proc_stat::cpu", "proc_stat::disk"}) {
        // A new capture for each name makes every function report the failed open itself; an
        // earlier failure must not silence the next call.
        CapturedErrors errors;
        Result r = std::string(name) == "proc_stat"       ? call(name, {"cpu.user"})
                   : std::string(name) == "proc_stat::cpu" ? call(name, {"busy", 500.0})
                                                           : call(name, {".*", "io", 500.0});
        EXPECT_EQ(r.kind, EXPR_STRING) << name;
        EXPECT_EQ(r.text, "") << name;
        EXPECT_NE(errors.take().find("fopen(/proc/stat) failed: No such file or directory"), std::string::npos);
    }
    // Retried at the next call once the file is there.
    test::write_file(dir_.file("missing"), "ctxt 9\n");
    set_time_ms(5000);
    EXPECT_EQ(text("proc_stat", {"ctxt"}), "9");
}

// Runs without the fixture class, so it registers and removes the plugin itself and reads the
// machine's own /proc/stat.
TEST(ProcStatReal, ReadsThisMachine) {
    foreground_mode = 1;
    ASSERT_EQ(plugin_init_proc_stat(), 0);
    EXPECT_GT(number("proc_stat", {"cpu.user", 0.0}), 0);
    EXPECT_FALSE(text("proc_stat", {"btime"}).empty());
    // The share depends on the machine's load and on when the samples fall, so only its limits can
    // be tested.
    double busy = number("proc_stat::cpu", {"busy", 500.0});
    EXPECT_GE(busy, 0);
    EXPECT_LE(busy, 100);
    plugin_exit_proc_stat();
    expr_free_functions();
}

}  // namespace
