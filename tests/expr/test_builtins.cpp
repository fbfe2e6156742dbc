/*
 * Runs expression texts through the math, string, test and time plugins and compares the result as
 * the fixture shows it, quoted for a string and bare for a number. Functions and variables live in
 * process-wide tables: SetUp fills them before a test and the inherited TearDown empties them, Pi
 * and e included. Tests that depend on the local zone hold a ZoneSetting, which changes the
 * environment until its scope ends. After expect_all, messages holds the stderr of the last case
 * alone, because eval overwrites it.
 */
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "expr/builtins_fixture.h"
#include "plugins/plugins.h"

namespace {

class Builtins : public test::BuiltinsTest {
protected:
    void SetUp() override {
        BuiltinsTest::SetUp();
        plugin_init_math();
        plugin_init_string();
        plugin_init_test();
        plugin_init_time();
    }
};

// Sets TZ for one test and puts the old setting back.
class ZoneSetting {
public:
    explicit ZoneSetting(const char* zone) {
        // The text is copied because the setenv call in set may invalidate the pointer getenv
        // returned.
        if (const char* current = std::getenv("TZ")) saved_ = current;
        set(zone);
    }
    // An empty optional means TZ was not set before, so it is removed again rather than set to an
    // empty text.
    ~ZoneSetting() { set(saved_ ? saved_->c_str() : nullptr); }
    static void set(const char* zone) {
        if (zone)
            setenv("TZ", zone, 1);
        else
            unsetenv("TZ");
        // The C library keeps its own copy of the zone; tzset makes it read the changed TZ.
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(Builtins, MathConstantsAreTheClosestDoubles) {
    EXPECT_EQ(expr_find_variable("Pi")->value->number, 3.141592653589793);
    EXPECT_EQ(expr_find_variable("e")->value->number, 2.718281828459045);
    // Ordinary variables: an assignment replaces them.
    expr_set_variable_number("Pi", 3);
    EXPECT_EQ(eval("Pi"), "3");
}

TEST_F(Builtins, MathFunctions) {
    // A string argument counts by its leading number: '7.9x' is 7.9 and 'a' is 0. The six digits
    // of %g also absorb any rounding in tan(Pi/4).
    expect_all({
        {"sqrt(16)", "4"},
        {"exp(0)", "1"},
        {"ln(e)", "1"},
        {"log(1000)", "3"},
        {"sin(0)", "0"},
        {"cos(0)", "1"},
        {"tan(Pi/4)", "1"},
        {"floor(-2.5)", "-3"},
        {"ceil(-2.5)", "-2"},
        {"floor('7.9x')", "7"},
        {"min(1, 2)", "1"},
        {"max(1, 2)", "2"},
        {"min('a', 5)", "0"},
        {"max(-1, '-3')", "-1"},
        {"ln(0)", "-inf"},
    });
    // NaN is checked on the raw value because printf may show it with or without a sign.
    ExprNode* compiled = nullptr;
    ASSERT_EQ(expr_compile("sqrt(-1)", &compiled), 0);
    const ExprTree tree(compiled);
    ExprValue value;
    expr_evaluate(tree.get(), &value);
    EXPECT_TRUE(std::isnan(value.number));
    expr_clear_value(&value);
}

TEST_F(Builtins, DecodePicksAValueAndKeepsItsKind) {
    // The index is cut toward zero before the choice: 1.9 picks 'b' and -0.5 picks 'a'. Outside
    // the list the result is the empty string.
    expect_all({
        {"decode(0, 'a', 'b', 'c')", "'a'"},
        {"decode(2, 'a', 'b', 'c')", "'c'"},
        {"decode(1.9, 'a', 'b')", "'b'"},
        {"decode(-0.5, 'a', 'b')", "'a'"},
        {"decode(3, 'a', 'b', 'c')", "''"},
        {"decode(-1, 'a')", "''"},
        {"decode(10^300, 'a')", "''"},
        {"decode(0, 5)", "5"},
        {"decode(0, '5')", "'5'"},
    });
    EXPECT_EQ(messages, "");
    EXPECT_EQ(eval("decode(1)"), "''");
    EXPECT_EQ(messages, "decode(): wrong number of parameters\n");
}

TEST_F(Builtins, StringFunctions) {
    expect_all({
        {"strlen('hello')", "5"},
        {"strlen(12345.678)", "7"},
        {"strlen('')", "0"},
        {"strupper('abc xyz 1')", "'ABC XYZ 1'"},
        {"strupper('a\303\251')", "'A\303\251'"},
        {"strstr('hello', 'l')", "2"},
        {"strstr('hello', 'x')", "-1"},
        {"strstr('hello', '')", "0"},
        {"strstr('', 'a')", "-1"},
        {"strstr(31415, 14)", "1"},
    });
}

TEST_F(Builtins, Substr) {
    // A negative start counts as 0 without shortening the length, so -2, 2 still gives two
    // characters.
    expect_all({
        {"substr('hello', 1, 3)", "'ell'"},
        {"substr('hello', 3)", "'lo'"},
        {"substr('hello', 9)", "''"},
        {"substr('hello', 5)", "''"},
        {"substr('hello', -2, 2)", "'he'"},
        {"substr('hello', 1.9, 2.9)", "'el'"},
        {"substr('hello', 2, -1)", "''"},
        {"substr('hello', 2, 100)", "'llo'"},
        {"substr('hello', 10^300)", "''"},
        {"substr(12345, 1, 2)", "'23'"},
    });
    EXPECT_EQ(messages, "");
    for (const char* wrong : {"substr('hello')", "substr('hello', 1, 2, 3)"}) {
        EXPECT_EQ(eval(wrong), "''");
        EXPECT_EQ(messages, "substr(): wrong number of parameters\n") << wrong;
    }
}

// The test tables are process-wide and never reset, so every test uses slots of its own.
TEST_F(Builtins, BarBouncesBetweenZeroAndMax) {
    std::string sequence;
    // The arguments are slot, maximum, start and step. At the turn the end value appears twice:
    // the eleventh call would pass 100, so it stays there and only reverses the direction.
    for (int i = 0; i < 14; ++i) sequence += eval("test::bar(0, 100, 0, 10)") + " ";
    EXPECT_EQ(sequence, "10 20 30 40 50 60 70 80 90 100 100 90 80 70 ");
    // The step was fixed at the first use; another delta does not change it.
    EXPECT_EQ(eval("test::bar(0, 100, 0, 30)"), "60");

    std::string down;
    for (int i = 0; i < 4; ++i) down += eval("test::bar(1, 100, 20, -10)") + " ";
    EXPECT_EQ(down, "10 0 0 10 ");
}

TEST_F(Builtins, BarWithATinyDeltaDoesNotMove) {
    // On an unused slot a step this small gives -1 instead of the start value, and the repeat
    // shows that the slot still counts as unused.
    EXPECT_EQ(eval("test::bar(4, 100, 50, 0.1)"), "-1");
    EXPECT_EQ(eval("test::bar(4, 100, 50, 0.1)"), "-1");
    // A used slot: the small delta leaves the position where it is.
    EXPECT_EQ(eval("test::bar(5, 100, 50, 5)"), "55");
    EXPECT_EQ(eval("test::bar(5, 100, 50, 0)"), "55");
}

TEST_F(Builtins, OnOffAlternatesPerSlot) {
    // 12 and 2 share slot 2; 2.95 is slot 3, 2.85 slot 2.
    EXPECT_EQ(eval("test::onoff(12)"), "-1");
    EXPECT_EQ(eval("test::onoff(2)"), "1");
    EXPECT_EQ(eval("test::onoff(2.85)"), "-1");
    EXPECT_EQ(eval("test::onoff(2.95)"), "-1");
    EXPECT_EQ(eval("test::onoff(3)"), "1");
    // Negative numbers wrap into the table: -1 is slot 9.
    EXPECT_EQ(eval("test::onoff(-1)"), "-1");
    EXPECT_EQ(eval("test::onoff(9)"), "1");
    EXPECT_EQ(eval("test::onoff(10^300)"), "-1");
}

TEST_F(Builtins, TimeIsTheSystemClock) {
    // Two clock readings bracket the value. The number is read directly because %g would show only
    // six of its digits.
    const double before = static_cast<double>(std::time(nullptr));
    ExprNode* compiled = nullptr;
    ASSERT_EQ(expr_compile("time()", &compiled), 0);
    const ExprTree tree(compiled);
    ExprValue value;
    expr_evaluate(tree.get(), &value);
    EXPECT_EQ(value.kind, EXPR_NUMBER);
    EXPECT_GE(value.number, before);
    EXPECT_LE(value.number, static_cast<double>(std::time(nullptr)));
    EXPECT_EQ(value.number, std::floor(value.number));
    expr_clear_value(&value);
}

TEST_F(Builtins, StrftimeUsesTheLocalZone) {
    // POSIX zone texts count hours west of UTC, so EST5 puts time 0 at 19:00 of the day before.
    const ZoneSetting zone("EST5");
    expect_all({
        {"strftime('%H:%M', 0)", "'19:00'"},
        {"strftime('%Y-%m-%d', 86399.9)", "'1970-01-01'"},
        {"strftime('', 0)", "''"},
        {"strftime('%Y', 10^300)", "''"},
    });
}

TEST_F(Builtins, StrftimeTextThatDoesNotFitIsEmpty) {
    const ZoneSetting zone("UTC0");
    // 255 characters is the longest result; one more yields the empty string, not a cut text.
    const std::string fits = "strftime('" + std::string(255, 'x') + "', 0)";
    EXPECT_EQ(eval(fits.c_str()), "'" + std::string(255, 'x') + "'");
    const std::string too_long = "strftime('" + std::string(256, 'x') + "', 0)";
    EXPECT_EQ(eval(too_long.c_str()), "''");
}

TEST_F(Builtins, StrftimeTzLeavesTheOwnZoneAlone) {
    {
        const ZoneSetting zone("EST5");
        EXPECT_EQ(eval("strftime_tz('%H:%M', 0, 'UTC0')"), "'00:00'");
        EXPECT_EQ(eval("strftime_tz('%H:%M', 0, 'JST-9')"), "'09:00'");
        EXPECT_STREQ(std::getenv("TZ"), "EST5");
        // The variable alone is not enough: the library's zone state must be back too, or this
        // would show another hour.
        EXPECT_EQ(eval("strftime('%H', 0)"), "'19'");
    }
    {
        const ZoneSetting zone(nullptr);
        EXPECT_EQ(eval("strftime_tz('%H', 3600, 'UTC0')"), "'01'");
        EXPECT_EQ(std::getenv("TZ"), nullptr);
    }
}

}  // namespace
