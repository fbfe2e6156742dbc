/*
 * Tests the status lines and byte counters of the ISDN device against a fake one. A test fills in
 * the status text, counters or errors, sets the clock with set_time_ms, and compares what
 * isdn::info and isdn::cps return. Both work from stored readings, so the clock decides whether a
 * call sees new values. A failed counter request is remembered until the plugin is stopped, which
 * is why the failure test starts it again for each row.
 */
#include "fakes/fake_devices.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Isdn : public PluginTest {
protected:
    Isdn() : PluginTest(plugin_init_isdn, plugin_exit_isdn, nullptr) {}
    // The base class has to go first: the plugin may hold the device open until it is stopped, so
    // counting descriptors earlier would be wrong.
    void TearDown() override {
        PluginTest::TearDown();
        EXPECT_EQ(devices_.open_descriptors(), 0) << "stopping releases the device";
    }
    std::string info(const char* name, double position) { return text("isdn::info", {name, position}); }
    Result cps(const char* key, double delay) { return call("isdn::cps", {key, delay}); }

    fake::FakeDevices devices_;
    // Refers into devices_ and so must be declared after it, because members are initialized in
    // that order.
    fake::IsdnInfo& isdn_ = devices_.isdn;
};

// The device's status lines as it delivers them; it then keeps the stream open with nothing
// more to read, so every reading here also shows that the refresh does not wait for news.
const char* const STATUS =
    "idmap:\tHiSax HiSax - - -\n"
    "chmap:\t0 1 -1 -1 -1\n"
    "usage:\t0 0 1\n"
    "flags:\t?\n"
    "phone:  \t 123   4567\t\t-\n"
    "averyveryverylongname:\tcut\n";

