// The wireless plugin against fake interfaces: a managed link with encryption (wlan0), a link
// without (wlan1), a wired interface (eth0) and an interface that does not exist.
#include "fakes/fake_wireless.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

// Level, noise and quality are answered from one statistics request, so a loop over this list
// sends fewer requests than it has names.
constexpr const char* ALL_FUNCTIONS[] = {
    "wifi::level",     "wifi::noise",  "wifi::quality", "wifi::protocol",    "wifi::frequency",
    "wifi::bitrate",   "wifi::essid",  "wifi::op_mode", "wifi::sensitivity", "wifi::sec_mode",
};

// Runs the plugin against a fake kernel and a clock set by hand. Each test starts with the same
// three interfaces, and its end also checks that no socket is left open and that the fake noted no
// faults, so a test can fail there with all its own expectations met.
class Wireless : public ::testing::Test {
protected:
    void SetUp() override {
        foreground_mode = 1;
        cache_set_clock(fake_clock);
        set_time_ms(0);
        wireless_.add_link("wlan0", fake::managed_link());
        wireless_.add_link("wlan1", fake::open_link());
        wireless_.add_wired("eth0");
        ASSERT_EQ(plugin_init_wireless(), 0);
    }
    void TearDown() override {
        plugin_exit_wireless();
        expr_free_functions();
        cache_set_clock(nullptr);
        EXPECT_EQ(wireless_.open_sockets, 0) << "the stop closes the socket";
        for (const std::string& fault : wireless_.faults) ADD_FAILURE() << "fake kernel: " << fault;
    }
    // Past every freshness window.
    void later() {
        now_ms_ += 1000;
        set_time_ms(now_ms_);
    }
    fake::FakeWireless wireless_;
    // Moved by later() alone. A test that also calls set_time_ms() directly leaves this value
    // behind, so a following later() could set the clock back.
    long long now_ms_ = 0;
};

TEST_F(Wireless, AnswersOfRecordedLinks) {
    struct Case {
        const char* interface;
        const char* function;
        const char* expected;
    };
    const Case cases[] = {
        {"wlan0", "wifi::level", "-56"},
        {"wlan0", "wifi::noise", "-95"},
        {"wlan0", "wifi::quality", "54/70"},
        {"wlan0", "wifi::protocol", "IEEE 802.11bg"},
        {"wlan0", "wifi::frequency", "2.412e+09"},
        {"wlan0", "wifi::bitrate", "5.4e+07"},
        {"wlan0", "wifi::essid", "HomeNet"},
        {"wlan0", "wifi::op_mode", "Managed"},
        {"wlan0", "wifi::sensitivity", "-85 dBm"},
        {"wlan0", "wifi::sec_mode", "restricted"},
        {"wlan1", "wifi::level", "180/255"},
        {"wlan1", "wifi::noise", "30/255"},
        {"wlan1", "wifi::quality", "40/100"},
        {"wlan1", "wifi::protocol", "IEEE 802.11b"},
        {"wlan1", "wifi::frequency", "6"},
        {"wlan1", "wifi::bitrate", "1.1e+07"},
        {"wlan1", "wifi::essid", "cafe"},
        {"wlan1", "wifi::op_mode", "Ad-Hoc"},
        {"wlan1", "wifi::sensitivity", "3/200"},
        {"wlan1", "wifi::sec_mode", "open"},
    };
    // Captured at verbosity 2 over all 20 calls, so debug lines are searched for the key as well.
    // text() ends the capture and therefore comes after the loop.
    test::LogCapture log;
    for (const Case& c : cases) {
        Result result = call(c.function, {c.interface});
        EXPECT_EQ(result.kind, EXPR_STRING) << c.interface << " " << c.function;
        EXPECT_EQ(result.text, c.expected) << c.interface << " " << c.function;
    }
    EXPECT_EQ(wireless_.sockets_made, 1) << "one socket for every call";
    EXPECT_EQ(log.text().find("secret-network-key"), std::string::npos) << "the network key is never shown";
}

