/*
 * Checks how the plugin splits the one line of /proc/apm into named fields, and when it reads that
 * line again. The fixture points the plugin's path at a test file and restarts it, the test moves
 * a fake clock, and each lookup goes through the registered function as an expression would.
 * Timing therefore depends on the times set here, not on how fast the tests run.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Apm : public PluginTest {
protected:
    Apm() : PluginTest(plugin_init_apm, plugin_exit_apm, "/proc/apm") {}
};

// BATTERY_REMAINING shows that case does not matter in a key; a key with no field gives an empty
// text.
TEST_F(Apm, NineFieldsInOrder) {
    use_fixture("apm");
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"driver_version", "1.16"}, {"bios_version", "1.2"},  {"bios_flags", "0x03"},
        {"line_status", "0x01"},    {"battery_status", "0x00"}, {"battery_flag", "0x01"},
        {"battery_percent", "100%"}, {"BATTERY_REMAINING", "-1"}, {"time_units", "?"},
        {"unknown", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text("apm", {c.key}), c.expected) << c.key;
}

TEST_F(Apm, FewerFieldsStoreOnlyThosePresent) {
    use_fixture("apm_short");
    EXPECT_EQ(text("apm", {"line_status"}), "0x01");
    EXPECT_EQ(text("apm", {"battery_status"}), "");
    EXPECT_EQ(text("apm", {"time_units"}), "");
}

TEST_F(Apm, MissingFileIsReportedOnceAndNotRetried) {
    use_file(dir_.file("apm"));
    {
        // This capture must end before the one below starts, because only one capture of standard
        // error may be active at a time.
        CapturedErrors errors;
        EXPECT_EQ(text("apm", {"battery_percent"}), "");
        EXPECT_NE(errors.take().find("open(/proc/apm) failed: No such file or directory"), std::string::npos);
    }
    test::write_file(dir_.file("apm"), "1.16 1.2 0x03 0x01 0x00 0x01 50% -1 ?\n");
    set_time_ms(1000);
    CapturedErrors errors;
    EXPECT_EQ(text("apm", {"battery_percent"}), "") << "the descriptor is not opened again";
    EXPECT_EQ(errors.take(), "");
}

// The reading taken at 1000 is still used at 1010, 10 ms later, and replaced at 1011, 11 ms later.
TEST_F(Apm, RereadsOutsideTheFreshWindow) {
    std::string file = live_file("1.16 1.2 0x03 0x01 0x00 0x01 50% -1 ?\n");
    set_time_ms(1000);
    EXPECT_EQ(text("apm", {"battery_percent"}), "50%");
    test::write_file(file, "1.16 1.2 0x03 0x01 0x00 0x01 49% -1 ?\n");
    set_time_ms(1010);
    EXPECT_EQ(text("apm", {"battery_percent"}), "50%");
    set_time_ms(1011);
    EXPECT_EQ(text("apm", {"battery_percent"}), "49%");
}

}  // namespace