TEST_F(Isdn, StatusLinesByNameAndPosition) {
    isdn_.info = STATUS;
    struct Case {
        const char* name;
        double position;
        const char* expected;
    } cases[] = {
        {"usage", 0, "0"},       {"usage", 1, "0"},     {"usage", 2, "1"},   {"usage", 3, ""},
        {"idmap", 1, "HiSax"},   {"idmap", 2, "-"},     {"chmap", 2, "-1"},  {"flags", 0, "?"},
        // Runs of blanks and tabs separate the values.
        {"phone", 0, "123"},     {"phone", 1, "4567"},  {"phone", 2, "-"},
        // Positions are truncated; keys are cut to 15 characters.
        {"usage", 2.9, "1"},     {"averyveryverylongname", 0, "cut"},
        {"missing", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(info(c.name, c.position), c.expected) << c.name << " " << c.position;
    EXPECT_EQ(devices_.open_descriptors(), 0) << "each reading closes its stream";
}

TEST_F(Isdn, LineWithoutColonIsReportedAndSkipped) {
    isdn_.info = "usage:\t0 0 1\nnonsense here\nflags:\t1\n";
    test::LogCapture log;
    EXPECT_EQ(info("flags", 0), "1");
    EXPECT_EQ(info("usage", 2), "1");
    // Two calls leave one message, since the second is answered from the same reading without
    // parsing the text again.
    EXPECT_EQ(log.text(), "Huh? no colon found in <nonsense here>\n");
}

TEST_F(Isdn, OverlongLineKeepsItsStartAndTheRestIsNoLine) {
    // The tail past 4095 characters looks like a line of its own ("x:1 ..."), but is not one.
    isdn_.info = "phone:\t" + std::string(4088, '1') + "x:1 2 3\nusage:\t0 0 1\n";
    test::LogCapture log;
    // The key, colon and tab take 7 characters, and 7 + 4088 is exactly the 4095 that are kept.
    EXPECT_EQ(info("phone", 0), std::string(4088, '1'));
    EXPECT_EQ(info("x", 0), "");
    EXPECT_EQ(info("usage", 2), "1");
    EXPECT_EQ(log.text(), "");
}

TEST_F(Isdn, InfoIsReadAgainAfterTenMilliseconds) {
    isdn_.info = "usage:\t0\n";
    EXPECT_EQ(info("usage", 0), "0");
    isdn_.info = "usage:\t1\n";
    // At 10 ms the old reading still counts; it is replaced once its age exceeds ten, here at 11.
    set_time_ms(10);
    EXPECT_EQ(info("usage", 0), "0");
    set_time_ms(11);
    EXPECT_EQ(info("usage", 0), "1");
}

TEST_F(Isdn, MissingDeviceGivesEmptyInfo) {
    isdn_.present = false;
    test::LogCapture log;
    Result r = call("isdn::info", {"usage", 0.0});
    // The failure is an empty string, not the number 0.
    EXPECT_EQ(r.kind, EXPR_STRING);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(log.text(), "open(/dev/isdninfo) failed: No such file or directory\n");
}

TEST_F(Isdn, ChannelCountersGiveBytesPerSecond) {
    isdn_.counts[0][0] = 1000;
    isdn_.counts[0][1] = 500;
    isdn_.counts[5][0] = 3000;
    set_time_ms(1000);
    // A rate needs two readings, so the first call gives 0 and stores the counters for the next
    // one.
    EXPECT_DOUBLE_EQ(cps("i", 1000).number, 0) << "one reading: no rate yet";
    isdn_.counts[0][0] = 1800;
    isdn_.counts[0][1] = 900;
    isdn_.counts[5][0] = 5000;
    isdn_.counts[63][1] = 64;
    set_time_ms(2000);
    struct Case {
        const char* key;
        double delay;
        double expected;
    } cases[] = {
        {"i", 1000, 2800}, {"o", 1000, 464}, {"i0", 1000, 800}, {"o0", 1000, 400},
        {"i5", 1000, 2000}, {"o63", 1000, 64}, {"i1", 1000, 0},
        // Delay 0: the counters themselves.
        {"i", 0, 6800},     {"o63", 0, 64},    {"i64", 0, 0},
    };
    // The sums run over the channels: "i" is 800 + 2000 = 2800 bytes in one second and "o" is 400
    // + 64 = 464. With delay 0, "i" is 1800 + 5000 = 6800. Channel 64 lies past the last one, 63,
    // and gives 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(cps(c.key, c.delay).number, c.expected) << c.key << " " << c.delay;
    // One reading at each of the two times serves all the calls.
    EXPECT_EQ(isdn_.counts_asked, 2);
}

TEST_F(Isdn, SumsWrapAtThirtyTwoBits) {
    isdn_.counts[0][0] = 0xFFFFFFFFu;
    isdn_.counts[1][0] = 2;
    isdn_.counts[2][1] = 0xFFFFFFFFu;
    // 0xFFFFFFFF + 2 exceeds 32 bits by 1 and one full turn, which leaves 1. A single channel is
    // not summed and keeps its full value.
    EXPECT_DOUBLE_EQ(cps("i", 0).number, 1);
    EXPECT_DOUBLE_EQ(cps("i0", 0).number, 4294967295.0);
    EXPECT_DOUBLE_EQ(cps("o", 0).number, 4294967295.0);
}

TEST_F(Isdn, FailedCountersAreNotTriedAgain) {
    struct Case {
        const char* name;
        bool present;
        int error;
        const char* message;
        int asked;
    } cases[] = {
        {"request fails", true, EINVAL, "ioctl(IIOCGETCPS) failed: Invalid argument\n", 1},
        {"no device", false, 0, "open(/dev/isdninfo) failed: No such file or directory\n", 0},
    };
    for (const auto& c : cases) {
        // Stopping clears the given-up state of the row before, and the old functions are freed
        // before they are registered again.
        plugin_exit_isdn();
        expr_free_functions();
        ASSERT_EQ(plugin_init_isdn(), 0);
        isdn_.present = c.present;
        isdn_.counts_error = c.error;
        isdn_.counts_asked = 0;
        {
            test::LogCapture log;
            Result r = cps("i", 1000);
            // An empty string marks the failure, so it cannot be mistaken for a rate of 0.
            EXPECT_EQ(r.kind, EXPR_STRING) << c.name;
            EXPECT_EQ(r.text, "") << c.name;
            EXPECT_EQ(log.text(), c.message) << c.name;
        }
        // The device comes good, but the counters stay given up for the run.
        isdn_.present = true;
        isdn_.counts_error = 0;
        for (long long ms : {100, 2000}) {
            set_time_ms(ms);
            test::LogCapture log;
            EXPECT_EQ(cps("i", 1000).text, "") << c.name;
            EXPECT_EQ(log.text(), "") << c.name;
        }
        // The count is unchanged after the two later calls: 1 where the request itself failed, 0
        // where the device could not be opened.
        EXPECT_EQ(isdn_.counts_asked, c.asked) << c.name;
        EXPECT_EQ(devices_.open_descriptors(), 0) << c.name;
        // The next row starts at time 0 again, like the first.
        set_time_ms(0);
    }
}

}  // namespace