// Raw values a driver reports and the texts made of them; each case changes the managed link.
TEST_F(Wireless, Conversions) {
    struct Case {
        const char* what;
        // A lambda without captures converts to this plain function pointer, and its auto&
        // parameter becomes a WirelessLink&.
        void (*change)(fake::WirelessLink&);
        const char* function;
        const char* expected;
    };
    // A level above its maximum is taken as dBm and has 256 subtracted: 200 gives -56, and without
    // a range 180 gives -76. A level up to and including the maximum prints as value/maximum, so
    // 70 of 70 is 70/70. Noise follows the level's choice, which is why a raw noise of 0 becomes
    // -256 on the managed link. Frequency is the mantissa times ten to the exponent: 5180 and 6
    // give 5.18e+09. The 33-byte network name comes out as 32 bytes, and the 16-byte protocol name
    // leaves its field no room for a terminator.
    const Case cases[] = {
        {"level above the maximum: dBm", [](auto& l) { l.level = 200, l.max_level = 0; }, "wifi::level", "-56"},
        {"level on the relative scale", [](auto& l) { l.level = 180, l.max_level = 255; }, "wifi::level", "180/255"},
        {"level at the maximum is relative", [](auto& l) { l.level = 70, l.max_level = 70; }, "wifi::level", "70/70"},
        {"noise follows the level's scale", [](auto& l) { l.level = 10, l.max_level = 100, l.noise = 2, l.max_noise = 50; },
         "wifi::noise", "2/50"},
        {"noise in dBm", [](auto& l) { l.noise = 0; }, "wifi::noise", "-256"},
        {"quality is always relative", [](auto& l) { l.quality = 0, l.max_quality = 0; }, "wifi::quality", "0/0"},
        {"no range: any level counts as dBm", [](auto& l) { l.has_range = false, l.level = 180; }, "wifi::level", "-76"},
        {"no range: quality over 0", [](auto& l) { l.has_range = false; }, "wifi::quality", "54/0"},
        {"mode 0", [](auto& l) { l.mode = 0; }, "wifi::op_mode", "Auto"},
        {"mode 3", [](auto& l) { l.mode = 3; }, "wifi::op_mode", "Master"},
        {"mode 4", [](auto& l) { l.mode = 4; }, "wifi::op_mode", "Repeater"},
        {"mode 5", [](auto& l) { l.mode = 5; }, "wifi::op_mode", "Secondary"},
        {"mode 6", [](auto& l) { l.mode = 6; }, "wifi::op_mode", "Monitor"},
        {"mode 7", [](auto& l) { l.mode = 7; }, "wifi::op_mode", "n/a"},
        {"mode 9", [](auto& l) { l.mode = 9; }, "wifi::op_mode", "n/a"},
        {"mode far out", [](auto& l) { l.mode = 0xFFFFFFFF; }, "wifi::op_mode", "n/a"},
        {"frequency in Hz", [](auto& l) { l.frequency_mantissa = 5180, l.frequency_exponent = 6; }, "wifi::frequency",
         "5.18e+09"},
        {"frequency as a channel", [](auto& l) { l.frequency_mantissa = 11, l.frequency_exponent = 0; },
         "wifi::frequency", "11"},
        {"frequency in another split", [](auto& l) { l.frequency_mantissa = 241200000, l.frequency_exponent = 1; },
         "wifi::frequency", "2.412e+09"},
        {"bit rate 1 Mbit/s", [](auto& l) { l.bit_rate = 1000000; }, "wifi::bitrate", "1e+06"},
        {"bit rate 0", [](auto& l) { l.bit_rate = 0; }, "wifi::bitrate", "0"},
        {"sensitivity in dBm", [](auto& l) { l.sensitivity = -90, l.range_sensitivity = 3; }, "wifi::sensitivity",
         "-90 dBm"},
        {"sensitivity 0 is relative", [](auto& l) { l.sensitivity = 0, l.range_sensitivity = 3; },
         "wifi::sensitivity", "0/3"},
        {"sensitivity without a range", [](auto& l) { l.sensitivity = -90, l.has_range = false; },
         "wifi::sensitivity", "-90"},
        {"no network name", [](auto& l) { l.essid = ""; }, "wifi::essid", ""},
        {"network name of 32 bytes", [](auto& l) { l.essid = std::string(32, 'n'); }, "wifi::essid",
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"driver writing 33 bytes", [](auto& l) { l.essid = std::string(33, 'n'); }, "wifi::essid",
         "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"},
        {"protocol name filling 16 bytes", [](auto& l) { l.protocol = "IEEE 802.11abgnx"; }, "wifi::protocol",
         "IEEE 802.11abgnx"},
        {"restricted wins over open", [](auto& l) { l.encode_flags = IW_ENCODE_RESTRICTED | IW_ENCODE_OPEN; },
         "wifi::sec_mode", "restricted"},
        {"open", [](auto& l) { l.encode_flags = IW_ENCODE_OPEN; }, "wifi::sec_mode", "open"},
        {"neither flag, nothing before", [](auto& l) { l.encode_flags = IW_ENCODE_DISABLED; }, "wifi::sec_mode", ""},
    };
    // c has to stay a reference: &c - cases is its index, which names the interfaces wl0, wl1 and
    // so on.
    for (const Case& c : cases) {
        fake::WirelessLink link = fake::managed_link();
        c.change(link);
        // A name of its own per case, so that no case sees another's cached texts.
        const std::string name = "wl" + std::to_string(&c - cases);
        wireless_.add_link(name, link);
        EXPECT_EQ(text(c.function, {name.c_str()}), c.expected) << c.what;
    }
}

