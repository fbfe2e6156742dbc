/*
 * Checks the netdev and netdev::fast expression functions, which read interface counters by
 * interface, column and delay. With a delay of 0 they give the counter itself, with 500 a rate per
 * second. netdev takes the interface as a pattern and adds up all matches, while netdev::fast
 * looks up a single name. Rates need two readings, so those tests rewrite the file and advance the
 * clock between calls.
 */
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

class Netdev : public PluginTest {
protected:
    Netdev() : PluginTest(plugin_init_netdev, plugin_exit_netdev, "/proc/net/dev") {}
};

const char* const HEADINGS =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier "
    "compressed\n";

// Each line holds 16 counters, 8 received and 8 sent. The sent bytes therefore come ninth, after
// the received bytes and seven fillers.
std::string net_text(long eth0_rx, long eth0_tx, long veth0_rx) {
    return std::string(HEADINGS) + "  eth0: " + std::to_string(eth0_rx) + " 10 0 0 0 0 0 0 " + std::to_string(eth0_tx) +
           " 5 0 0 0 0 0 0\n veth0: " + std::to_string(veth0_rx) + " 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
}

TEST_F(Netdev, ColumnsFromTheHeadingLine) {
    use_fixture("net_dev");
    struct Case {
        const char* interface;
        const char* column;
        double expected;
    } cases[] = {
        {"eth0", "Rx_bytes", 1000000}, {"eth0", "rx_packets", 1000}, {"eth0", "Rx_errs", 1},
        {"eth0", "Rx_drop", 2},        {"eth0", "Rx_multicast", 5},  {"eth0", "Tx_bytes", 500000},
        {"ETH0", "tx_packets", 800},   {"lo", "Tx_compressed", 0},   {"lo", "Rx_bytes", 3000},
        {"eth0", "Rx_face", 0},        {"missing", "Rx_bytes", 0},
        // Interface names are cut to 15 characters.
        {"wlan0123456789a", "Tx_bytes", 9},
    };
    // Interface and column are matched without regard to case. An unknown interface and the
    // non-counter column Rx_face both read as 0.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(number("netdev::fast", {c.interface, c.column, 0.0}), c.expected)
            << c.interface << " " << c.column;
    // The pattern matches anywhere in the name: eth0 also counts veth0.
    EXPECT_DOUBLE_EQ(number("netdev", {"eth0", "Rx_bytes", 0.0}), 1020000);
    // The anchors keep veth0 out, which takes its 20000 bytes off the sum above.
    EXPECT_DOUBLE_EQ(number("netdev", {"^eth0$", "Rx_bytes", 0.0}), 1000000);
    EXPECT_DOUBLE_EQ(number("netdev", {"eth", "Rx_face", 0.0}), 0) << "names convert to 0";
}

TEST_F(Netdev, RatesPerSecond) {
    std::string file = live_file(net_text(1000, 100, 50));
    set_time_ms(1000);
    EXPECT_DOUBLE_EQ(number("netdev", {"eth0", "Rx_bytes", 500.0}), 0) << "one sample: no rate yet";
    test::write_file(file, net_text(3000, 600, 250));
    set_time_ms(3000);
    // Two seconds lie between the readings. eth0 gained 2000 bytes, or 1000 per second, and veth0
    // gained 200, or 100 per second; the pattern matches both, hence 1100. Tx_bytes below is (600
    // - 100) / 2 = 250.
    EXPECT_DOUBLE_EQ(number("netdev", {"eth0", "Rx_bytes", 500.0}), 1100);
    EXPECT_DOUBLE_EQ(number("netdev::fast", {"eth0", "rx_bytes", 500.0}), 1000);
    EXPECT_DOUBLE_EQ(number("netdev::fast", {"eth0", "Tx_bytes", 500.0}), 250);
}

TEST_F(Netdev, HeadingsAreReadOnce) {
    std::string file = live_file(net_text(1, 2, 3));
    set_time_ms(1000);
    EXPECT_DOUBLE_EQ(number("netdev::fast", {"eth0", "Tx_bytes", 0.0}), 2);
    // Later headings are ignored: the columns keep their first meaning.
    test::write_file(file, "x\n face |packets bytes|bytes\n  eth0: 1 10 0 0 0 0 0 0 7 5 0 0 0 0 0 0\n");
    // The ninth value is 7, which is Tx_bytes under the first headings. If the new line were
    // parsed, the columns would shift and the result would differ.
    set_time_ms(2000);
    EXPECT_DOUBLE_EQ(number("netdev::fast", {"eth0", "Tx_bytes", 0.0}), 7);
}

TEST_F(Netdev, MissingFile) {
    use_file(dir_.file("missing"));
    for (const char* name : {"netdev", "netdev::fast"}) {
        CapturedErrors errors;
        // An unreadable file gives an empty string, which sets it apart from the 0 of an unknown
        // interface.
        Result r = call(name, {"eth0", "Rx_bytes", 0.0});
        EXPECT_EQ(r.kind, EXPR_STRING);
        EXPECT_EQ(r.text, "");
        EXPECT_NE(errors.take().find("fopen(/proc/net/dev) failed: "), std::string::npos);
    }
}

TEST(NetdevReal, ReadsThisMachine) {
    foreground_mode = 1;
    ASSERT_EQ(plugin_init_netdev(), 0);
    // The sum is positive as soon as some interface has received anything, so the test does not
    // depend on loopback traffic alone.
    EXPECT_GT(number("netdev::fast", {"lo", "Rx_packets", 0.0}) + number("netdev", {".", "Rx_bytes", 0.0}), 0);
    EXPECT_GE(number("netdev", {".", "Tx_bytes", 500.0}), 0);
    plugin_exit_netdev();
    expr_free_functions();
}

}  // namespace
