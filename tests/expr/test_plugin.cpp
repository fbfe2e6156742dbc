/*
 * Starts plugins against a configuration written to a temporary file and checks the function and
 * variable tables, the messages and the printed plugin list. A fixture test first fills the
 * configuration store with read_config, then starts either the cfg plugin alone or the whole set,
 * because variables are evaluated while the cfg plugin starts. The results are read back through
 * the expression tables and the captured output. Store, tables and verbosity level outlive a
 * single test, so the fixture clears or restores them around each one.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/cfg.h"
#include "core/globals.h"
#include "expr/builtins_fixture.h"
#include "plugins/plugin.h"
#include "plugins/plugins.h"
#include "support/test_support.h"

namespace {

// Being a macro, it reports a failure at the caller's line. Both arguments appear twice in the
// expansion, so pass expressions without side effects.
#define EXPECT_CONTAINS(text, part) \
    EXPECT_NE(std::string(text).find(part), std::string::npos) << "missing: " << (part) << "\nin: " << (text)

// Compared character for character with the printed list, so order, separators and line form
// count. A plugin that is added or moved needs the same change here.
constexpr const char* plugin_names =
    "cfg, math, string, test, time, apm, asterisk, button_exec, cpuinfo, diskstats, dvb, exec, event, "
    "fifo, file, hddtemp, huawei, i2c_sensors, iconv, imon, isdn, kvv, loadavg, meminfo, mqtt, netdev, pop3, "
    "ppp, proc_stat, sample, seti, statfs, uname, uptime, w1retap, wireless, xmms";

// A configuration file of the test's own, read into the store; debug messages are kept.
class PluginCfg : public test::BuiltinsTest {
protected:
    // The level is saved before it is raised, so that TearDown can put it back. Level 2 lets
    // through the debug lines that the tests look for in log.
    void SetUp() override {
        BuiltinsTest::SetUp();
        saved_verbose_ = verbose_level;
        verbose_level = 2;
        cfg_release();
    }
    // Undoes SetUp in reverse order, with the base class last.
    void TearDown() override {
        cfg_release();
        verbose_level = saved_verbose_;
        BuiltinsTest::TearDown();
    }

    // Call this before starting any plugin: the Variables section is evaluated at plugin start, so
    // text read later would not be seen by that start. The path is kept because error messages
    // quote it.
    void read_config(const std::string& text) {
        path_ = dir_.file("tablotron.conf");
        test::write_file(path_, text);
        testing::internal::CaptureStdout();
        ASSERT_EQ(cfg_read_file(path_.c_str()), 0);
        testing::internal::GetCapturedStdout();
    }

    // Starts the cfg plugin alone; what it reported goes to log.
    void start_cfg() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        plugin_init_cfg();
        // Standard output comes first and standard error is appended, so the order of messages
        // across the two streams is lost. Search log for parts and do not compare it as a whole.
        log = testing::internal::GetCapturedStdout();
        log += testing::internal::GetCapturedStderr();
    }

    std::string variable(const char* name) {
        const ExprVariable* slot = expr_find_variable(name);
        return slot ? show(*slot->value) : "<none>";
    }

    test::TempDir dir_;
    std::string path_;
    std::string log;

private:
    int saved_verbose_ = 0;
};

TEST(PluginRegistry, ListNamesAllPluginsInStartOrder) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(plugins_print_list(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("available plugins:\n  ") + plugin_names + "\n");
}

TEST_F(PluginCfg, InitStartsTheBuiltinsAfterTheVariablesAndExitEmptiesTheTables) {
    // Pi does not exist yet while Variables is evaluated; cfg runs first of all plugins.
    read_config("Variables {\n  early Pi*2\n}\n");
    // Captured only to keep the messages of the starting plugins out of the test output; the text
    // is thrown away.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugins_init(), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    // A name that is not defined counts as 0 in arithmetic, so early became 0*2 = 0 and keeps that
    // value after Pi appears.
    EXPECT_EQ(variable("early"), "0");
    for (const char* name : {"cfg", "sqrt", "decode", "strlen", "substr", "test::bar", "test::onoff", "time",
                             "strftime", "strftime_tz"})
        EXPECT_NE(expr_find_function(name), nullptr) << name;
    // The same expression as in early, evaluated after start-up: Pi is now defined, and the result
    // is printed with six significant digits.
    EXPECT_EQ(eval("Pi*2"), "6.28319");

    // Called here rather than left to the fixture, so that the emptied tables can be examined. The
    // variable from the configuration must vanish along with the built-in ones.
    plugins_exit();
    EXPECT_EQ(expr_find_function("sqrt"), nullptr);
    EXPECT_EQ(expr_find_function("cfg"), nullptr);
    EXPECT_EQ(expr_find_variable("Pi"), nullptr);
    EXPECT_EQ(expr_find_variable("early"), nullptr);
}

TEST_F(PluginCfg, VariablesAreDefinedInTableOrder) {
    // Table order is alphabetical: tack comes before tick exists, b after a.
    read_config(
        "Variables {\n"
        "  tick 500\n"
        "  tack tick*2\n"
        "  a 500\n"
        "  b a*2\n"
        "  x 'abc'\n"
        "  nothing\n"
        "}\n");
    start_cfg();
    EXPECT_EQ(variable("tick"), "500");
    // tack is evaluated while tick is still unknown, giving 0*2 = 0, although tick stands first in
    // the file. b finds a already set and gets 500*2 = 1000.
    EXPECT_EQ(variable("tack"), "0");
    EXPECT_EQ(variable("a"), "500");
    EXPECT_EQ(variable("b"), "1000");
    EXPECT_EQ(variable("x"), "'abc'");
    // An empty value is skipped without a word.
    EXPECT_EQ(variable("nothing"), "<none>");
    // The line shows the value twice, as text and then as a number in parentheses; text that is
    // not numeric, such as abc, reads as 0.
    EXPECT_CONTAINS(log, "plugin_cfg: Variable b = '1000' (1000)\n");
    EXPECT_CONTAINS(log, "plugin_cfg: Variable x = 'abc' (0)\n");
    EXPECT_EQ(log.find("nothing"), std::string::npos);
}

TEST_F(PluginCfg, FaultyVariablesAreReported) {
    read_config(
        "Variables {\n"
        "  call sqrt(4)\n"
        "  garbage x.5\n"
        "  inner {\n"
        "    k 1\n"
        "  }\n"
        "  fine 1\n"
        "}\n");
    start_cfg();
    // An unknown function yields the empty string: the variable exists but is empty.
    EXPECT_EQ(variable("call"), "''");
    // sqrt is unknown because only the cfg plugin was started, not the one that registers the
    // mathematical functions.
    EXPECT_CONTAINS(log, "Evaluator: unknown function 'sqrt' in <sqrt(4)>");
    EXPECT_CONTAINS(log, "plugin_cfg: Variable call = '' (0)\n");
    // Unlike an unknown function, an expression that fails to evaluate leaves no variable behind.
    EXPECT_EQ(variable("garbage"), "<none>");
    EXPECT_CONTAINS(log, "error evaluating variable 'garbage' from " + path_ + "\n");
    // A nested section reaches the plugin as a dotted key, and such keys are refused with a
    // message.
    EXPECT_EQ(variable("inner.k"), "<none>");
    EXPECT_CONTAINS(log, "ignoring variable 'inner.k' from " + path_ + ": structures not allowed\n");
    // fine follows call in table order, so the unknown function did not stop the variables after
    // it.
    EXPECT_EQ(variable("fine"), "1");
}

TEST_F(PluginCfg, PasswordVariablesAreMaskedInTheDebugLine) {
    // The store's dump masks these keys; the variable's own debug line must not give them away.
    read_config(
        "Variables {\n"
        "  pop3Pass 'hunter2'\n"
        "  pin 4711\n"
        "}\n");
    start_cfg();
    // Masking concerns the message only; expressions still get the real value.
    EXPECT_EQ(variable("pop3Pass"), "'hunter2'");
    EXPECT_CONTAINS(log, "plugin_cfg: Variable pop3Pass = '********' (********)\n");
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    // The key decides about masking, not the value: pin is printed in full.
    EXPECT_CONTAINS(log, "plugin_cfg: Variable pin = '4711' (4711)\n");
}

TEST_F(PluginCfg, CfgFunctionReadsAnyKeyAsAString) {
    read_config(
        "Display dpf {\n"
        "  Driver 'DPF'\n"
        "  Size 20*2\n"
        "  Empty\n"
        "}\n"
        "Variables {\n"
        "  tick 500\n"
        "}\n"
        "Top 'level'\n");
    start_cfg();
    // The section and key may be two arguments or one name joined by a dot, in either letter case.
    // Values are evaluated first and then returned as strings, so 20*2 gives '40' with quotes. A
    // missing key, an empty value and a call without arguments all give the empty string.
    expect_all({
        {"cfg('Display:dpf', 'Driver')", "'DPF'"},
        {"cfg('Display:dpf.Driver')", "'DPF'"},
        {"cfg('display:DPF', 'driver')", "'DPF'"},
        {"cfg('Display:dpf', 'Size')", "'40'"},
        {"cfg('Display:dpf', 'Empty')", "''"},
        {"cfg('Variables', 'tick')", "'500'"},
        {"cfg('Top')", "'level'"},
        {"cfg('Display:dpf', 'Missing')", "''"},
        {"cfg()", "''"},
    });
}

}  // namespace