TEST_F(Wireless, RequestsAsTheKernelExpectsThem) {
    // These ten calls make the eight checks counted below: level asks for statistics and noise and
    // quality reuse them, protocol's answer is itself the check, and the other six functions send
    // one check each.
    for (const char* function : ALL_FUNCTIONS) call(function, {"wlan0"});
    struct Expected {
        unsigned long number;
        std::uint16_t length;
        std::uint16_t flags;
    };
    // Buffers: network name 33 bytes, range twice its structure, statistics 32, key 64.
    const Expected buffers[] = {
        {SIOCGIWESSID, 33, 0}, {SIOCGIWRANGE, 1136, 0}, {SIOCGIWSTATS, 32, 1}, {SIOCGIWENCODE, 64, 0}};
    for (const Expected& e : buffers) {
        // Without this flag a request that was never sent would pass, as the loop would compare
        // nothing.
        bool seen = false;
        for (const fake::WirelessRequest& r : wireless_.requests) {
            if (r.number != e.number) continue;
            seen = true;
            EXPECT_TRUE(r.has_buffer) << std::hex << e.number;
            EXPECT_EQ(r.length, e.length) << std::hex << e.number;
            EXPECT_EQ(r.flags, e.flags) << std::hex << e.number;
        }
        EXPECT_TRUE(seen) << std::hex << e.number;
    }
    // Has to come before the call with the long name below, which adds a request for another
    // interface.
    for (const fake::WirelessRequest& r : wireless_.requests) {
        EXPECT_EQ(r.interface, "wlan0");
        if (r.number != SIOCGIWFREQ) continue;
        EXPECT_EQ(r.exponent, 0);
        EXPECT_EQ(r.index, 1);
    }
    // One check of the interface before each query; statistics and sensitivity also ask
    // for the range.
    EXPECT_EQ(wireless_.count(SIOCGIWNAME), 8);
    EXPECT_EQ(wireless_.count(SIOCGIWSTATS), 1);
    EXPECT_EQ(wireless_.count(SIOCGIWRANGE), 2);

    // A name longer than an interface name can be goes out cut and terminated.
    call("wifi::protocol", {"wlan0-with-a-long-name"});
    // An interface name field holds 16 bytes with its terminator, so 15 characters are left.
    EXPECT_EQ(wireless_.requests.back().interface, "wlan0-with-a-lo");
}

// The window is inclusive and counts from the reading: one taken at 5000 still serves at 5100 and
// is stale at 5101. The link's values change right after the first reading, so an old text shows
// that no request was made and a new one, such as 190 - 256 = -66, shows that one was.
TEST_F(Wireless, AnswersServeForAHundredMilliseconds) {
    set_time_ms(5000);
    EXPECT_EQ(text("wifi::level", {"wlan0"}), "-56");
    const std::size_t after_first = wireless_.requests.size();
    wireless_.links["wlan0"].level = 190;
    wireless_.links["wlan0"].quality = 20;
    wireless_.links["wlan0"].essid = "Other";

    set_time_ms(5100);
    EXPECT_EQ(text("wifi::quality", {"wlan0"}), "54/70") << "one statistics request serves all three";
    EXPECT_EQ(text("wifi::noise", {"wlan0"}), "-95");
    EXPECT_EQ(text("wifi::level", {"wlan0"}), "-56");
    EXPECT_EQ(wireless_.requests.size(), after_first) << "a fresh answer sends nothing, not even the check";

    set_time_ms(5101);
    EXPECT_EQ(text("wifi::level", {"wlan0"}), "-66");
    EXPECT_EQ(text("wifi::quality", {"wlan0"}), "20/70");
    EXPECT_EQ(wireless_.count(SIOCGIWSTATS), 2);

    // Each field has its own age: the network name was never asked for.
    EXPECT_EQ(text("wifi::essid", {"wlan0"}), "Other");
    // Readings from a clock that has gone back are not trusted.
    wireless_.links["wlan0"].level = 180;
    // The last reading is from 5101, so its age is now -1101 ms. A test for "more than 100 ms old"
    // alone would call that fresh and keep -66.
    set_time_ms(4000);
    EXPECT_EQ(text("wifi::level", {"wlan0"}), "-76");
    EXPECT_EQ(wireless_.count(SIOCGIWSTATS), 3);
}

