/*
 * Checks the tuner plugin against a fake frontend whose values, errors and presence the test sets
 * directly. One reading opens the device, makes the four requests, stores their results and closes
 * it again; lookups within the next second are answered from that store. The tests therefore
 * change the fake first and then move the clock, or the change would not be seen. The fake also
 * counts opens and requests, which shows what was asked as well as what was answered.
 */
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include "fakes/fake_devices.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Dvb : public PluginTest {
protected:
    Dvb() : PluginTest(plugin_init_dvb, plugin_exit_dvb, nullptr) {}
    std::string dvb(const char* key) { return text("dvb", {key}); }
    // Moves past the one-second window, so the next call reads the frontend again.
    void next_second() { set_time_ms(now_ += 1001); }

    fake::FakeDevices devices_;
    // Refers into devices_, so it must be declared after it.
    fake::Frontend& frontend_ = devices_.frontend;
    long long now_ = 0;
};

// Strength and noise are divided by 65535: 32768 gives 0.500008 and 6553 gives 0.099992. The error
// counts use the full unsigned 32-bit range, so the largest must not come out as -1.
TEST_F(Dvb, StrengthAndNoiseAsFractionsErrorsAsCounts) {
    struct Case {
        std::uint16_t strength, snr;
        std::uint32_t ber, blocks;
        const char* strength_text;
        const char* snr_text;
        const char* ber_text;
        const char* blocks_text;
    } cases[] = {
        {0, 0, 0, 0, "0.000000", "0.000000", "0", "0"},
        {32768, 6553, 17, 3, "0.500008", "0.099992", "17", "3"},
        {65535, 65535, 4294967295u, 4294967295u, "1.000000", "1.000000", "4294967295", "4294967295"},
    };
    for (const auto& c : cases) {
        frontend_.signal_strength = c.strength;
        frontend_.snr = c.snr;
        frontend_.ber = c.ber;
        frontend_.uncorrected_blocks = c.blocks;
        next_second();
        EXPECT_EQ(dvb("signal_strength"), c.strength_text);
        EXPECT_EQ(dvb("snr"), c.snr_text);
        EXPECT_EQ(dvb("ber"), c.ber_text);
        EXPECT_EQ(dvb("uncorrected_blocks"), c.blocks_text);
        EXPECT_EQ(dvb("carrier"), "") << "a name without a value";
        EXPECT_EQ(devices_.open_descriptors(), 0) << "the frontend is closed after each reading";
    }
}

TEST_F(Dvb, ReadAtMostOncePerSecond) {
    frontend_.signal_strength = 65535;
    EXPECT_EQ(dvb("signal_strength"), "1.000000");
    frontend_.signal_strength = 0;
    set_time_ms(1000);
    // A different key asked for the first time still uses the reading from time 0, because one
    // reading fills all four values. At exactly 1000 ms it is still fresh; at 1001 the device is
    // opened again.
    EXPECT_EQ(dvb("snr"), "0.000000");
    EXPECT_EQ(dvb("signal_strength"), "1.000000");
    EXPECT_EQ(devices_.opened.size(), 1u);
    set_time_ms(1001);
    EXPECT_EQ(dvb("signal_strength"), "0.000000");
    EXPECT_EQ(devices_.opened.size(), 2u);
}

// ENOSYS switches off this one request for good, and its value stays 0 although the fake holds 99.
TEST_F(Dvb, UnsupportedRequestIsDisabledAfterOneReport) {
    frontend_.ber = 99;
    frontend_.uncorrected_blocks = 5;
    frontend_.errors[FE_READ_BER] = ENOSYS;
    {
        test::LogCapture log;
        EXPECT_EQ(dvb("ber"), "0");
        EXPECT_EQ(log.text(),
                  "ioctl(FE_READ_BER) failed: Function not implemented\n"
                  "ioctl(FE_READ_BER) disabled.\n");
    }
    EXPECT_EQ(dvb("uncorrected_blocks"), "5") << "the requests after it are still made";
    // Even a frontend that would answer now is not asked again.
    frontend_.errors.clear();
    for (int i = 0; i < 3; ++i) {
        next_second();
        test::LogCapture log;
        EXPECT_EQ(dvb("ber"), "0");
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_EQ(frontend_.asked[FE_READ_BER], 1);
    // One request in the first reading and one in each of the three later seconds make 4, while
    // the disabled request stays at 1.
    EXPECT_EQ(frontend_.asked[FE_READ_UNCORRECTED_BLOCKS], 4);
}

// Unlike ENOSYS, EIO leaves the request enabled, so each new reading tries and reports again. Once
// the error is gone, 30000 / 65535 gives 0.457771.
TEST_F(Dvb, OtherFailuresAreReportedEachTimeAndStoreZero) {
    frontend_.snr = 30000;
    frontend_.errors[FE_READ_SNR] = EIO;
    for (int i = 0; i < 2; ++i) {
        next_second();
        test::LogCapture log;
        EXPECT_EQ(dvb("snr"), "0.000000");
        EXPECT_EQ(log.text(), "ioctl(FE_READ_SNR) failed: Input/output error\n");
    }
    frontend_.errors.clear();
    next_second();
    EXPECT_EQ(dvb("snr"), "0.457771");
}

// The value 7 is read first so that an old result exists which could wrongly be given once the
// device is gone.
TEST_F(Dvb, MissingFrontendGivesEmptyText) {
    frontend_.uncorrected_blocks = 7;
    EXPECT_EQ(dvb("uncorrected_blocks"), "7");
    frontend_.present = false;
    next_second();
    test::LogCapture log;
    Result r = call("dvb", {"uncorrected_blocks"});
    EXPECT_EQ(r.kind, EXPR_STRING);
    EXPECT_EQ(r.text, "") << "values read before are not answered while the frontend is away";
    EXPECT_TRUE(log.has("open(/dev/dvb/adapter0/frontend0) failed: No such file or directory")) << log.text();
}

}  // namespace
