/*
 * Runs the huawei functions against a fake modem reached through a link that HUAWEI_PORT names. A
 * call looks at the device, opens and initialises a newly seen modem, sends one command and parses
 * the reply into stored values; a call within 100 ms of the function's last exchange answers from
 * the store. Tests therefore set the fake's answer, call later() to move the fake clock, and only
 * then expect a new exchange. The last tests feed the parsers directly, without a port or clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_modem.h"
#include "plugins/plugin_huawei.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "stats_fixture.h"
#include "support/settings_guard.h"

namespace {

using fake::FakeModem;
using stats_test::call;
using stats_test::number;
using stats_test::text;

constexpr const char* INIT = "ATE1 ^CURC=0;^DSFLOWCLR";

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Descriptors of this process open on path.
int open_descriptors(const std::string& path) {
    int n = 0;
    // These links name the opened file itself, so callers pass the modem's own port and not link_.
    // A link that cannot be read gives an empty path instead of an exception and is not counted.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) ++n;
    }
    return n;
}

// Builds a flow reply with the same figures for the connection and for the totals. Fields are
// hexadecimal: 90061 seconds become 00015FCD.
std::string hex_flow(std::uint32_t time, std::uint64_t tx, std::uint64_t rx) {
    // The finished line has 96 characters: 11 of prefix, 80 digits and 5 commas.
    char line[160];
    std::snprintf(line, sizeof line, "^DSFLOWQRY:%08X,%016llX,%016llX,%08X,%016llX,%016llX", time,
                  static_cast<unsigned long long>(tx), static_cast<unsigned long long>(rx), time,
                  static_cast<unsigned long long>(tx), static_cast<unsigned long long>(rx));
    return line;
}

// The plugin on the fake clock, with HUAWEI_PORT naming a link in a private folder: the modem
// is plugged in by pointing the link at a fake modem's port and pulled out by removing it.
class Huawei : public testing::Test {
protected:
    void SetUp() override {
        cache_set_clock(stats_test::fake_clock);
        stats_test::set_time_ms(0);
        // Set before init, so the plugin never looks at a real device.
        setenv("HUAWEI_PORT", link_.c_str(), 1);
        ASSERT_EQ(plugin_init_huawei(), 0);
    }
    void TearDown() override {
        plugin_exit_huawei();
        // Each test starts with its own init, which registers the functions again.
        expr_free_functions();
        unsetenv("HUAWEI_PORT");
        cache_set_clock(nullptr);
    }
    void plug(const FakeModem& modem) {
        // create_symlink throws if the link exists, so an older one has to go first.
        unplug();
        std::filesystem::create_symlink(modem.port(), link_);
    }
    // Removing a link that is not there is no error, so plug can rely on this for its first use as
    // well.
    void unplug() { std::filesystem::remove(link_); }
    // Past the refresh interval of every function.
    void later() {
        // Exactly 100 ms is enough: at 99 ms a function still answers from its store, at 100 ms it
        // talks to the modem again.
        now_ms_ += 100;
        stats_test::set_time_ms(now_ms_);
    }
    double quality(const char* form) { return number("huawei::quality", {form}); }

    test::SettingsGuard settings_;
    test::TempDir dir_;
    // Has to be declared after dir_, since members are initialised in that order and this one uses
    // it.
    const std::string link_ = dir_.file("ttyModem");
    long long now_ms_ = 0;
};

TEST_F(Huawei, PortFromTheEnvironmentOrTheDefault) {
    {
        test::LogCapture log;
        text("huawei::model", {});
        later();
        text("huawei::model", {});
        const std::string& out = log.text();
        // Two checks of the same port may announce it only once.
        EXPECT_EQ(occurrences(out, "plugin_huawei: Using HUAWEI_PORT=" + link_ +
                                       " from env variable for user interface device"),
                  1)
            << out;
        EXPECT_NE(out.find("device " + link_ + " is to be closed"), std::string::npos) << out;
    }
    {
        const std::string other = dir_.file("other");
        // The variable changes while the plugin runs, so it must be looked up again on a later
        // check and not just at init.
        setenv("HUAWEI_PORT", other.c_str(), 1);
        test::LogCapture log;
        later();
        text("huawei::model", {});
        EXPECT_TRUE(log.has("plugin_huawei: Using HUAWEI_PORT=" + other)) << log.text();
    }
    {
        // An empty value is taken like any other, and announced the first time.
        setenv("HUAWEI_PORT", "", 1);
        // The restart makes the plugin forget which port it has announced.
        plugin_exit_huawei();
        plugin_init_huawei();
        test::LogCapture log;
        text("huawei::model", {});
        later();
        text("huawei::model", {});
        const std::string& out = log.text();
        EXPECT_EQ(occurrences(out, "plugin_huawei: Using HUAWEI_PORT= from env variable for user interface device"), 1)
            << out;
        EXPECT_NE(out.find("device  is to be closed"), std::string::npos) << out;
    }
    // The default device belongs to the machine and not to the private folder; if it existed, the
    // plugin would open it.
    if (std::filesystem::exists("/dev/ttyUSB1")) GTEST_SKIP() << "this machine has a /dev/ttyUSB1";
    unsetenv("HUAWEI_PORT");
    plugin_exit_huawei();
    plugin_init_huawei();
    test::LogCapture log;
    text("huawei::model", {});
    const std::string& out = log.text();
    EXPECT_EQ(out.find("HUAWEI_PORT"), std::string::npos) << out;
    EXPECT_NE(out.find("plugin_huawei: Modem doesn't exists or has been removed, device /dev/ttyUSB1 is to be closed"),
              std::string::npos)
        << out;
}

TEST_F(Huawei, WithoutModemEveryFunctionAnswersEmptyValuesAndReportsOnce) {
    test::LogCapture log;
    EXPECT_EQ(quality("%"), 0);
    EXPECT_EQ(quality("rssi"), 0);
    // The dbm form is twice the signal less 113: 0 gives -113, 17 gives -79 and 31 gives -51.
    EXPECT_EQ(quality("dbm"), -113);  // a signal of 0
    EXPECT_EQ(text("huawei::mode", {"text"}), "NO CONN");
    EXPECT_EQ(number("huawei::mode", {"number"}), 0);
    for (const char* name : {"huawei::model", "huawei::manuf", "huawei::fwver", "huawei::operator"})
        EXPECT_EQ(text(name, {}), "") << name;
    EXPECT_EQ(text("huawei::flowreport", {"uptime"}), "00:00:00");
    EXPECT_EQ(number("huawei::flowreport", {"total_rx"}), 0);
    // After the refresh interval the modem is looked for again, and its absence must not be
    // reported a second time.
    later();
    EXPECT_EQ(text("huawei::model", {}), "");
    const std::string& out = log.text();
    EXPECT_EQ(occurrences(out, "plugin_huawei: Modem doesn't exists or has been removed, device " + link_ +
                                   " is to be closed"),
              1)
        << out;
    EXPECT_EQ(occurrences(out, "plugin_huawei:"), 2) << "the port line and the removal line only:\n" << out;
}

TEST_F(Huawei, HealthyModemAnswersEveryFunction) {
    FakeModem modem;
    plug(modem);
    test::LogCapture log;
    // The signal runs from 0 to 31, so 17 is about 54.8 percent.
    EXPECT_DOUBLE_EQ(quality("%"), 17 * 100.0 / 31);
    EXPECT_EQ(quality("dbm"), -79);
    EXPECT_EQ(quality("rssi"), 17);
    EXPECT_EQ(text("huawei::mode", {"text"}), "WCDMA");
    EXPECT_EQ(number("huawei::mode", {"number"}), 5);
    EXPECT_EQ(text("huawei::manuf", {}), "Example Devices");
    EXPECT_EQ(text("huawei::model", {}), "E0000");
    EXPECT_EQ(text("huawei::fwver", {}), "11.608.12.02.00");
    EXPECT_EQ(text("huawei::operator", {}), "Some Net");
    EXPECT_EQ(number("huawei::flowreport", {"uptime_seconds"}), 100);
    EXPECT_EQ(text("huawei::flowreport", {"uptime"}), "00:01:40");
    EXPECT_EQ(number("huawei::flowreport", {"total_tx"}), 10000);
    EXPECT_EQ(number("huawei::flowreport", {"total_rx"}), 20000);
    const std::string& out = log.text();
    EXPECT_NE(out.find("plugin_huawei: Modem has been inserted, device " + link_ + " will be opened"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("plugin_huawei: Modem user inerface successfully initialized to: 'ATE1 ^CURC=0;^DSFLOWCLR'"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(modem.count(INIT), 1);
    // The order is that of the calls above. The clock stands still, so the repeated quality, mode
    // and flowreport calls use stored values and send nothing.
    const std::vector<std::string> expected = {INIT,         "ATE1 +CSQ",  "ATE1 ^SYSINFO", "ATE1 +GMI",
                                               "ATE1 +GMM",  "ATE1 +CGMR", "ATE1 +COPS=3,0;+COPS?",
                                               "ATE1 ^DSFLOWQRY"};
    EXPECT_EQ(modem.commands(), expected) << "one command per function within the refresh interval";
}

TEST_F(Huawei, PortIsConfiguredAsARawLineAndPendingInputIsDiscarded) {
    FakeModem modem;
    // Stale lines waiting before the port opens would take up the initialisation's reads.
    modem.send_raw("ATE1 +CSQ\r\r\n+CSQ: 5,5\r\n\r\nOK\r\n");
    // The stale reply holds a signal of 5, so the 17 below proves that it was thrown away and not
    // taken for the answer.
    plug(modem);
    EXPECT_EQ(quality("rssi"), 17);
    EXPECT_EQ(open_descriptors(modem.port()), 2) << "the fake's own and the plugin's";

    // Line settings belong to the terminal and not to one descriptor, so a second open shows what
    // the plugin has set. O_NOCTTY keeps the port from becoming the test's controlling terminal.
    const int fd = ::open(modem.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    EXPECT_EQ(t.c_cflag & (CSIZE | CREAD | CLOCAL), static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE), 0u);
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY |
                           IXOFF),
              0u);
    EXPECT_EQ(t.c_oflag, 0u);
    // With VMIN 0 and VTIME 1 a read returns as soon as there is a byte, or empty-handed after a
    // tenth of a second, so a quiet modem cannot block it.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));

    plugin_exit_huawei();
    EXPECT_EQ(open_descriptors(modem.port()), 1) << "the stop closes the port";
}

TEST_F(Huawei, QualityFormsAndTheReadingOf99) {
    FakeModem modem;
    plug(modem);
    // The rows depend on their order, because a signal above 31 repeats the previous result in
    // whatever form it had. So 99 asked as "%" gives the 17 of the rssi row, and 32 asked as
    // "rssi" gives the -51 of the dbm row before it.
    struct Case {
        const char* answer;
        const char* form;
        double expected;
    } cases[] = {
        {"+CSQ: 17,99", "%", 17 * 100.0 / 31},
        {"+CSQ: 17,99", "dbm", -79},
        {"+CSQ: 17,99", "dbmX", -79},  // known by its word as a prefix
        {"+CSQ: 17,99", "rssi", 17},
        {"+CSQ: 99,99", "%", 17},  // no reading: the last result, whatever its form
        {"+CSQ: 99,99", "dbm", 17},
        {"+CSQ: 31,0", "%", 100},
        {"+CSQ: 31,0", "dbm", -51},
        {"+CSQ: 32,0", "rssi", -51},
        {"+CSQ: 0,0", "%", 0},
        {"+CSQ: 0,0", "dbm", -113},
        {"+CSQ: 0,0", "rssi", 0},
        {"+CSQ: 20,0", "", 0},  // unknown form: 0, which becomes the last result
        {"+CSQ: 99,0", "dbm", 0},
    };
    for (const Case& c : cases) {
        modem.answer("ATE1 +CSQ", {c.answer, "OK"});
        // Without the step in time the row would be answered from the stored signal and never see
        // its new answer.
        later();
        EXPECT_DOUBLE_EQ(quality(c.form), c.expected) << c.answer << " " << c.form;
    }
    test::LogCapture log;
    later();
    quality("percent");
    EXPECT_TRUE(log.has("plugin_huawei: ERROR: Argument for huawei::quality() is missing, give: '%'|'dbm'|'rssi'"))
        << log.text();
}

TEST_F(Huawei, RepliesWithMissingFieldsStoreWhatWasRead) {
    FakeModem modem;
    plug(modem);
    modem.answer("ATE1 +CSQ", {"+CSQ: 17", "OK"});
    modem.answer("ATE1 ^SYSINFO", {"^SYSINFO:2,3", "OK"});
    // 0000000A is ten in hexadecimal, the uptime expected below. The reply stops after two of its
    // six fields, yet what was read is stored and the missing rest only logged.
    modem.answer("ATE1 ^DSFLOWQRY", {"^DSFLOWQRY:0000000A,00000000000000FF", "OK"});
    test::LogCapture log;
    EXPECT_EQ(quality("rssi"), 17);
    EXPECT_EQ(number("huawei::mode", {"number"}), 0) << "fields the reply does not reach are 0";
    EXPECT_EQ(number("huawei::flowreport", {"uptime_seconds"}), 10);
    const std::string& out = log.text();
    for (const char* what : {"+CSQ:", "^SYSINFO:", "^DSFLOWQRY:"})
        EXPECT_NE(out.find(std::string("plugin_huawei: ERROR: Cannot parse all ") + what +
                           " data fields, some data may be wrong or missing"),
                  std::string::npos)
            << what << "\n"
            << out;
}

TEST_F(Huawei, RejectedRepliesKeepTheStoredValues) {
    FakeModem modem;
    plug(modem);
    // These calls fill the store with the fake's standard answers. Otherwise a kept value could
    // not be told from the empty one of the start.
    EXPECT_EQ(text("huawei::model", {}), "E0000");
    EXPECT_EQ(quality("rssi"), 17);
    EXPECT_EQ(text("huawei::mode", {"text"}), "WCDMA");
    EXPECT_EQ(text("huawei::operator", {}), "Some Net");
    EXPECT_EQ(number("huawei::flowreport", {"uptime_seconds"}), 100);
    struct Case {
        const char* command;
        const char* answer;
        const char* function;
        const char* argument;  // nullptr: none
        const char* kept;
    } cases[] = {
        {"ATE1 +GMM", "+CME ERROR: 10", "huawei::model", nullptr, "E0000"},
        {"ATE1 +CSQ", "COMMAND NOT SUPPORT", "huawei::quality", "rssi", "17"},
        {"ATE1 ^SYSINFO", "TOO MANY PARAMETERS", "huawei::mode", "text", "WCDMA"},
        {"ATE1 +COPS=3,0;+COPS?", "NO CARRIER", "huawei::operator", nullptr, "Some Net"},
        {"ATE1 ^DSFLOWQRY", "ERROR", "huawei::flowreport", "uptime_seconds", "100"},
        {"ATE1 +CSQ", "+CSQ:17,99", "huawei::quality", "rssi", "17"},  // the prefix holds a blank
    };
    for (const Case& c : cases) {
        modem.answer(c.command, {c.answer});
        test::LogCapture log;
        // Past the interval, so the rejected reply is really fetched and the kept value is not
        // just a cached one.
        later();
        const auto result = c.argument ? call(c.function, {c.argument}) : call(c.function, {});
        EXPECT_EQ(result.text, c.kept) << c.command;
        EXPECT_TRUE(log.has(std::string("plugin_huawei: ERROR: Invalid or empty response: '") + c.answer +
                            "' received for: '" + c.command + "'"))
            << log.text();
    }
    // An error reply ends the exchange: a line after it is not taken for the answer.
    modem.answer("ATE1 +GMM", {"ERROR", "E1111", "OK"});
    later();
    EXPECT_EQ(text("huawei::model", {}), "E0000");
}

TEST_F(Huawei, SubModeNamesAndModeArgument) {
    FakeModem modem;
    plug(modem);
    const char* names[] = {"NO CONN", "GSM", "GPRS", "EDGE", "WCDMA", "HSDPA", "HSUPA", "HSPA", "UNKNOWN", "UNKNOWN"};
    for (int sub = 0; sub <= 9; ++sub) {
        // The sub-mode is the seventh field. The empty sixth one must still be counted, or the
        // last number would land in the wrong place.
        modem.answer("ATE1 ^SYSINFO", {"^SYSINFO:2,3,0,5,1,," + std::to_string(sub), "OK"});
        later();
        EXPECT_EQ(text("huawei::mode", {"text"}), names[sub]) << sub;
    }
    test::LogCapture log;
    later();
    // An unknown word gives 0 and an error in the log.
    EXPECT_EQ(number("huawei::mode", {"txt"}), 0);
    EXPECT_TRUE(log.has("plugin_huawei: ERROR: Argument for huawei::mode() is missing, give: 'text'|'number'"))
        << log.text();
}

TEST_F(Huawei, OperatorNameReplacesThePreviousOne) {
    FakeModem modem;
    plug(modem);
    // "ABC" follows a longer name, so leftovers of "Some Net" would show. Text is gathered from
    // each quoted part, a reply without quotes clears the name, and at most 63 characters are
    // kept.
    struct Case {
        std::string answer;
        std::string name;
    } cases[] = {
        {"+COPS: 0,0,\"Some Net\",2", "Some Net"},
        {"+COPS: 0,0,\"ABC\",2", "ABC"},
        {"+COPS: 0,0,\"One\",\"Two\"", "OneTwo"},
        {"+COPS: 0", ""},
        {"+COPS: 0,0,\"" + std::string(100, 'n') + "\",2", std::string(63, 'n')},
    };
    for (const Case& c : cases) {
        modem.answer("ATE1 +COPS=3,0;+COPS?", {c.answer, "OK"});
        later();
        EXPECT_EQ(text("huawei::operator", {}), c.name) << c.answer;
    }
}

TEST_F(Huawei, FlowReportForms) {
    FakeModem modem;
    plug(modem);
    // 90061 is 86400 + 3600 + 60 + 1, hence one day and 01:01:01. Forms are known by their
    // beginning, so "uptime_seconds" has to be told apart before "uptime" would match it too.
    struct Case {
        std::uint32_t seconds;
        const char* form;
        const char* expected;
    } cases[] = {
        {90061, "uptime", "1 days 01:01:01"},
        {3599, "uptime", "00:59:59"},
        {3599, "uptime_seconds", "3599"},
        {3599, "uptimeX", "00:59:59"},
        {3599, "total_tx", "5000"},
        {3599, "total_rx", "6000"},
        {3599, "tx", "0"},
    };
    for (const Case& c : cases) {
        modem.answer("ATE1 ^DSFLOWQRY", {hex_flow(c.seconds, 5000, 6000), "OK"});
        later();
        const auto result = call("huawei::flowreport", {c.form});
        EXPECT_EQ(result.text, c.expected) << c.seconds << " " << c.form;
        if (std::string(c.form) == "uptime_seconds") {
            EXPECT_EQ(result.kind & EXPR_NUMBER, EXPR_NUMBER);
        }
    }
    test::LogCapture log;
    later();
    number("huawei::flowreport", {""});
    EXPECT_TRUE(log.has("plugin_huawei: ERROR: Argument for huawei::flowreport() is missing, give: "
                        "'uptime'|'uptime_seconds'|'tx_rate'|'rx_rate'|'total_tx'|'total_rx')"))
        << log.text();
}

TEST_F(Huawei, RatesFromConsecutiveReports) {
    FakeModem modem;
    plug(modem);
    // A rate is the growth in bytes over the seconds since the previous report: (12000 - 2000) /
    // (120 - 100) gives 500. The report at 121 leaves the rates alone but is still remembered: at
    // 130 the growth is counted from 20000 and gives 0, where the report at 120 would have given
    // 800.
    struct Case {
        std::uint32_t seconds;
        std::uint64_t tx;
        std::uint64_t rx;
        double tx_rate;
        double rx_rate;
    } cases[] = {
        {100, 2000, 1000, 20, 10},    // first report: against the zero sample of the start
        {120, 12000, 3000, 500, 100},
        {121, 20000, 9000, 500, 100},  // one second later: unchanged
        {130, 20000, 9000, 0, 0},      // nothing moved
        {140, 20000, 9500, 0, 50},
        {5, 100, 100, 0, 50},          // a new connection: unchanged
    };
    for (const Case& c : cases) {
        modem.answer("ATE1 ^DSFLOWQRY", {hex_flow(c.seconds, c.tx, c.rx), "OK"});
        later();
        // Both rates are read at one clock time, so they come from the same report; a second
        // exchange would compare the report with itself.
        EXPECT_DOUBLE_EQ(number("huawei::flowreport", {"tx_rate"}), c.tx_rate) << c.seconds;
        EXPECT_DOUBLE_EQ(number("huawei::flowreport", {"rx_rate"}), c.rx_rate) << c.seconds;
    }
}

TEST_F(Huawei, EachFunctionTalksToTheModemAtMostOncePer100Ms) {
    FakeModem modem;
    plug(modem);
    quality("rssi");
    // The stamp belongs to the function and not to the form, so asking for another form sends
    // nothing.
    quality("%");
    stats_test::set_time_ms(99);
    quality("dbm");
    EXPECT_EQ(modem.count("ATE1 +CSQ"), 1);
    text("huawei::model", {});
    EXPECT_EQ(modem.count("ATE1 +GMM"), 1) << "another function has its own stamp";
    stats_test::set_time_ms(100);
    quality("dbm");
    EXPECT_EQ(modem.count("ATE1 +CSQ"), 2);
    // A time before the last exchange counts as expired; otherwise the function would repeat its
    // old value until the clock caught up.
    stats_test::set_time_ms(50);  // the clock went back
    quality("dbm");
    EXPECT_EQ(modem.count("ATE1 +CSQ"), 3);
    // The port stayed open throughout, so none of these exchanges repeats the initialisation.
    EXPECT_EQ(modem.count(INIT), 1);
}

TEST_F(Huawei, UnacknowledgedInitialisationIsRetriedAndNoQueryIsSent) {
    FakeModem modem;
    modem.answer(INIT, {"ERROR"});
    plug(modem);
    {
        test::LogCapture log;
        // With no query sent, the signal keeps its starting value of 0.
        EXPECT_EQ(quality("rssi"), 0);
        EXPECT_TRUE(log.has("plugin_huawei: ERROR: Invalid or empty response: 'ERROR' received for: '" +
                            std::string(INIT) + "'"))
            << log.text();
    }
    later();
    EXPECT_EQ(text("huawei::model", {}), "");
    // The second call repeats the initialisation although it is another function, and its own
    // query is held back.
    EXPECT_EQ(modem.commands(), (std::vector<std::string>{INIT, INIT}));

    modem.answer(INIT, {"OK"});
    later();
    EXPECT_EQ(quality("rssi"), 17);
    // Once the initialisation is acknowledged, the query follows within the same call.
    EXPECT_EQ(modem.commands(), (std::vector<std::string>{INIT, INIT, INIT, "ATE1 +CSQ"}));
}

TEST_F(Huawei, ModemThatNeverAnswersOrEchoes) {
    FakeModem modem;
    modem.set_mode(FakeModem::Mode::silent);
    plug(modem);
    {
        test::LogCapture log;
        EXPECT_EQ(quality("rssi"), 0);
        EXPECT_TRUE(log.has("plugin_huawei: ERROR: Invalid or empty response: '' received for: '" + std::string(INIT) +
                            "'"))
            << log.text();
    }
    // Without the echo the answer cannot be told from leftovers.
    modem.set_mode(FakeModem::Mode::normal);
    // The modem would now reply with OK, but the initialisation must not accept it without the
    // echo of its command.
    modem.set_echo(false);
    later();
    EXPECT_EQ(quality("rssi"), 0);
    modem.set_echo(true);
    later();
    EXPECT_EQ(quality("rssi"), 17);
}

TEST_F(Huawei, LinesLongerThanTheBufferAreCut) {
    FakeModem modem;
    modem.answer("ATE1 +GMM", {std::string(300, 'M'), "OK"});
    modem.answer("ATE1 +COPS=3,0;+COPS?", {"+COPS: 0,0,\"" + std::string(400, 'n') + "\",2", "OK"});
    plug(modem);
    // Two limits act in turn: the line is cut to 255 characters when read, and the model keeps 31
    // of those.
    EXPECT_EQ(text("huawei::model", {}), std::string(31, 'M'));
    later();
    // The line is cut at 255 characters, before its closing quote.
    EXPECT_EQ(text("huawei::operator", {}), std::string(63, 'n'));
}

TEST_F(Huawei, EndlessBytesWithoutLineEndCostABoundedExchange) {
    FakeModem modem;
    plug(modem);
    EXPECT_EQ(quality("rssi"), 17);
    // Bytes keep coming but no line end ever does, so a reader that waited for one would never
    // return.
    modem.set_mode(FakeModem::Mode::endless);
    test::LogCapture log;
    later();
    EXPECT_EQ(text("huawei::model", {}), "");
    EXPECT_TRUE(log.has("plugin_huawei: ERROR: Invalid or empty response: '' received for: 'ATE1 +GMM'"))
        << "three full lines of garbage, none of them the echo\n"
        << log.text();
    EXPECT_EQ(quality("rssi"), 17) << "stored values stay";
}

TEST_F(Huawei, TricklingBytesEndTheLineWhenItsWaitsAreUsedUp) {
    FakeModem modem;
    plug(modem);
    EXPECT_EQ(quality("rssi"), 17);
    // Each byte arrives before a single read times out, so a timeout per read is not enough; the
    // number of waits for one line has to be limited as well.
    modem.set_mode(FakeModem::Mode::trickle);
    later();
    EXPECT_EQ(text("huawei::fwver", {}), "");
    // One byte per 10 ms: three lines of 255 bytes would have taken more than seven seconds.
    EXPECT_LT(modem.stray_bytes(), 3u * 255) << "the exchange waited for full lines";
}

TEST_F(Huawei, PortThatTakesNothingRefusesTheWrite) {
    FakeModem modem;
    plug(modem);
    EXPECT_EQ(quality("rssi"), 17);
    // The fake must stop reading before the port is filled, or it would drain the bytes and make
    // room for the command.
    modem.set_mode(FakeModem::Mode::deaf);
    modem.fill_port_output();
    test::LogCapture log;
    later();
    EXPECT_EQ(quality("rssi"), 17);
    const std::string& out = log.text();
    EXPECT_NE(out.find("plugin_huawei: ERROR: Partial write when writing to device " + link_), std::string::npos)
        << out;
    // The failed write is followed by the report of an empty reply, and the signal of 17 read
    // earlier stays.
    EXPECT_NE(out.find("plugin_huawei: ERROR: Invalid or empty response: '' received for: 'ATE1 +CSQ'"),
              std::string::npos)
        << out;
}

TEST_F(Huawei, RemovalAndReinsertionWhileRunning) {
    auto modem = std::make_unique<FakeModem>();
    plug(*modem);
    EXPECT_EQ(quality("rssi"), 17);
    EXPECT_EQ(text("huawei::model", {}), "E0000");
    EXPECT_EQ(number("huawei::flowreport", {"total_tx"}), 10000);
    // Kept so that the descriptors can be counted after the link is gone.
    const std::string first_port = modem->port();

    unplug();
    {
        test::LogCapture log;
        later();
        // Removal clears the stored signal, unlike a rejected reply, which keeps it.
        EXPECT_EQ(quality("rssi"), 0);
        EXPECT_TRUE(log.has("plugin_huawei: Modem doesn't exists or has been removed, device " + link_ +
                            " is to be closed"))
            << log.text();
    }
    EXPECT_EQ(open_descriptors(first_port), 1) << "the plugin closed its port";
    EXPECT_EQ(text("huawei::model", {}), "");
    EXPECT_EQ(text("huawei::mode", {"text"}), "NO CONN");
    EXPECT_EQ(number("huawei::flowreport", {"uptime_seconds"}), 0);
    EXPECT_EQ(number("huawei::flowreport", {"total_tx"}), 10000) << "the totals are kept";

    // A different model name proves that the answer comes from a new exchange and not from the
    // store.
    modem->answer("ATE1 +GMM", {"E1111", "OK"});
    plug(*modem);
    {
        test::LogCapture log;
        later();
        EXPECT_EQ(text("huawei::model", {}), "E1111");
        EXPECT_TRUE(log.has("plugin_huawei: Modem has been inserted")) << log.text();
    }
    EXPECT_EQ(modem->count(INIT), 2) << "each newly seen modem is initialised";

    // Pulled out for good: the master closes, so the node goes with it.
    modem->hang_up();
    test::LogCapture log;
    later();
    EXPECT_EQ(text("huawei::model", {}), "");
    EXPECT_TRUE(log.has("has been removed")) << log.text();
}

TEST_F(Huawei, ModemPulledOutMidExchangeIsTreatedAsRemoved) {
    auto first = std::make_unique<FakeModem>();
    plug(*first);
    EXPECT_EQ(quality("rssi"), 17);
    // The port dies while the plugin waits for this reply, so the call ends without a model.
    first->hang_up_on("ATE1 +GMM");
    later();
    EXPECT_EQ(text("huawei::model", {}), "");
    // Another modem takes the same port before the next check, so the node is there again,
    // but the old descriptor is dead.
    FakeModem second;
    // A signal of 31 tells this modem from the first one, which gave 17.
    second.answer("ATE1 +CSQ", {"+CSQ: 31,99", "OK"});
    plug(second);
    first.reset();
    test::LogCapture log;
    int checks = 0;
    // Each round that still lacks the new signal moves on by one refresh interval, so checks
    // counts the intervals needed to notice the dead descriptor and open the port again. The limit
    // of five only stops the loop.
    for (; checks < 5 && quality("rssi") != 31; ++checks) later();
    EXPECT_EQ(quality("rssi"), 31) << log.text();
    EXPECT_LE(checks, 3);
    EXPECT_EQ(second.count(INIT), 1);
    EXPECT_TRUE(log.has("has been removed")) << log.text();
}

// The parsers on their own, as a fuzzer feeds them.
TEST(HuaweiParsers, Fields) {
    // A result of 0 means that the text ended before the last field was reached; fields read up to
    // then are stored and the others set to 0. Only digits count, so the minus sign and the quotes
    // around 5 and 7 are passed over.
    struct Case {
        const char* text;
        int result;
        std::vector<std::uint32_t> fields;
    } cases[] = {
        {"17,99", 2, {17, 99}},
        {"17", 0, {17, 0}},
        {"", 0, {0, 0}},
        {" -5, \"7\"", 2, {5, 7}},
        {"1,2,3", 3, {1, 2}},  // digits after the last output are ignored
        {",4", 2, {0, 4}},
        {"4294967296,1", 2, {0, 1}},  // 32 bits, wrapping
    };
    for (const Case& c : cases) {
        // Filled with 77 so that an expected 0 shows that the parser wrote it.
        std::vector<std::uint32_t> fields(c.fields.size(), 77);
        EXPECT_EQ(parse_fields(c.text, fields), c.result) << c.text;
        EXPECT_EQ(fields, c.fields) << c.text;
    }
    // The 1024 digits use up the scan, so the comma and the 2 are never seen and the second field
    // turns from 9 into 0.
    std::string long_text(1024, '1');
    long_text += ",2";  // past the scan limit
    std::uint32_t two[2] = {9, 9};
    EXPECT_EQ(parse_fields(long_text.c_str(), two), 0);
    EXPECT_EQ(two[1], 0u);
}

TEST(HuaweiParsers, ErrorReplies) {
    // The words count only at the start of a line: with a blank in front, "NO CARRIER" is an
    // ordinary reply.
    struct Case {
        const char* line;
        int error;
    } cases[] = {
        {"ERROR", 1},          {"+CME ERROR: 10", 1}, {"NO CARRIER", 1}, {"COMMAND NOT SUPPORT", 1},
        {"TOO MANY PARAMETERS", 1}, {"OK", 0},      {"", 0},           {" NO CARRIER", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(modem_is_error(c.line), c.error) << c.line;
}

TEST(HuaweiParsers, FlowFieldsAndRates) {
    ModemFlow flow;
    flow.connection_time = 7;
    EXPECT_EQ(parse_flow("^DSFLOWQRY", &flow), ReplyStatus::rejected);
    EXPECT_EQ(flow.connection_time, 7u);
    // Numbers are hexadecimal with or without 0x, in either case of letters, and blanks before
    // them are skipped: 0x10 is 16, and 20 is 0x20.
    EXPECT_EQ(parse_flow("^DSFLOWQRY:0x10, 20,30,ffffffff,FFFFFFFFFFFFFFFF,1", &flow), ReplyStatus::ok);
    EXPECT_EQ(flow.connection_time, 16u);
    EXPECT_EQ(flow.connection_tx, 0x20u);
    EXPECT_EQ(flow.total_time, 0xffffffffu);
    EXPECT_EQ(flow.total_tx, 0xFFFFFFFFFFFFFFFFu);
    EXPECT_EQ(flow.previous_time, 16u);
    // 0x12 is 18, two seconds after the 16 stored before. The sent bytes could not be read and
    // stay at 0x20, so the growth and the rate are 0.
    EXPECT_EQ(parse_flow("^DSFLOWQRY:12,zz", &flow), ReplyStatus::incomplete);
    EXPECT_EQ(flow.connection_time, 0x12u);
    EXPECT_EQ(flow.connection_tx, 0x20u) << "unread fields keep their values";
    EXPECT_DOUBLE_EQ(flow.tx_rate, 0) << "two seconds on, nothing more sent";

    // A connection time at the top of its range must not wrap into "two seconds later".
    ModemFlow top;
    // In 32 bits this value plus two wraps to 1, so a comparison made that way would accept the
    // report and divide by zero elapsed seconds. The rate of 3 must stay.
    top.previous_time = 0xFFFFFFFF;
    top.previous_tx = 0;
    top.tx_rate = 3;
    parse_flow("^DSFLOWQRY:FFFFFFFF,100,0,0,0,0", &top);
    EXPECT_DOUBLE_EQ(top.tx_rate, 3);
}

}  // namespace
