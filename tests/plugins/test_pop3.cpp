/*
 * Runs the POP3check expression function against scripted servers, and tests its two reply parsers
 * on their own. A typical test starts a FakeTcpServer, writes a configuration naming that server's
 * port, and evaluates POP3check, which logs in, sends STAT and returns the message count. Trouble
 * gives a negative result: -2 for a locked mailbox, -1 for other failures. The server must exist
 * before the configuration is written, since its port goes into the text, and a LogCapture must be
 * opened before the call whose messages it checks.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/fake_net_peers.h"
#include "plugins/command_plugin_call.h"
#include "plugins/net_fixture.h"
#include "plugins/plugin_pop3.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"

namespace {

using fake::FakeTcpServer;
using fake::Pop3Mailbox;
using fake::TcpPeer;

double pop3check(double account) { return test::call_function("POP3check", {account}).number; }

class Pop3Plugin : public test::NetPluginTest {
protected:
    void SetUp() override {
        NetPluginTest::SetUp();
        // Init runs only while POP3check is not registered, whereas TearDown calls the exit
        // function after each test.
        if (!expr_find_function("POP3check")) {
            ASSERT_EQ(plugin_init_pop3(), 0);
        }
    }
    void TearDown() override {
        plugin_exit_pop3();
        NetPluginTest::TearDown();
    }
    // Account n on the fake at port with the fake's default login.
    static std::string account(int n, int port, const std::string& password = "s3cret") {
        // The account number is part of every key: account(2, 5000) gives server2, user2,
        // password2 and port2. The port is written as a bare number, the other values in single
        // quotes.
        const std::string k = std::to_string(n);
        return " server" + k + " '127.0.0.1'\n user" + k + " 'anna'\n password" + k + " '" + password + "'\n port" + k +
               " " + std::to_string(port) + "\n";
    }
    void configure_accounts(const std::string& body) { configure("Plugin POP3 {\n" + body + "}\n"); }
};

TEST_F(Pop3Plugin, OnlyAccountTwoIsDefinedAndGivesItsCount) {
    FakeTcpServer server(fake::pop3_session({.messages = 3}));
    configure_accounts(account(2, server.port()));
    test::LogCapture log;
    EXPECT_EQ(pop3check(2), 3);
    EXPECT_EQ(pop3check(1), -1);
    EXPECT_EQ(pop3check(3), -1);
    // A fractional number is refused, not cut down to account 2, which does exist here.
    EXPECT_EQ(pop3check(2.5), -1);
    const std::string path = config_path();
    EXPECT_TRUE(log.has("[POP3] No 'Plugin:POP3.server1' entry from " + path + ", disabling POP3 account #1")) << log.text();
    EXPECT_TRUE(log.has("[POP3] No 'Plugin:POP3.server3' entry from " + path + ", disabling POP3 account #3"));
    EXPECT_TRUE(log.has("[POP3] 1 POP3 accounts have been successfully defined"));
    // Set up once: one notice per account, however often it is called.
    EXPECT_EQ(log.text().find("disabling POP3 account #1"), log.text().rfind("disabling POP3 account #1"));
    const std::vector<std::string> expected{"USER anna", "PASS s3cret", "STAT", "QUIT"};
    // lines() compares the commands without their line ends, so the raw bytes are checked
    // separately below.
    EXPECT_EQ(server.lines(), expected);
    // Every command ends in CR LF.
    EXPECT_EQ(server.received(), "USER anna\r\nPASS s3cret\r\nSTAT\r\nQUIT\r\n");
}

TEST_F(Pop3Plugin, MissingKeysDisableTheAccountAndAMissingPortIs110) {
    configure_accounts(" server1 '127.0.0.1'\n password1 'x'\n"
                       " server2 '127.0.0.1'\n user2 'u'\n password2 'p'\n");
    test::LogCapture log;
    // Nothing listens on port 110 here: the check fails with the connect error.
    EXPECT_EQ(pop3check(2), -1);
    const std::string path = config_path();
    // A missing user disables account 1, but a missing port only brings in the default. The
    // connect error below shows that account 2 was really tried.
    EXPECT_TRUE(log.has("[POP3] No 'Plugin:POP3.user1' entry from " + path + ", disabling POP3 account #1")) << log.text();
    EXPECT_TRUE(log.has("[POP3] No 'Plugin:POP3.port2' entry from " + path + ", 110 will be used for account #2"));
    EXPECT_TRUE(log.has("connect(): " + test::refused_text()));
}

TEST_F(Pop3Plugin, NoAccountAtAllGivesMinusOne) {
    configure_accounts("");
    EXPECT_EQ(pop3check(1), -1);
    EXPECT_EQ(pop3check(0), -1);
}

TEST_F(Pop3Plugin, RefusedLoginIsReportedWithoutThePassword) {
    FakeTcpServer server(fake::pop3_session({.password = "right"}));
    configure_accounts(account(1, server.port(), "wrong-Pa55"));
    test::LogCapture log(2);
    EXPECT_EQ(pop3check(1), -1);
    // The line end is part of the expected text, so nothing may follow the server name in this
    // message.
    EXPECT_TRUE(log.has("[POP3] error logging into 127.0.0.1\n")) << log.text();
    EXPECT_TRUE(log.has("[POP3] server responded: -ERR invalid user name or password\n"));
    EXPECT_EQ(log.text().find("wrong-Pa55"), std::string::npos) << log.text();
}

TEST_F(Pop3Plugin, LockedMailboxGivesMinusTwo) {
    FakeTcpServer server(fake::pop3_session({.locked = true}));
    configure_accounts(account(1, server.port()));
    test::LogCapture log;
    EXPECT_EQ(pop3check(1), -2);
    // A locked mailbox has its own result and must not be logged as a failed login.
    EXPECT_FALSE(log.has("error logging into")) << log.text();
}

TEST_F(Pop3Plugin, EmptyMailboxGivesZeroAndEveryCallLogsInAgain) {
    FakeTcpServer server(fake::pop3_session({.messages = 0}));
    configure_accounts(account(3, server.port()));
    EXPECT_EQ(pop3check(3), 0);
    EXPECT_EQ(pop3check(3), 0);
    // Two checks make two connections: neither the session nor the count is kept between calls.
    EXPECT_EQ(server.connections(), 2);
}

TEST(Pop3Replies, LoginAndStatReplies) {
    const std::string locked = fake::POP3_LOCKED_REPLY;
    struct Case {
        std::string reply;
        int login;
    };
    const Case logins[] = {
        {"+OK logged in", 0},
        {"+OK", 0},
        {"-ERR bad password", POP3_FAILED},
        {"-ERR", POP3_FAILED},
        {locked, POP3_LOCKED},
        {locked + " (since 10:00)", POP3_LOCKED},
        {locked.substr(0, 71), POP3_FAILED},  // all 72 characters count
        {"", 0},
    };
    // The locked reply is recognised by its first 72 characters, so added text after it does no
    // harm, while a copy cut to 71 counts as an ordinary refusal. An empty reply is not taken as a
    // refusal at this step.
    for (const Case& c : logins) EXPECT_EQ(pop3_login_result(c.reply.c_str()), c.login) << c.reply;

    struct StatCase {
        const char* reply;
        int count;
    };
    const StatCase stats[] = {
        {"+OK 0 0", 0},
        {"+OK 7 91200", 7},
        {"+OK  12\t300", 12},
        {"+OK 99999999999 1", 2147483647},
        // A refusal or a reply without a count is a failure, not an empty mailbox.
        {"-ERR mailbox busy", POP3_FAILED},
        {"+OK", POP3_FAILED},
        {"+OK ", POP3_FAILED},
        {"+OK maildrop", POP3_FAILED},
        {"+OKAY 3 4", POP3_FAILED},
        {"", POP3_FAILED},
    };
    // The count may follow several blanks and end at a tab, and one too large for an int is held
    // at 2147483647. "+OKAY 3 4" shows that merely starting with +OK is not enough.
    for (const StatCase& c : stats) EXPECT_EQ(pop3_stat_count(c.reply), c.count) << c.reply;
}

TEST_F(Pop3Plugin, StatRefusedIsAFailure) {
    FakeTcpServer server([](TcpPeer& peer) {
        std::string line;
        peer.send("+OK\r\n");
        // The four replies answer USER, PASS, STAT and QUIT in that order, so the refusal falls on
        // STAT after a good login.
        for (const char* reply : {"+OK\r\n", "+OK\r\n", "-ERR maildrop locked elsewhere\r\n", "+OK\r\n"})
            if (peer.read_line(&line)) peer.send(reply);
    });
    configure_accounts(account(1, server.port()));
    EXPECT_EQ(pop3check(1), -1);
}

// Peers that misbehave at some step: every one ends in -1, and a silent one also in a
// message naming the wait, instead of a frozen display.
TEST_F(Pop3Plugin, MisbehavingServersFailTheCheck) {
    struct Case {
        const char* name;
        fake::TcpSession session;
        bool silent;
    };
    const std::string flood(100000, 'x');
    const Case cases[] = {
        {"accepts and never writes", [](TcpPeer& peer) { peer.hang(); }, true},
        {"greets, then silent after PASS",
         [](TcpPeer& peer) {
             std::string line;
             peer.send("+OK\r\n");
             // Only USER is answered; PASS then waits for a reply that never comes.
             if (peer.read_line(&line)) peer.send("+OK\r\n");
             peer.hang();
         },
         true},
        {"trickles a greeting that never ends",
         [](TcpPeer& peer) {
             // Forty characters 20 ms apart take about 800 ms, well past the 300 ms limit,
             // although the peer is never quiet for long.
             for (int i = 0; i < 40; ++i) {
                 peer.send("+");
                 usleep(20000);
             }
             peer.hang();
         },
         true},
        {"closes mid-line", [](TcpPeer& peer) { peer.send("+OK hel"); }, false},
        {"closes mid-line of the STAT reply",
         [](TcpPeer& peer) {
             std::string line;
             peer.send("+OK\r\n");
             // The loop answers USER and PASS. The STAT reply then carries a readable 4 but no
             // line end, and must still fail instead of being taken as a count.
             for (int i = 0; i < 2 && peer.read_line(&line); ++i) peer.send("+OK\r\n");
             if (peer.read_line(&line)) peer.send("+OK 4");
         },
         false},
        {"floods without a line end", [flood](TcpPeer& peer) { peer.send(flood); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTcpServer server(c.session);
        configure_accounts(account(1, server.port()));
        test::LogCapture log;
        EXPECT_EQ(pop3check(1), -1);
        // The wait message must appear for silent peers and be absent for the others, so a timeout
        // cannot hide behind the common -1.
        EXPECT_EQ(log.has("[POP3] 127.0.0.1:" + std::to_string(server.port()) + " did not answer within 300 ms"),
                  c.silent)
            << log.text();
        // Accounts are set up once, and each pass has a server on its own port, so plugin and
        // configuration are dropped before the next pass. TearDown calls the exit function again,
        // which must therefore cope with a repeated call.
        plugin_exit_pop3();
        cfg_release();
    }
}

TEST_F(Pop3Plugin, OverlongReplyLineIsSkippedToItsEndAndTheDialogueStaysInStep) {
    const Pop3Mailbox mailbox{.messages = 5};
    FakeTcpServer server([mailbox](TcpPeer& peer) {
        // The rest of this line must be thrown away. Left in the stream, it would be read as the
        // answer to USER, and each later reply would be matched to the wrong command.
        peer.send("+OK " + std::string(20000, 'g') + "\r\n");  // far more than a reply holds
        std::string line;
        if (!peer.read_line(&line)) return;
        peer.send("+OK\r\n");
        if (!peer.read_line(&line)) return;
        peer.send("+OK\r\n");
        if (peer.read_line(&line) && line == "STAT") peer.send("+OK 5 6000\r\n");
        if (peer.read_line(&line)) peer.send("+OK\r\n");
    });
    configure_accounts(account(1, server.port()));
    EXPECT_EQ(pop3check(1), 5);
}

TEST_F(Pop3Plugin, ConnectThatNeverCompletesIsCutShort) {
    // A listener with a full accept queue drops further handshakes, so that connect stays pending.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one. getsockname() writes it back into the same
    // address, which the fillers and the account then use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // The fillers are non-blocking because a blocking connect to the full queue would stall
        // the test itself.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // This gives the fillers' handshakes time to fill the queue before the plugin connects.
    usleep(100000);
    configure_accounts(account(1, ntohs(address.sin_port)));
    test::LogCapture log;
    EXPECT_EQ(pop3check(1), -1);
    EXPECT_TRUE(log.has("connect(): Connection timed out")) << log.text();
    // The fillers stay open until the check is over, so that they keep their places in the queue.
    for (int fd : fillers) close(fd);
    close(listener);
}

}  // namespace
