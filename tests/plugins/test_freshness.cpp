// Every cached reader uses its reading for a fixed window: calls within the same millisecond
// share one reading, a call just past the window reads again, and a clock that went back
// makes the reading stale rather than frozen.
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

// One cached reader and the file it reads. The two contents must lead to different values, since
// the value returned is the only sign of whether the file was read again.
struct FreshCase {
    const char* name;
    int (*init)();
    void (*exit)();
    const char* path;
    int window_ms;
    std::string first;   // file contents read first
    std::string second;  // the rewritten file
    Result (*read)();
    std::string first_value;
    std::string second_value;
};

// The test library finds this by argument-dependent lookup, so it has to stay in the namespace of
// FreshCase; failures then show the name instead of raw bytes.
void PrintTo(const FreshCase& c, std::ostream* os) { *os << c.name; }

// Must stay above CASES: objects in one file are initialised in order, and the netdev row copies
// this string.
const std::string NET_HEADINGS = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n";

// The readers are lambdas without captures, because only those convert to the plain function
// pointer in read.
const FreshCase CASES[] = {
    {"proc_stat", plugin_init_proc_stat, plugin_exit_proc_stat, "/proc/stat", 10, "ctxt 1\n", "ctxt 2\n",
     [] { return call("proc_stat", {"ctxt"}); }, "1", "2"},
    {"meminfo", plugin_init_meminfo, plugin_exit_meminfo, "/proc/meminfo", 10, "MemFree: 1 kB\n", "MemFree: 2 kB\n",
     [] { return call("meminfo", {"MemFree"}); }, "1", "2"},
    {"netdev", plugin_init_netdev, plugin_exit_netdev, "/proc/net/dev", 10, NET_HEADINGS + "eth0: 1 0 0 0\n",
     NET_HEADINGS + "eth0: 2 0 0 0\n", [] { return call("netdev::fast", {"eth0", "Rx_bytes", 0.0}); }, "1", "2"},
    {"apm", plugin_init_apm, plugin_exit_apm, "/proc/apm", 10, "1.16 1.2 0x03 0x01 0x00 0x01 10% -1 ?\n",
     "1.16 1.2 0x03 0x01 0x00 0x01 20% -1 ?\n", [] { return call("apm", {"battery_percent"}); }, "10%", "20%"},
    {"cpuinfo", plugin_init_cpuinfo, plugin_exit_cpuinfo, "/proc/cpuinfo", 1000, "cpu MHz : 1\n", "cpu MHz : 2\n",
     [] { return call("cpuinfo", {"cpu MHz"}); }, "1", "2"},
    {"diskstats", plugin_init_diskstats, plugin_exit_diskstats, "/proc/diskstats", 10, "8 0 sda 1\n", "8 0 sda 2\n",
     [] { return call("diskstats", {"^sda$", "reads", 0.0}); }, "1", "2"},
    {"loadavg", plugin_init_loadavg, plugin_exit_loadavg, "/proc/loadavg", 10, "1 1 1 1/1 1\n", "2 2 2 1/1 1\n",
     [] { return call("loadavg", {1.0}); }, "1", "2"},
    {"uptime", plugin_init_uptime, plugin_exit_uptime, "/proc/uptime", 100, "1 1\n", "2 2\n",
     [] { return call("uptime", {}); }, "1", "2"},
};

class Freshness : public ::testing::TestWithParam<FreshCase> {
protected:
    void SetUp() override {
        foreground_mode = 1;
        cache_set_clock(fake_clock);
        const FreshCase& c = GetParam();
        file_ = dir_.file("source");
        test::write_file(file_, c.first);
        // Set before init, so whatever init reads already comes from the test file. The path is a
        // member and stays valid until TearDown takes the redirection back.
        proc_path_set(c.path, file_.c_str());
        ASSERT_EQ(c.init(), 0);
    }
    void TearDown() override {
        GetParam().exit();
        // Drops the registered functions, as the next case calls its init again.
        expr_free_functions();
        proc_path_set(GetParam().path, nullptr);
        cache_set_clock(nullptr);
    }
    test::TempDir dir_;
    std::string file_;
};

TEST_P(Freshness, WindowSameMillisecondAndClockGoingBack) {
    const FreshCase& c = GetParam();
    set_time_ms(100'000);
    EXPECT_EQ(c.read().text, c.first_value);
    test::write_file(file_, c.second);
    EXPECT_EQ(c.read().text, c.first_value) << "the same millisecond: one reading";
    // The window includes its last millisecond: with 10 ms, calls at 100000 and 100010 share a
    // reading and the one at 100011 reads again.
    set_time_ms(100'000 + c.window_ms);
    EXPECT_EQ(c.read().text, c.first_value) << "at the end of the window";
    set_time_ms(100'000 + c.window_ms + 1);
    EXPECT_EQ(c.read().text, c.second_value) << "past the window: read again";

    test::write_file(file_, c.first);
    // This lies before the last reading, so its age is negative. A test for "older than the
    // window" alone would keep the old value until the clock caught up.
    set_time_ms(50'000);
    EXPECT_EQ(c.read().text, c.first_value) << "the clock went back: read again";
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(CachedReaders, Freshness, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