// The clock stands still here, so the three requests show that this answer is not kept, and the
// changed name appears at once.
TEST_F(Wireless, ProtocolIsAskedOnEveryCall) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text("wifi::protocol", {"wlan0"}), "IEEE 802.11bg");
    EXPECT_EQ(wireless_.count(SIOCGIWNAME), 3);
    wireless_.links["wlan0"].protocol = "IEEE 802.11a";
    EXPECT_EQ(text("wifi::protocol", {"wlan0"}), "IEEE 802.11a");
}

TEST_F(Wireless, InterfacesThatAreNotWireless) {
    for (const char* interface : {"eth0", "nosuch0"}) {
        for (const char* function : ALL_FUNCTIONS) {
            // One capture per call, as text() ends it and each call has to print its own message.
            test::LogCapture log;
            Result result = call(function, {interface});
            EXPECT_EQ(result.kind, EXPR_STRING) << interface << " " << function;
            EXPECT_EQ(result.text, "") << interface << " " << function;
            const std::string& lines = log.text();
            EXPECT_NE(lines.find(std::string("plugin_wireless: ") + interface + " isn't a wirelesss interface !"),
                      std::string::npos)
                << lines;
            // The failed check ends the call, so the function's own request is neither sent nor
            // reported as failing.
            EXPECT_EQ(lines.find("IOCTL call"), std::string::npos) << lines;
        }
    }
    for (const fake::WirelessRequest& r : wireless_.requests) EXPECT_EQ(r.number, unsigned{SIOCGIWNAME});

    test::LogCapture log;
    // A failed check is not remembered: the same question at the same clock time sends it again,
    // and 0x8b01 is that request, SIOCGIWNAME.
    text("wifi::essid", {"eth0"});
    // The number is the target's own: EOPNOTSUPP is 95 on most machines, 122 on MIPS.
    const std::string expected =
        "plugin_wireless: ioctl(0x8b01) failed: " + std::to_string(EOPNOTSUPP) + " 'Operation not supported'";
    EXPECT_NE(log.text().find(expected), std::string::npos)
        << log.text();
}

