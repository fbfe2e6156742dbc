// The statistics functions as a dashboard calls them: compiled expressions evaluated
// against this machine's kernel files.
#include "expr/evaluator.h"
#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

// Pairs the two calls of one plugin, so that whatever is started from the table is also stopped
// from it.
struct Plugin {
    int (*init)();
    void (*exit)();
};
// A plugin must be listed here before the expressions below can use its functions.
constexpr Plugin PLUGINS[] = {
    {plugin_init_proc_stat, plugin_exit_proc_stat}, {plugin_init_netdev, plugin_exit_netdev},
    {plugin_init_meminfo, plugin_exit_meminfo},     {plugin_init_loadavg, plugin_exit_loadavg},
    {plugin_init_uptime, plugin_exit_uptime},       {plugin_init_cpuinfo, plugin_exit_cpuinfo},
    {plugin_init_diskstats, plugin_exit_diskstats}, {plugin_init_statfs, plugin_exit_statfs},
    {plugin_init_uname, plugin_exit_uname},         {plugin_init_ppp, plugin_exit_ppp},
    {plugin_init_sample, plugin_exit_sample},
};

class StatsEvaluator : public ::testing::Test {
protected:
    void SetUp() override {
        foreground_mode = 1;
        for (const auto& p : PLUGINS) ASSERT_EQ(p.init(), 0);
    }
    void TearDown() override {
        // The plugins stop first; the function table they registered in is freed after the last
        // one.
        for (const auto& p : PLUGINS) p.exit();
        expr_free_functions();
    }
    // Takes an expression through compiling, evaluation and conversion, and returns a copy that
    // outlives the tree and the value.
    Result eval(const char* text) {
        ExprNode* tree = nullptr;
        EXPECT_EQ(expr_compile(text, &tree), 0) << text;
        ExprTree owner(tree);
        ExprValue value;
        expr_evaluate(tree, &value);
        Result result;
        // The kind is copied before the conversions, so it is the one evaluation gave.
        result.kind = value.kind;
        result.number = expr_to_number(&value);
        // The text may be null, and a std::string must not be assigned a null pointer; the result
        // then keeps its empty text. The copy has to be made before the value is cleared.
        if (const char* s = expr_to_string(&value)) result.text = s;
        expr_clear_value(&value);
        return result;
    }
};

TEST_F(StatsEvaluator, DashboardExpressionsOnThisMachine) {
    // Live counters have no fixed values, so each expression gets limits. Equal limits demand an
    // exact result: |3 - 5| * 42 = 84. The 100.0001 leaves room for rounding in the sum of the two
    // shares.
    struct Range {
        const char* expression;
        double min;
        double max;
    } ranges[] = {
        {"proc_stat::cpu('busy', 500) + proc_stat::cpu('idle', 500)", 0, 100.0001},
        {"proc_stat('cpu.user', 0)", 1, 1e18},
        {"proc_stat::disk('.*', 'rblk', 500)", 0, 1e18},
        {"meminfo('MemTotal') - meminfo('MemAvailable')", 0, 1e18},
        {"netdev('.', 'Rx_bytes', 1000) + netdev::fast('lo', 'tx_bytes', 1000)", 0, 1e18},
        {"loadavg(1)", 0, 1e6},
        {"uptime()", 0.001, 1e12},
        {"statfs('/', 'bavail') * statfs('/', 'bsize') / 1024 / 1024", 0.001, 1e18},
        {"diskstats('.', 'read_sectors', 1000)", 0, 1e18},
        {"ppp('Rx:0', 1000)", 0, 1e18},
        {"sample::diff(3, 5) * sample::answer()", 84, 84},
    };
    for (const auto& r : ranges) {
        Result result = eval(r.expression);
        // The number bit is tested, not equality, so a kind that carries further bits passes as
        // well.
        EXPECT_TRUE(result.kind & EXPR_NUMBER) << r.expression;
        EXPECT_GE(result.number, r.min) << r.expression;
        EXPECT_LE(result.number, r.max) << r.expression;
    }
    EXPECT_FALSE(eval("uname('nodename') . ' ' . uname('release')").text.empty());
    EXPECT_FALSE(eval("cpuinfo('processor')").text.empty());
    // A comparison gives a number, 1 when it holds.
    EXPECT_EQ(eval("uptime('%s') <= uptime()").number, 1);
    EXPECT_EQ(eval("sample::concat(1, 'a', 2.5)").text, "1a2.5");
    EXPECT_EQ(eval("sample::upcase(uname('sysname'))").text, "LINUX");
}

}  // namespace
