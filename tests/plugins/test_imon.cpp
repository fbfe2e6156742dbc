/*
 * Tests the imon and telmon functions against scripted TCP servers on the loopback address, and
 * their parsers directly. A test starts a server, writes its port into the configuration, calls
 * the functions by name and compares the results with what the server received. The router monitor
 * keeps one connection open across calls, while the telephone monitor connects again for each
 * refresh. Both remember a refused connection until plugin_exit_imon, so a test that changes
 * servers stops the plugin and releases the configuration first.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/fake_net_peers.h"
#include "plugins/command_plugin_call.h"
#include "plugins/net_fixture.h"
#include "plugins/plugin_imon.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "sched/process_probe.h"

namespace {

using fake::FakeTcpServer;
using fake::TcpPeer;
using test::advance_ms;
using test::call_text;

// Compares whole lines and adds the 0 or 1 of each comparison, so "rate ppp0" is not counted
// inside a longer command.
int count_of(const std::vector<std::string>& lines, const std::string& line) {
    int n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

class ImonPlugin : public test::NetPluginTest {
protected:
    void SetUp() override {
        NetPluginTest::SetUp();
        if (!expr_find_function("imon")) {
            ASSERT_EQ(plugin_init_imon(), 0);
        }
    }
    // Stops the plugin before the base class cleans up, so that no connection or given-up monitor
    // reaches the next test. Some tests have already called plugin_exit_imon by then, so it must
    // bear a second call.
    void TearDown() override {
        plugin_exit_imon();
        NetPluginTest::TearDown();
    }
    // The extra text lands inside the braces, just before the closing one, so it has to bring its
    // own line end, as in " Pass 'x'\n".
    void configure_imon(int port, const std::string& extra = "") {
        configure("Plugin Imon {\n Host '127.0.0.1'\n Port " + std::to_string(port) + "\n" + extra + "}\n");
    }
    void configure_telmon(int port) {
        configure("Plugin Telmon {\n Host '127.0.0.1'\n Port " + std::to_string(port) + "\n Phonebook '" + book_ +
                  "'\n}\n");
    }
    std::string rates(const char* channel, const char* direction) { return call_text("imon::rates", {channel, direction}); }
    std::string status(const char* channel) { return call_text("imon::status", {channel}); }
    std::string telmon(const char* field) { return call_text("imon::telmon", {field}); }

    // Only the path is made here; the file exists once a test writes it. The directory member
    // comes from the base class, which is constructed first.
    const std::string book_ = dir_.file("phonebook");
};

// ---- router monitor

TEST_F(ImonPlugin, RatesOfBothDirectionsComeFromOneExchangeWhileFresh) {
    // The reply carries both directions, 1200 in and 3400 out. The read at 300 ms is answered from
    // the stored reply, so the server has still seen one command; at 501 ms the reply is too old
    // and the command goes out again.
    FakeTcpServer server(fake::imon_session({{"rate ppp0", "OK 1200 3400"}}));
    configure_imon(server.port());
    EXPECT_EQ(rates("ppp0", "in"), "1200");
    advance_ms(300);
    EXPECT_EQ(rates("ppp0", "out"), "3400");
    EXPECT_EQ(count_of(server.lines(), "rate ppp0"), 1);
    advance_ms(201);  // 501 ms after the exchange
    EXPECT_EQ(rates("ppp0", "out"), "3400");
    EXPECT_EQ(count_of(server.lines(), "rate ppp0"), 2);
    // An unknown direction gives empty text, not one of the two rates.
    EXPECT_EQ(rates("ppp0", "sideways"), "");
    // One connection for everything.
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ImonPlugin, QuantityStatusVersionAndRawCommands) {
    FakeTcpServer server(fake::imon_session({
        {"quantity isdn1", "OK 12 100 34 200"},
        {"quantity short", "OK 1 2 3"},
        {"rate short", "OK 5"},
        {"status ppp0", "OK Online"},
        {"status ippp0", "OK ONLINE since 9:00"},
        {"status eth9", "OK Offline"},
        {"status none", "OK"},
        {"version", "OK imond 2.1"},
        {"date", "Sun 17 May 2009 OK"},
        {"cpu", "OK 42"},
        {"pong", "OK"},
    }));
    configure_imon(server.port());
    // Of the four words 12 100 34 200, "in" takes the second and "out" the fourth.
    EXPECT_EQ(call_text("imon::quantity", {"isdn1", "in"}), "100");
    EXPECT_EQ(call_text("imon::quantity", {"isdn1", "out"}), "200");
    EXPECT_EQ(call_text("imon::quantity", {"short", "in"}), "");  // four words needed
    EXPECT_EQ(rates("short", "in"), "");                           // two words needed
    // The first word decides, in any case: "Online" and "ONLINE since 9:00" both give 1, another
    // word gives 0, and an error reply gives -1.
    EXPECT_EQ(status("ppp0"), "1");
    EXPECT_EQ(status("ippp0"), "1");
    EXPECT_EQ(status("eth9"), "0");
    EXPECT_EQ(status("none"), "0");  // "OK" is the word here
    EXPECT_EQ(status("unknown"), "-1");  // ERR
    // The version is the second word of the reply, so "imond" is dropped.
    EXPECT_EQ(call_text("imon::version", {}), "2.1");
    // Here the "OK" stands at the end. Just those two letters are removed, which leaves the blank
    // before them in the result.
    EXPECT_EQ(call_text("imon", {"date"}), "Sun 17 May 2009 ");
    EXPECT_EQ(call_text("imon", {"cpu"}), "42");
    EXPECT_EQ(call_text("imon", {"pong"}), "OK");
    EXPECT_EQ(call_text("imon", {"nonsense"}), "");
    // The version is asked once, however long ago.
    advance_ms(10000);
    EXPECT_EQ(call_text("imon::version", {}), "2.1");
    EXPECT_EQ(count_of(server.lines(), "version"), 1);
    EXPECT_EQ(server.connections(), 1);
}

// Line ends are stripped first, then a leading "OK " or a trailing "OK" marks success and is cut
// off. A bare "OK" is kept as the value, and "OKAY" fails because it fits neither form.
TEST(ImonReplies, AnswerForms) {
    struct Case {
        std::string answer;
        bool ok;
        std::string value;
    };
    const Case cases[] = {
        {"OK 1200 3400\r\n", true, "1200 3400"},
        {"OK 1200\n\r\n", true, "1200"},
        {"OK ", true, ""},
        {"OK", true, "OK"},
        {"OK\r\n", true, "OK"},
        {"12:00 OK", true, "12:00 "},
        {"xOK", true, "x"},
        {"ERR", false, ""},
        {"ERR unknown command\r\n", false, ""},
        {"OKAY", false, ""},
        {"\n", false, ""},  // one character always stays
        {"", false, ""},
    };
    for (const Case& c : cases) {
        // The preset text shows that a failed answer clears the value instead of leaving the
        // caller's old one.
        std::string value = "stale";
        EXPECT_EQ(imon_answer_value(c.answer, &value), c.ok) << c.answer;
        EXPECT_EQ(value, c.value) << c.answer;
    }
}

TEST_F(ImonPlugin, PasswordIsSentFirstCutTo35AndNeverShown) {
    FakeTcpServer server(fake::imon_session({{"cpu", "OK 7"}}));
    const std::string password = "Pw-0123456789abcdefghijklmnopqrstuvwxyz";  // 39 characters
    configure_imon(server.port(), " Pass '" + password + "'\n");
    test::LogCapture log(2);
    EXPECT_EQ(call_text("imon", {"cpu"}), "7");
    // The cut to 35 characters drops the last four, "wxyz". The password line must come before the
    // command on the same connection.
    const std::vector<std::string> expected{"pass " + password.substr(0, 35), "cpu"};
    EXPECT_EQ(server.lines(), expected);
    EXPECT_EQ(server.received(), "pass " + password.substr(0, 35) + "\r\ncpu\r\n");
    // Stopping before the log is searched includes whatever the shutdown writes.
    plugin_exit_imon();
    // Searching for the first 12 characters also catches a password that was logged in shortened
    // form.
    EXPECT_EQ(log.text().find(password.substr(0, 12)), std::string::npos) << log.text();
}

TEST_F(ImonPlugin, StopSendsQuitOnTheOpenConnection) {
    FakeTcpServer server(fake::imon_session({{"cpu", "OK 7"}}));
    configure_imon(server.port());
    EXPECT_EQ(call_text("imon", {"cpu"}), "7");
    plugin_exit_imon();
    // The server reads on its own side, so "quit" may be recorded shortly after plugin_exit_imon
    // has returned; hence the polling.
    EXPECT_TRUE(test::eventually([&] { return count_of(server.lines(), "quit") == 1; }));
    EXPECT_EQ(server.received(), "cpu\r\nquit\r\n");
}

TEST_F(ImonPlugin, StoppedMonitorFailsForTheRestOfTheRun) {
    int port = 0;
    {
        // The server lives just for this block. Its port then has no listener, and connecting to
        // it is refused.
        FakeTcpServer gone(fake::imon_session({}));
        port = gone.port();
    }
    configure_imon(port);
    test::LogCapture log;
    EXPECT_EQ(call_text("imon", {"cpu"}), "");
    EXPECT_TRUE(log.has("127.0.0.1: " + test::refused_text())) << log.text();
    // Started again on the same port, it is not asked.
    FakeTcpServer back(fake::imon_session({{"cpu", "OK 7"}, {"rate ppp0", "OK 1 2"}}), 10000, port);
    // Without the same port the zero connections at the end would prove nothing.
    ASSERT_EQ(back.port(), port);
    advance_ms(1000);
    EXPECT_EQ(call_text("imon", {"cpu"}), "");
    EXPECT_EQ(call_text("imon::version", {}), "");
    EXPECT_EQ(rates("ppp0", "in"), "");
    EXPECT_EQ(call_text("imon::quantity", {"ppp0", "in"}), "");
    // Status reports failure as -1, where the other functions give empty text.
    EXPECT_EQ(status("ppp0"), "-1");
    EXPECT_EQ(back.connections(), 0);
}

TEST_F(ImonPlugin, SilentOrClosingMonitorIsDroppedAndNotAskedAgain) {
    struct Case {
        const char* name;
        fake::TcpSession session;
        bool silent;
    };
    const Case cases[] = {
        {"accepts and never writes", [](TcpPeer& peer) { peer.hang(); }, true},
        {"answers once, then silent",
         [](TcpPeer& peer) {
             std::string line;
             if (peer.read_line(&line)) peer.send("OK 1\r\n");
             peer.hang();
         },
         true},
        {"answers once, then closes",
         [](TcpPeer& peer) {
             std::string line;
             if (peer.read_line(&line)) peer.send("OK 1\r\n");
         },
         false},
    };
    // After the first failure the connection is dropped for good: the later calls fail too, and
    // the server still counts one connection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTcpServer server(c.session);
        configure_imon(server.port());
        test::LogCapture log;
        // The result is not checked because the rows differ: the first gets no answer, the other
        // two get "1".
        call_text("imon", {"first"});
        advance_ms(600);
        EXPECT_EQ(call_text("imon", {"second"}), "");
        advance_ms(600);
        EXPECT_EQ(status("ppp0"), "-1");
        // The timeout message belongs to the silent peers. A closed connection is noticed as such,
        // so that row must not log it.
        EXPECT_EQ(log.has("[Imon] 127.0.0.1:" + std::to_string(server.port()) + " did not answer within 300 ms"),
                  c.silent)
            << log.text();
        EXPECT_EQ(server.connections(), 1);
        // Clears the given-up state; otherwise the next row's server would not be asked at all.
        plugin_exit_imon();
        cfg_release();
    }
}

TEST_F(ImonPlugin, OverlongAnswerIsNotTakenForTheNextOne) {
    FakeTcpServer server([](TcpPeer& peer) {
        std::string line;
        if (peer.read_line(&line)) peer.send(std::string(20000, 'x') + "\r\n");
        usleep(100000);  // all of it has arrived before the next command
        if (peer.read_line(&line)) peer.send("OK 3 4\r\n");
        peer.hang();
    });
    configure_imon(server.port());
    EXPECT_EQ(call_text("imon", {"flood"}), "");
    // Outlasts the server's pause of 100 ms, so that the server is already waiting for the second
    // command.
    usleep(200000);
    // A new connection would run the session from the start and meet the flood again. Getting "4"
    // therefore shows that the old connection was kept and the leftover bytes were discarded
    // before the command.
    EXPECT_EQ(rates("ppp0", "out"), "4");
}

TEST_F(ImonPlugin, InvalidSettings) {
    struct Case {
        const char* config;
        const char* message;
    };
    const Case cases[] = {
        {"Plugin Imon {\n Host\n}\nPlugin Telmon {\n Host\n}\n", "empty 'Host' entry in "},
        {"Plugin Imon {\n Port 0\n}\nPlugin Telmon {\n Port 0\n}\n", "no valid port definition"},
        {"Plugin Imon {\n Port 70000\n}\nPlugin Telmon {\n Port 70000\n}\n", "no valid port definition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // Each text sets up both plugins with the same mistake, and the prefix in the log tells
        // which one complained. 70000 lies above 65535, the highest TCP port.
        configure(c.config);
        test::LogCapture log;
        EXPECT_EQ(call_text("imon", {"cpu"}), "");
        EXPECT_EQ(status("ppp0"), "-1");
        EXPECT_EQ(telmon("date"), "");
        EXPECT_TRUE(log.has(std::string("[Imon] ") + c.message)) << log.text();
        EXPECT_TRUE(log.has(std::string("[Telmon] ") + c.message)) << log.text();
        plugin_exit_imon();
        cfg_release();
    }
}

// ---- telephone monitor

TEST_F(ImonPlugin, CallMessageWithNamesFromThePhoneBook) {
    test::write_file(book_, "# name book\n0721123456=Home,landline\n");
    // The fields are date, time, calling number and called number. The phone book has no entry for
    // 99, so "msnname" falls back to the number itself.
    FakeTcpServer server(fake::telmon_session("2009-05-17 12:34:56 0721123456 99\n"));
    configure_telmon(server.port());
    EXPECT_EQ(telmon("date"), "17.05.2009");
    EXPECT_EQ(telmon("time"), "12:34:56");
    EXPECT_EQ(telmon("number"), "0721123456");
    EXPECT_EQ(telmon("msn"), "99");
    // The name ends at the comma, which leaves "landline" out.
    EXPECT_EQ(telmon("name"), "Home");
    EXPECT_EQ(telmon("msnname"), "99");
    EXPECT_EQ(telmon("weather"), "");
    // Six reads within a second: one connection.
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ImonPlugin, SameMessageChangesNothingANewOneReplacesAllSix) {
    test::write_file(book_, "0721123456=Home\n");
    FakeTcpServer server(fake::telmon_session("2009-05-17 12:34:56 0721123456 99\n"));
    configure_telmon(server.port());
    EXPECT_EQ(telmon("name"), "Home");
    // The same message again is not looked up again.
    test::write_file(book_, "0721123456=Office\n99=Fax\n");
    // Just over a second makes the message stale, so the monitor is contacted again, as the second
    // connection shows. The text is unchanged, so the name is still the one found in the old book.
    advance_ms(1001);
    EXPECT_EQ(telmon("name"), "Home");
    EXPECT_EQ(server.connections(), 2);

    server.set_session(fake::telmon_session("2010-01-02 08:00:01 555 0721123456\n"));
    advance_ms(1001);
    EXPECT_EQ(telmon("date"), "02.01.2010");
    EXPECT_EQ(telmon("time"), "08:00:01");
    EXPECT_EQ(telmon("number"), "555");
    EXPECT_EQ(telmon("msn"), "0721123456");
    // 555 is not in the book and stands for itself, while the called number is now looked up in
    // the rewritten book and gives "Office".
    EXPECT_EQ(telmon("name"), "555");
    EXPECT_EQ(telmon("msnname"), "Office");
}

TEST_F(ImonPlugin, StoppedOrSilentTelephoneMonitor) {
    int port = 0;
    {
        FakeTcpServer gone(fake::telmon_session(""));
        port = gone.port();
    }
    configure_telmon(port);
    {
        test::LogCapture log;
        EXPECT_EQ(telmon("date"), "");
        EXPECT_TRUE(log.has("127.0.0.1: " + test::refused_text())) << log.text();
    }
    FakeTcpServer back(fake::telmon_session("2009-05-17 12:34:56 1 2\n"), 10000, port);
    ASSERT_EQ(back.port(), port);
    // Two seconds are well past the refresh interval, so zero connections mean the refused monitor
    // was given up, not that its message was still fresh.
    advance_ms(2000);
    EXPECT_EQ(telmon("date"), "");
    EXPECT_EQ(back.connections(), 0);
    // Needed before the silent server is set up, since the refusal is remembered until the plugin
    // stops.
    plugin_exit_imon();
    cfg_release();

    // A silent one is given up for this refresh only; the next one asks again.
    FakeTcpServer silent([](TcpPeer& peer) { peer.hang(); });
    configure_telmon(silent.port());
    test::LogCapture log;
    EXPECT_EQ(telmon("date"), "");
    EXPECT_TRUE(log.has("[Telmon] 127.0.0.1:" + std::to_string(silent.port()) + " did not answer within 300 ms"))
        << log.text();
    silent.set_session(fake::telmon_session("2009-05-17 12:34:56 1 2\n"));
    advance_ms(2000);
    EXPECT_EQ(telmon("date"), "17.05.2009");
}

TEST(TelmonMessage, Split) {
    struct Case {
        const char* message;
        TelmonCall call;
    };
    const Case cases[] = {
        {"2009-05-17 12:34:56 0721123456 99\n", {"17.05.2009", "12:34:56", "0721123456", "99"}},
        {"2009-05-17\t12:34:56  0721 99\r\n", {"17.05.2009", "12:34:56", "0721", "99"}},
        {"2009-05-17 12:34:56", {"17.05.2009", "12:34:56", "", ""}},
        {"2009", {"..2009", "", "", ""}},
        {"", {"..", "", "", ""}},
        // Date and time hold 11 characters.
        {"2009-05-17XYZ 12:34:56.789 1 2", {"17X.05.2009", "12:34:56.78", "1", "2"}},
    };
    // The date is cut to 11 characters and then taken apart by position: "2009-05-17X" gives the
    // day from offset 8 on, "17X", the month "05" and the year "2009". A message that is too short
    // leaves parts empty but keeps the dots.
    for (const Case& c : cases) {
        const TelmonCall call = telmon_parse(c.message);
        EXPECT_EQ(call.date, c.call.date) << c.message;
        EXPECT_EQ(call.time, c.call.time) << c.message;
        EXPECT_EQ(call.number, c.call.number) << c.message;
        EXPECT_EQ(call.msn, c.call.msn) << c.message;
    }
}

TEST(Phonebook, Lookup) {
    test::TempDir dir;
    const std::string book = dir.file("phonebook");
    // The order matters, since the first matching line decides: "0800" without "=" hides the entry
    // below it, and "0721" meets the Home line before "07215". The long line has 305 characters;
    // reading it in pieces must not turn its sixes into a line of their own.
    test::write_file(book,
                     "# 0721=Comment\n"
                     "0721123456=Home,landline\r\n"
                     "0800\n"
                     "0800=Never reached\n"
                     "07215=Prefix\n"
                     "0179=Mobile, Anna\n"
                     "12345" + std::string(300, '6') + "\n"
                     "6=Tail of a long line\n"
                     "555=\n");
    struct Case {
        const char* number;
        bool found;
        const char* name;
    };
    const Case cases[] = {
        {"0721123456", true, "Home"},
        {"0721", true, "Home"},  // the comparison covers the asked number's length only
        {"0800", false, ""},     // the first matching line has no "="
        {"0179", true, "Mobile"},
        {"555", true, ""},
        {"6", true, "Tail of a long line"},  // not the tail of the long line
        {"0999", false, ""},
        {"", false, ""},  // no number, no name: it would match any line
    };
    for (const Case& c : cases) {
        std::string name;
        // The return value separates "555=", found with an empty name, from a number that is not
        // in the book.
        EXPECT_EQ(phonebook_lookup(book.c_str(), c.number, &name), c.found) << c.number;
        if (c.found) {
            EXPECT_EQ(name, c.name) << c.number;
        }
    }
    std::string name;
    // A missing book counts as not found.
    EXPECT_FALSE(phonebook_lookup(dir.file("missing").c_str(), "0721", &name));
}

}  // namespace
