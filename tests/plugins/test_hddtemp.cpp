/*
 * Checks hddtemp at two levels. hddtemp_find gets reply strings directly, to settle how fields are
 * matched and cut; the other tests let the plugin connect to a fake TCP server whose session
 * decides what is sent, withheld or closed. The results keep failures apart: "err" for an exchange
 * that failed, "n/a" for a reply without the device, and an empty text for a wrong call.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_net_peers.h"
#include "plugins/command_plugin_call.h"
#include "plugins/net_fixture.h"
#include "plugins/plugin_hddtemp.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"

namespace {

using fake::FakeTcpServer;
using fake::TcpPeer;
using test::Arg;

// A record is device, model, temperature and unit between bars, so a double bar appears where one
// record ends and the next begins.
constexpr char REPORT[] = "|/dev/sda|SomeDisk|40|C||/dev/sdb|OtherDisk|35|C|";

std::string hddtemp(const std::vector<Arg>& args) { return test::call_text("hddtemp", args); }

class HddtempPlugin : public test::NetPluginTest {
protected:
    void SetUp() override {
        // This override replaces the base class's set-up, so that one has to be called by hand.
        NetPluginTest::SetUp();
        if (!expr_find_function("hddtemp")) {
            ASSERT_EQ(plugin_init_hddtemp(), 0);
        }
    }
};

TEST(HddtempReply, FieldWalk) {
    struct Case {
        std::string reply;
        std::string device;
        std::string expected;
    };
    // Longer than the 255 characters kept of a field: asking for all 300 finds nothing, while
    // asking for the first 255 finds 41.
    const std::string long_name(300, 'd');
    // A closing bar after the model makes the temperature an empty field, which is returned as it
    // is; without that bar the field does not exist and the answer is "n/a". The temperature is
    // passed on as text, so "NA" comes through.
    const Case cases[] = {
        {REPORT, "/dev/sdb", "35"},
        {REPORT, "/dev/sda", "40"},
        {REPORT, "/dev/sdc", "n/a"},
        {REPORT, "SomeDisk", "n/a"},  // a model is not a device
        {REPORT, "40", "n/a"},
        {REPORT, "", "n/a"},
        {"||NoName|33|C|", "", "33"},  // no argument asks for the empty device field
        {"|/dev/sda|SomeDisk", "/dev/sda", "n/a"},
        {"|/dev/sda|SomeDisk|", "/dev/sda", ""},
        {"|/dev/sda|SomeDisk|NA|*|", "/dev/sda", "NA"},
        {"", "/dev/sda", "n/a"},
        {"garbage without bars", "garbage without bars", "n/a"},
        // Fields are cut to 255 characters before they are compared and returned.
        {"|" + long_name + "|M|41|C|", long_name, "n/a"},
        {"|" + long_name + "|M|41|C|", long_name.substr(0, 255), "41"},
        {"|/dev/sda|M|" + long_name + "|C|", "/dev/sda", long_name.substr(0, 255)},
    };
    for (const Case& c : cases) EXPECT_EQ(hddtemp_find(c.reply, c.device), c.expected) << c.reply << " / " << c.device;
}

TEST_F(HddtempPlugin, AsksTheDaemonAtHostAndPort) {
    FakeTcpServer server(fake::hddtemp_session(REPORT));
    const double port = server.port();
    EXPECT_EQ(hddtemp({"127.0.0.1", port, "/dev/sdb"}), "35");
    EXPECT_EQ(hddtemp({"127.0.0.1", port + 0.7, "/dev/sda"}), "40");  // the port is truncated
    EXPECT_EQ(hddtemp({"127.0.0.1", port, "/dev/sdc"}), "n/a");
    // Three calls make three connections: no reply is reused, even for the same host and port.
    EXPECT_EQ(server.connections(), 3);
}

TEST_F(HddtempPlugin, ShortFormsAskLocalhostOnTheDefaultPort) {
    FakeTcpServer server(fake::hddtemp_session("||NoName|30|C||/dev/sdb|OtherDisk|35|C|"), 10000, 7634);
    // The short forms cannot name a port, so the test means something only if the fake got this
    // very one.
    if (server.port() != 7634) GTEST_SKIP() << "port 7634 is taken on this machine";
    // With no arguments the device asked for is empty, which matches the first record. One
    // argument is a device, two are a host and a device.
    EXPECT_EQ(hddtemp({}), "30");
    EXPECT_EQ(hddtemp({"/dev/sdb"}), "35");
    EXPECT_EQ(hddtemp({"localhost", "/dev/sdb"}), "35");
    EXPECT_EQ(server.connections(), 3);
}

TEST_F(HddtempPlugin, TooManyArguments) {
    test::LogCapture log;
    EXPECT_EQ(hddtemp({"a", 1.0, "b", "c"}), "");
    EXPECT_TRUE(log.has("hddtemp(): too many parameters")) << log.text();
}

TEST_F(HddtempPlugin, StoppedDaemonGivesErr) {
    int port = 0;
    {
        // Starting and destroying a server yields a port number that was free a moment ago and now
        // refuses connections.
        FakeTcpServer gone(fake::hddtemp_session(REPORT));
        port = gone.port();
    }
    test::LogCapture log;
    EXPECT_EQ(hddtemp({"127.0.0.1", static_cast<double>(port), "/dev/sda"}), "err");
    EXPECT_TRUE(log.has("[hddtemp] can't connect to server 127.0.0.1: " + test::refused_text())) << log.text();
    EXPECT_TRUE(log.has("[hddtemp] Error accessing 127.0.0.1:" + std::to_string(port) + ": " + test::refused_text()));
}

TEST_F(HddtempPlugin, MisbehavingDaemons) {
    struct Case {
        const char* name;
        fake::TcpSession session;
        std::string expected;
        const char* message;  // nullptr: none
    };
    // A timeout discards what had arrived, so half a report gives "err". A close ends the reply
    // normally: what came before it is searched, and a cut record gives "n/a".
    const Case cases[] = {
        {"accepts and never writes", [](TcpPeer& peer) { peer.hang(); }, "err",
         "[hddtemp] couldn't read from socket: Connection timed out"},
        {"sends half a report and stays", [](TcpPeer& peer) {
             peer.send("|/dev/sda|SomeDisk|4");
             peer.hang();
         },
         "err", "[hddtemp] couldn't read from socket: Connection timed out"},
        {"closes without a word", [](TcpPeer&) {}, "err", nullptr},
        {"closes mid-record", [](TcpPeer& peer) { peer.send("|/dev/sda|SomeDi"); }, "n/a", nullptr},
        // 4095 bytes are all that is read; the rest is not waited for.
        {"floods and never closes", [](TcpPeer& peer) {
             // The record lies within the first 4095 bytes, so it is found although the server
             // neither stops nor closes.
             peer.send("|/dev/sda|SomeDisk|40|C|" + std::string(100000, '#'));
             peer.hang();
         },
         "40", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTcpServer server(c.session);
        test::LogCapture log;
        EXPECT_EQ(hddtemp({"127.0.0.1", static_cast<double>(server.port()), "/dev/sda"}), c.expected);
        if (c.message) {
            EXPECT_TRUE(log.has(c.message)) << log.text();
        }
    }
}

}  // namespace
