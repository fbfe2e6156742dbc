/*
 * Follows a property from loading through evaluation to release, checking its value, its change
 * result and its messages. The fixture loads a configured key or a default expression into one
 * record, and prop_evaluate then computes the value and tells whether it changed. Small registered
 * functions return what the tests put into namespace variables, so a result can be altered between
 * two evaluations. A test that loads again releases the record first, which makes the next
 * evaluation count as a first one.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/cfg.h"
#include "core/globals.h"
#include "expr/property.h"

namespace {

// What clock() will return. Neither this nor text_now is reset between tests, so set them before
// evaluating an expression that uses them.
double clock_now = 0;
void fn_clock(ExprValue* result) { expr_set_number(result, clock_now); }
std::string text_now;
void fn_text(ExprValue* result) { expr_set_string(result, text_now.c_str()); }
void fn_nothing(ExprValue*) {}

class PropertyTest : public testing::Test {
protected:
    // Foreground mode keeps messages on the terminal streams, where load can capture them. The
    // functions must be registered before a property that calls them is loaded and evaluated.
    void SetUp() override {
        foreground_mode = 1;
        expr_register_function("clock", 0, fn_clock);
        expr_register_function("text", 0, fn_text);
        expr_register_function("nothing", 0, fn_nothing);
    }
    // The property goes first, because its expression may point straight into the configuration
    // store that cfg_release empties. The level is reset for tests that raised it.
    void TearDown() override {
        prop_release(&property);
        verbose_level = 0;
        cfg_release();
        expr_free_functions();
        expr_free_variables();
    }
    // Load with stdout (debug messages) and stderr (errors) captured.
    void load(const char* key, const char* defval) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The section is empty, so keys are looked up at the top level; a notice then shows the
        // name with a leading dot, as in '.Missing'.
        prop_load("", key, defval, &property);
        errors = testing::internal::GetCapturedStderr();
        notices = testing::internal::GetCapturedStdout();
    }
    // One record serves each load of a test. Release it before loading again.
    Property property;
    std::string errors;
    std::string notices;
};

TEST_F(PropertyTest, ConfiguredKeyIsValidAndCompiledOnce) {
    ASSERT_EQ(cfg_override("Expression=1 + 2"), 0);
    load("Expression", "99");
    EXPECT_EQ(prop_valid(&property), 1);
    EXPECT_EQ(property.name, "Expression");
    EXPECT_STREQ(property.expression, "1 + 2");
    EXPECT_EQ(property.expression, cfg_lookup_raw("", "Expression", nullptr));  // not a copy
    EXPECT_NE(property.tree, nullptr);
    EXPECT_EQ(notices, "");
    // Nothing is evaluated at load time.
    EXPECT_EQ(property.value.kind, EXPR_EMPTY);
    // Reading does not trigger evaluation: until prop_evaluate runs, the number is 0 and the
    // string is null.
    EXPECT_EQ(prop_number(&property), 0);
    EXPECT_EQ(prop_string(&property), nullptr);
    // The result 1 means changed, here from empty to 3; the second call computes 3 again and
    // returns 0.
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(prop_number(&property), 3);
    EXPECT_EQ(prop_evaluate(&property), 0);
}

TEST_F(PropertyTest, MissingKeyUsesTheDefaultWithADebugNotice) {
    verbose_level = 2;
    load("Missing", "0");
    // Not valid means only that the key was not configured; the default is still compiled and
    // evaluated.
    EXPECT_EQ(prop_valid(&property), 0);
    EXPECT_EQ(notices, "property: Notice: using default value <0> for property '.Missing'\n");
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(property.value.kind, EXPR_NUMBER);
    EXPECT_EQ(prop_number(&property), 0);
    prop_release(&property);

    // An empty default gives no notice and no tree, yet evaluates to an empty string. That differs
    // from the empty state of a fresh record, so the first evaluation counts as a change.
    load("Missing", "");
    EXPECT_EQ(notices, "");
    EXPECT_EQ(property.tree, nullptr);
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_STREQ(prop_string(&property), "");
    EXPECT_EQ(prop_evaluate(&property), 0);
    prop_release(&property);

    // Without any default the expression stays null, and evaluation still works and reads as 0.
    load("Missing", nullptr);
    EXPECT_EQ(notices, "");
    EXPECT_EQ(property.expression, nullptr);
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(prop_number(&property), 0);
}

TEST_F(PropertyTest, CompileErrorIsReportedOnceAtLoad) {
    // 1 is already a complete expression, so the 2 after it is what the message calls garbage.
    ASSERT_EQ(cfg_override("Broken=1 2"), 0);
    load("Broken", nullptr);
    // With the key it came from: the text alone may be found in many places.
    EXPECT_EQ(errors, "Evaluator: syntax error in <1 2>: garbage <2>\n  in key 'Broken'\n");
    EXPECT_EQ(property.tree, nullptr);
    testing::internal::CaptureStderr();
    // With no tree left after the failed compilation, evaluation yields an empty string: a change
    // the first time, none the second, and no repeated message.
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(prop_evaluate(&property), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(prop_string(&property), "");
}

TEST_F(PropertyTest, ChangeTestFollowsKindCapacityAndValue) {
    // The key is not configured, so the default serves as the expression under test.
    load("Missing", "clock()");
    clock_now = 100;
    EXPECT_EQ(prop_evaluate(&property), 1);  // was empty
    EXPECT_EQ(prop_evaluate(&property), 0);  // same second
    EXPECT_STREQ(prop_string(&property), "100");
    EXPECT_EQ(prop_evaluate(&property), 0);  // read as a string in between: still unchanged
    clock_now = 101;
    EXPECT_EQ(prop_evaluate(&property), 1);
    prop_release(&property);

    load("Missing", "text()");
    text_now = "abc";
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(prop_evaluate(&property), 0);
    text_now = "abd";
    EXPECT_EQ(prop_evaluate(&property), 1);
    text_now = std::string(20, 'x');  // grows the buffer to 32
    EXPECT_EQ(prop_evaluate(&property), 1);
    // Twenty characters and the terminator need 21 bytes, which takes the buffer from 16 to the
    // next size, 32.
    EXPECT_EQ(property.value.capacity, 32);
    text_now = "abd";  // back, but a fresh 16-byte buffer: counts as changed
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(property.value.capacity, 16);  // the result's own size, not the larger one it had
    EXPECT_EQ(prop_evaluate(&property), 0);
    EXPECT_STREQ(prop_string(&property), "abd");
    prop_release(&property);

    // Number to string with the same text is a change of kind.
    expr_set_variable_number("mixed", 5);
    // The property reads a variable here, so its kind can be switched between evaluations without
    // loading again. Number 5 and string "5" print alike, but each switch must return 1.
    load("Missing", "mixed");
    EXPECT_EQ(prop_evaluate(&property), 1);
    expr_set_variable_string("mixed", "5");
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(prop_evaluate(&property), 0);
    expr_set_variable_number("mixed", 5);
    EXPECT_EQ(prop_evaluate(&property), 1);
    prop_release(&property);

    // An empty result (a function that stored nothing) stays unchanged only after the first time.
    load("Missing", "nothing()");
    // The first evaluation returns 1 although the value is empty before and after it, so a change
    // cannot be told from the kind alone.
    EXPECT_EQ(prop_evaluate(&property), 1);
    EXPECT_EQ(property.value.kind, EXPR_EMPTY);
    // An empty value gives a null string, unlike an expression without a tree, which gives "".
    EXPECT_EQ(prop_string(&property), nullptr);
}

TEST_F(PropertyTest, ReleaseLeavesTheRecordEmpty) {
    ASSERT_EQ(cfg_override("Key='text'"), 0);
    load("Key", nullptr);
    // Evaluated first, so that the release has a string value to clear as well as the tree and the
    // name.
    prop_evaluate(&property);
    prop_release(&property);
    EXPECT_EQ(property.valid, 0);
    EXPECT_EQ(property.name, "");
    EXPECT_EQ(property.expression, nullptr);
    EXPECT_EQ(property.tree, nullptr);
    EXPECT_EQ(property.value.kind, EXPR_EMPTY);
    EXPECT_EQ(property.value.string, nullptr);
    prop_release(&property);  // twice is harmless
}

TEST_F(PropertyTest, NullPropertyIsReported) {
    testing::internal::CaptureStderr();
    // Both readers accept null, return their neutral value and report it once per call, hence the
    // two identical lines.
    EXPECT_EQ(prop_number(nullptr), 0);
    EXPECT_EQ(prop_string(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Property: internal error: NULL property\nProperty: internal error: NULL property\n");
}

}  // namespace