// Each case goes through three states one second apart: answered, failing, answered again. Only
// the named request fails, so the interface check still passes and the empty answer comes from the
// query itself.
TEST_F(Wireless, FailedRequests) {
    struct Case {
        unsigned long request;
        const char* function;
        int line;  // 0: no error line
    };
    // The line numbers are part of the printed message and are compared as such. Level and quality
    // share 471 because both rest on the statistics request.
    const Case cases[] = {
        {SIOCGIWFREQ, "wifi::frequency", 214}, {SIOCGIWESSID, "wifi::essid", 262},
        {SIOCGIWMODE, "wifi::op_mode", 291},   {SIOCGIWRATE, "wifi::bitrate", 329},
        {SIOCGIWSTATS, "wifi::level", 471},    {SIOCGIWSTATS, "wifi::quality", 471},
        {SIOCGIWENCODE, "wifi::sec_mode", 0},  {SIOCGIWSENS, "wifi::sensitivity", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        later();
        const std::string before = text(c.function, {"wlan0"});
        // An empty text here would look the same as the failure and make the checks below pass for
        // nothing.
        ASSERT_NE(before, "");

        wireless_.links["wlan0"].failing = {c.request};
        // Within the window the cached text would be served and the failing request never sent.
        later();
        // Verbosity 0 leaves the error line alone, which allows an exact comparison; the debug
        // line with the ioctl number is looked for at verbosity 2, at the end of this test.
        test::LogCapture log(0);
        Result result = call(c.function, {"wlan0"});
        const std::string errors = log.text();
        EXPECT_EQ(result.kind, EXPR_STRING);
        EXPECT_EQ(result.text, "") << "a failing request answers empty, not with the cached text";
        if (c.line)
            EXPECT_EQ(errors, "IOCTL call to wireless extensions in line " + std::to_string(c.line) +
                                  " returned error\n");
        else
            EXPECT_EQ(errors, "");

        wireless_.links["wlan0"].failing.clear();
        later();
        EXPECT_EQ(text(c.function, {"wlan0"}), before) << "back once the request is answered";
    }

    later();
    wireless_.links["wlan0"].failing = {SIOCGIWRATE};
    wireless_.links["wlan0"].error = EIO;
    test::LogCapture log(2);
    text("wifi::bitrate", {"wlan0"});
    EXPECT_NE(log.text().find("plugin_wireless: ioctl(0x8b21) failed: 5 'Input/output error'"), std::string::npos)
        << log.text();
}

// With neither flag set the request succeeds but changes nothing, so the reply is whatever text
// the interface had: empty at first, restricted once that was seen. This differs from a failing
// request, which answers empty.
TEST_F(Wireless, SecurityModeWithoutEitherFlagKeepsTheEarlierText) {
    wireless_.links["wlan0"].encode_flags = 0;
    EXPECT_EQ(text("wifi::sec_mode", {"wlan0"}), "");
    later();
    wireless_.links["wlan0"].encode_flags = IW_ENCODE_RESTRICTED;
    EXPECT_EQ(text("wifi::sec_mode", {"wlan0"}), "restricted");
    later();
    wireless_.links["wlan0"].encode_flags = IW_ENCODE_DISABLED;
    EXPECT_EQ(text("wifi::sec_mode", {"wlan0"}), "restricted");
    EXPECT_EQ(wireless_.count(SIOCGIWENCODE), 3) << "asked each time, past the window";
}

TEST_F(Wireless, InterfaceThatStopsAnsweringKeepsNoAnswer) {
    EXPECT_EQ(text("wifi::essid", {"wlan0"}), "HomeNet");
    fake::WirelessLink link = wireless_.links["wlan0"];
    wireless_.links.erase("wlan0");
    later();
    EXPECT_EQ(text("wifi::essid", {"wlan0"}), "");
    EXPECT_EQ(text("wifi::protocol", {"wlan0"}), "");
    wireless_.add_link("wlan0", link);
    // The clock has not moved since the empty answers, so an empty text kept as a fresh answer
    // would still be served here.
    EXPECT_EQ(text("wifi::essid", {"wlan0"}), "HomeNet");
}

TEST_F(Wireless, SocketThatCannotBeMade) {
    // Set before the first call, since that is when the socket is asked for.
    wireless_.fail_socket = true;
    test::LogCapture log(2);
    for (int round = 0; round < 2; ++round) {
        for (const char* function : ALL_FUNCTIONS) {
            Result result = call(function, {"wlan0"});
            // An empty text, not a missing result, which the interactive mode cannot print.
            EXPECT_EQ(result.kind, EXPR_STRING) << function;
            EXPECT_EQ(result.text, "") << function;
        }
    }
    EXPECT_EQ(log.text(), "Error opening socket for reading wireless stats\n") << "one line for the whole run";
    EXPECT_TRUE(wireless_.requests.empty());

    // Not tried again, even once a socket could be had.
    wireless_.fail_socket = false;
    EXPECT_EQ(text("wifi::essid", {"wlan0"}), "");
    EXPECT_EQ(wireless_.sockets_made, 0);
}

TEST_F(Wireless, SocketMadeAtTheFirstCallAndClosedAtTheStop) {
    EXPECT_EQ(wireless_.sockets_made, 0);
    // Even an interface that is not wireless needs the socket, as the check goes through it.
    text("wifi::essid", {"eth0"});
    text("wifi::level", {"wlan0"});
    text("wifi::level", {"wlan1"});
    EXPECT_EQ(wireless_.sockets_made, 1);
    EXPECT_EQ(wireless_.open_sockets, 1);
    plugin_exit_wireless();
    expr_free_functions();
    EXPECT_EQ(wireless_.open_sockets, 0);

    // A new start makes a new socket and forgets the old texts.
    ASSERT_EQ(plugin_init_wireless(), 0);
    // The clock still reads 0, so a -56 left from before the stop would count as fresh and hide
    // this failure.
    wireless_.links["wlan0"].failing = {SIOCGIWSTATS};
    test::LogCapture log(0);
    EXPECT_EQ(text("wifi::level", {"wlan0"}), "");
    EXPECT_EQ(wireless_.sockets_made, 2);
    EXPECT_EQ(log.text(), "IOCTL call to wireless extensions in line 471 returned error\n");
}

}  // namespace
