/*
 * Drives the interactive expression prompt of the tablotron binary and compares what it prints
 * with exact transcripts. Each test writes a configuration, then feeds a whole session as standard
 * input to one process, so variables set on one line are still there on the next and the order of
 * lines matters. Standard output must match to the byte, while messages are searched for in
 * standard error afterwards. Most tests go through expect_session, which leaves the messages in
 * err; two call run directly because they need their own input or result.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blackbox/blackbox_fixture.h"

namespace {

using test::image_display;

// Holds bare pointers, so a string built at run time must outlive the expect_session call that
// uses it. The output carries its own line feed; an empty one means that the next prompt follows
// at once, as after an error or a blank line.
struct Line {
    const char* input;
    const char* output;  // what is printed before the next prompt
};

class Interactive : public test::BlackBox {
protected:
    // Feeds the lines to the interactive mode and expects each one's output in turn.
    void expect_session(const std::vector<std::string>& args, std::initializer_list<Line> lines) {
        std::string input, expected = "\neval> ";
        for (const Line& line : lines) {
            input += std::string(line.input) + "\n";
            expected += std::string(line.output) + "eval> ";
        }
        // At end of input the last prompt stays unanswered and a line feed closes it.
        expected += "\n";
        const auto r = run(args, input);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, expected);
        // Replaced by every session, so messages must be checked before the next expect_session
        // call.
        err = r.err;
    }

    std::string err;
};

// Some results fix choices that are easy to break: 2^3^2 groups from the left, (2^3)^2 = 64 and
// not 2^9 = 512, a text that is no number counts as 0, and a doubled quote is no escape, so
// 'it''s' prints no value.
TEST_F(Interactive, ExpressionLanguage) {
    config(image_display());
    expect_session({"-ii", "-f", config_path_},
                   {
                       {"", ""},
                       {"1+2*3", "7\n"},
                       {"2^3^2", "64\n"},
                       {"-7 % 3", "-1\n"},
                       {"'5' + 3", "8\n"},
                       {"'x' + 1", "1\n"},
                       {"1 . 2", "'12'\n"},
                       {"'it''s'", ""},
                       {"'a\\tb'", "'a\tb'\n"},
                       {"3 > 2 ? 'yes' : 'no'", "'yes'\n"},
                       {"'abc' lt 'abd'", "1\n"},
                       {"x = 4; x * x", "16\n"},
                       {"x", "4\n"},
                       {"1/0", "0\n"},
                       {"1 2", ""},
                       {"unknown(1)", ""},
                   });
    // Division by zero only warns and still yields 0; the other two messages belong to lines that
    // print nothing.
    EXPECT_CONTAINS(err, "Evaluator: warning: division by zero\n");
    EXPECT_CONTAINS(err, "Evaluator: syntax error in <1 2>: garbage <2>\n");
    EXPECT_CONTAINS(err, "Evaluator: unknown function 'unknown' in <unknown(1)>\n");
}

// Every kind of compile error prints its message and no value, whether or not the compiler
// left a tree behind; a warning while evaluating still prints the value.
TEST_F(Interactive, CompileErrorsPrintNoValue) {
    config(image_display());
    expect_session({"-ii", "-f", config_path_},
                   {
                       {"1 2", ""},
                       {"'open", ""},
                       {"(1 + 2", ""},
                       {"max(1, 2", ""},
                       {"max(, 2)", ""},
                       {"1 ? 2", ""},
                       {"'\\q'", ""},
                       {"nosuch()", ""},
                       {"sqrt(1, 2)", ""},
                       {"1 / 0", "0\n"},
                       {"1 + 1", "2\n"},
                   });
    // "got ''" is the end of the text, where 1 ? 2 lacks its second branch.
    for (const char* message : {"garbage <2>", "unterminated string in <'open>", "unbalanced parentheses in <(1 + 2>",
                                "missing closing brace in <max(1, 2>", "empty argument in <max(, 2)>",
                                "expecting ':' got ''", "unknown escape sequence '\\q'",
                                "unknown function 'nosuch'", "wrong number of arguments in <sqrt(1, 2)>",
                                "warning: division by zero"})
        EXPECT_CONTAINS(err, message);
}

// Numbers turn into text with six significant digits, so strlen(12345.678) measures "12345.7" and
// gives 7. Positions and decode's choices count from 0: decode(2, ...) picks the third value. A
// substr start below 0 is moved to 0 and the length is kept, hence 'he'.
TEST_F(Interactive, BuiltinFunctions) {
    config(image_display());
    expect_session({"-ii", "-f", config_path_},
                   {
                       {"sqrt(16) + floor(2.7) + ceil(0.2)", "7\n"},
                       {"Pi", "3.14159\n"},
                       {"min(1, 2) . max(1, 2)", "'12'\n"},
                       {"decode(2, 'a', 'b', 'c')", "'c'\n"},
                       {"decode(0, 5)", "5\n"},
                       {"decode(1)", "''\n"},
                       {"strlen(12345.678)", "7\n"},
                       {"strupper('abc')", "'ABC'\n"},
                       {"strstr('hello', 'l')", "2\n"},
                       {"substr('hello', 1, 3)", "'ell'\n"},
                       {"substr('hello', -2, 2)", "'he'\n"},
                       {"test::onoff(12)", "-1\n"},
                       {"test::onoff(2)", "1\n"},
                       {"test::bar(0, 15, 0, 10)", "10\n"},
                       {"test::bar(0, 15, 0, 10)", "10\n"},
                       {"strftime_tz('%Y-%m-%d %H:%M', 86400, 'UTC0')", "'1970-01-02 00:00'\n"},
                       {"time() > 1700000000", "1\n"},
                   });
    EXPECT_CONTAINS(err, "decode(): wrong number of parameters\n");
}

// The TZ of the process is what strftime uses; the harness passes its environment on.
class InteractiveWestOfUtc : public Interactive {
protected:
    // Must be set before the daemon is started, which inherits it. In POSIX notation EST5 lies
    // five hours behind UTC, so time 0 is 19:00 of the day before.
    void SetUp() override { setenv("TZ", "EST5", 1); }
    void TearDown() override { unsetenv("TZ"); }
};

// The first call is repeated after strftime_tz to show that the other zone does not stick in the
// process.
TEST_F(InteractiveWestOfUtc, StrftimeIsLocalAndStrftimeTzLeavesItSo) {
    config(image_display());
    expect_session({"-ii", "-f", config_path_},
                   {
                       {"strftime('%H:%M', 0)", "'19:00'\n"},
                       {"strftime_tz('%H:%M', 0, 'UTC0')", "'00:00'\n"},
                       {"strftime('%H:%M', 0)", "'19:00'\n"},
                   });
}

TEST_F(Interactive, VariablesSectionAndCfgFunction) {
    config(image_display() +
           "Variables {\n"
           "  tick 500\n"
           "  tack tick*2\n"
           "  a 500\n"
           "  b a*2\n"
           "  word 'abc'\n"
           "  early Pi\n"
           "  inner {\n"
           "    k 1\n"
           "  }\n"
           "}\n");
    // Variables do not get their values in the order written: tack stands below tick, yet finds it
    // empty and becomes 0, as order by name would have it, while b comes after a and gets 1000. Pi
    // has no value yet at that point either, so early is empty. cfg returns text, hence '500' in
    // quotes where the variable prints 500.
    expect_session({"-ii", "-f", config_path_},
                   {
                       {"tick", "500\n"},
                       {"tack", "0\n"},
                       {"b", "1000\n"},
                       {"word", "'abc'\n"},
                       {"early", "''\n"},
                       {"cfg('Variables', 'tick')", "'500'\n"},
                       {"cfg('Display:sim', 'Driver')", "'Image'\n"},
                       {"cfg('Display:sim.Size')", "'40x16'\n"},
                       {"cfg('No', 'such')", "''\n"},
                   });
    EXPECT_CONTAINS(err, "ignoring variable 'inner.k' from " + config_path_ + ": structures not allowed\n");
}

TEST_F(Interactive, DisplayFunctionsExistOnlyAfterTheDriverStarts) {
    config(image_display());
    // -ii: before the driver, so the display functions are unknown.
    expect_session({"-ii", "-f", config_path_}, {{"LCD::width()", ""}});
    EXPECT_CONTAINS(err, "Evaluator: unknown function 'LCD::width' in <LCD::width()>\n");

    // -i: after the driver; it implies the foreground, so no PID file is taken.
    const std::string pid = dir_.file("tablotron.pid");
    // The Image driver needs an output file, so -o is given here, unlike with -ii.
    expect_session({"-i", "-f", config_path_, "-p", pid, "-o", dir_.file("out.png")},
                   {{"LCD::width()", "40\n"}, {"LCD::height()", "16\n"}});
    EXPECT_FALSE(std::filesystem::exists(pid));
}

// Calls run directly because expect_session ends every line with a line feed. The -c value wins
// over the file's Quiet 0, and Extra is evaluated as an expression: 6*7 gives '42'.
TEST_F(Interactive, OverridesAndTheLastLineWithoutLineFeed) {
    config(image_display() + "Quiet 0\n");
    const auto r = run({"-ii", "-c", "Quiet=1", "-c", "Extra=6*7", "-f", config_path_},
                       "cfg('Quiet')\ncfg('Extra')");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "\neval> '1'\neval> '42'\neval> \n");
}

TEST_F(Interactive, RecursionIsBoundedWithAMessageAndAnEmptyResult) {
    // Keys that look themselves up, and expressions nested thousands deep (from -c, whose
    // values have no line buffer to cut them).
    config(image_display() + "Self cfg('Self')\nPing cfg('Pong')\nPong cfg('Ping')\n");
    std::string chain = "1";
    // A chain of additions has no parentheses but still counts as nesting, so it must meet the
    // same limit.
    for (int i = 0; i < 20000; ++i) chain += "+1";
    const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
    std::string calls = "1";
    for (int i = 0; i < 3000; ++i) calls = "strlen(" + calls + ")";
    expect_session({"-ii", "-f", config_path_, "-c", "Chain=" + chain, "-c", "Deep=" + deep, "-c", "Calls=" + calls},
                   {
                       {"cfg('Self')", "''\n"},
                       {"cfg('Ping')", "''\n"},
                       {"cfg('Chain')", "''\n"},
                       {"cfg('Deep')", "''\n"},
                       {"cfg('Calls')", "''\n"},
                       {"1+2", "3\n"},
                   });
    // Ping and Pong take turns, so the eleventh lookup, the first beyond ten, is again one of
    // Ping.
    EXPECT_CONTAINS(err, "cfg: lookup of 'Self' nested more than 10 deep (does a key refer to itself?)\n");
    EXPECT_CONTAINS(err, "cfg: lookup of 'Ping' nested more than 10 deep (does a key refer to itself?)\n");
    EXPECT_CONTAINS(err, "Evaluator: expression nested too deep in <1+1+1");
    EXPECT_CONTAINS(err, "Evaluator: expression nested too deep in <((((");
    EXPECT_CONTAINS(err, "Evaluator: expression nested too deep in <strlen(strlen(");
    // Reported once per expression, not once per level.
    EXPECT_EQ(err.find("unbalanced parentheses"), std::string::npos) << err;
}

TEST_F(Interactive, ReadlineOfEndlessOrWriterlessFilesReturnsAtOnce) {
    config(image_display());
    const std::string fifo = dir_.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A named string, since the session's lines keep only a pointer to its text. Opening a FIFO
    // for reading normally blocks until a writer comes, which would hang the prompt here.
    const std::string read_fifo = "file::readline('" + fifo + "', 1)";
    expect_session({"-ii", "-f", config_path_},
                   {
                       {"file::readline('/dev/zero', 1)", "''\n"},
                       {read_fifo.c_str(), "''\n"},
                   });
    // /dev/zero never delivers a line feed or an end, so only the limit on reads ends the search.
    EXPECT_CONTAINS(err, "readline stopped reading '/dev/zero': no line 1 within its first 32768 reads\n");
    EXPECT_CONTAINS(err, "readline requested line 1 but file only had 0 lines\n");
}

// Only messages are masked: cfg still prints the values on standard output. The unterminated
// mypassword is reported without being looked up, because the Variables section is evaluated
// anyway.
TEST_F(Interactive, ErrorsAboutPasswordKeysMaskTheirValues) {
    config(image_display() + "Variables {\n  mypassword 'sesame\n}\nWidget W {\n  Passphrase 'open\\q'\n}\n");
    expect_session({"-ii", "-f", config_path_, "-c", "SmtpPass=4711 +"},
                   {
                       {"cfg('SmtpPass')", "'4711'\n"},
                       {"cfg('Widget:W.Passphrase')", "'open\\q'\n"},
                   });
    EXPECT_CONTAINS(err, "Evaluator: unterminated string in <********>\n");
    EXPECT_CONTAINS(err, "Evaluator: syntax error in <********>: <********>\n");
    // Even the character after the backslash is hidden, as it is part of the value.
    EXPECT_CONTAINS(err, "Evaluator: unknown escape sequence '\\*' in <********>\n");
    for (const char* secret : {"sesame", "4711", "open"}) EXPECT_EQ(err.find(secret), std::string::npos) << err;
}

TEST_F(Interactive, DoublingAStringStopsAtItsBound) {
    config(image_display());
    std::string doubling = "a = 'xxxxxxxx'";
    // Starting from 8 bytes, 17 doublings reach 8 * 2^17 = 1048576, the bound. The 18th would make
    // 2097152 and is cut back, as are the later ones; unbounded, 40 doublings would ask for 2^43
    // bytes.
    for (int i = 0; i < 40; ++i) doubling += "; a = a . a";
    doubling += "; strlen(a)";
    const auto r = run({"-ii", "-f", config_path_, "-c", "Doubling=" + doubling}, "cfg('Doubling')\n");
    EXPECT_EQ(r.exit_code, 0);
    // 1048576 in six significant digits, quoted because cfg returns text.
    EXPECT_EQ(r.out, "\neval> '1.04858e+06'\neval> \n");
    EXPECT_CONTAINS(r.err, "Evaluator: concatenation of 2097152 bytes cut to 1048576\n");
}

}  // namespace
