/*
 * Exercises the evaluator's value type and its two global tables, variables and functions. An
 * ExprValue holds a number, a string or both; kind records which forms are present, and reading
 * the missing form converts it and keeps the result. Setters, copies and callbacks all write into
 * such values, whose buffers the tests clear or free themselves. Pointers returned by the find
 * functions are expected to stay good while their table grows, and TearDown empties both tables so
 * that names do not carry over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/globals.h"
#include "expr/value.h"

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
std::string numbered(const char* prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
}

class ValueTest : public testing::Test {
protected:
    void SetUp() override { foreground_mode = 1; }
    void TearDown() override {
        // The value is a member, so only its contents are released. expr_free_value is for values
        // that a setter or a copy created through a null pointer.
        expr_clear_value(&value);
        expr_free_functions();
        expr_free_variables();
    }
    ExprValue value;
};

TEST_F(ValueTest, NumberReadAsStringCachesTheStringForm) {
    expr_set_number(&value, 100);
    const char* first = expr_to_string(&value);
    EXPECT_STREQ(first, "100");
    // Kind is a set of bits: the number stays and the string form is added, which makes 3.
    EXPECT_EQ(value.kind, EXPR_NUMBER | EXPR_STRING);
    EXPECT_EQ(value.capacity, 16);
    // The same address shows that the second read returns the cached text and does not format
    // again.
    EXPECT_EQ(expr_to_string(&value), first);
    EXPECT_EQ(value.kind, 3);
    EXPECT_DOUBLE_EQ(expr_to_number(&value), 100);
    EXPECT_EQ(value.kind, 3);
}

TEST_F(ValueTest, NumberToStringUsesPercentG) {
    struct Case {
        double number;
        const char* text;
    };
    // %g keeps six significant digits, so 1234567 becomes 1.23457e+06. The text can be less exact
    // than the number it came from.
    const Case cases[] = {{1234567, "1.23457e+06"}, {0.5, "0.5"}, {100, "100"}, {-3, "-3"}, {1e-300, "1e-300"}};
    for (const Case& c : cases) {
        ExprValue v;
        expr_set_number(&v, c.number);
        EXPECT_STREQ(expr_to_string(&v), c.text) << c.number;
        // Formatting gave this local value a buffer, so it is cleared in every round.
        expr_clear_value(&v);
    }
}

TEST_F(ValueTest, StringToNumberUsesAtof) {
    struct Case {
        const char* text;
        double number;
    };
    // atof skips leading blanks, reads as far as the text is numeric and gives 0 if nothing is:
    // 12abc is 12, abc is 0.
    const Case cases[] = {{"12abc", 12}, {"abc", 0}, {"", 0}, {" 7.5", 7.5}, {"-2.5e1", -25}};
    for (const Case& c : cases) {
        ExprValue v;
        expr_set_string(&v, c.text);
        EXPECT_DOUBLE_EQ(expr_to_number(&v), c.number) << c.text;
        EXPECT_EQ(v.kind, 3);
        // The conversion only adds a number. The original text stays, so 12abc does not turn into
        // 12.
        EXPECT_STREQ(expr_to_string(&v), c.text);
        expr_clear_value(&v);
    }
}

TEST_F(ValueTest, StringBufferGrowsInSteps) {
    expr_set_string(&value, "");
    // Capacity is length plus terminator, rounded up to a multiple of 16. Even the empty string
    // takes 16, 15 characters still fit, 16 need 17 bytes and get 32.
    EXPECT_EQ(value.capacity, 16);
    char* buffer = value.string;
    expr_set_string(&value, std::string(15, 'a').c_str());
    EXPECT_EQ(value.capacity, 16);
    EXPECT_EQ(value.string, buffer);
    expr_set_string(&value, std::string(16, 'b').c_str());
    EXPECT_EQ(value.capacity, 32);
    EXPECT_STREQ(value.string, std::string(16, 'b').c_str());
    expr_set_string(&value, "short");
    // A shorter text does not shrink the buffer.
    EXPECT_EQ(value.capacity, 32);
    EXPECT_STREQ(value.string, "short");
    expr_set_string(&value, std::string(31, 'c').c_str());  // 31 < 32: fits
    EXPECT_EQ(value.capacity, 32);
    expr_set_string(&value, std::string(32, 'd').c_str());
    // 32 characters need 33 bytes and get 48: growth goes by steps of 16, not by doubling.
    EXPECT_EQ(value.capacity, 48);
    EXPECT_EQ(value.kind, EXPR_STRING);
    EXPECT_EQ(value.number, 0);
}

TEST_F(ValueTest, StoringANumberFreesTheString) {
    expr_set_string(&value, "text");
    // A new number makes the old text stale, so the string form is dropped and built again from
    // 0.5 at the next read.
    expr_set_number(&value, 0.5);
    EXPECT_EQ(value.kind, EXPR_NUMBER);
    EXPECT_EQ(value.capacity, 0);
    EXPECT_EQ(value.string, nullptr);
    EXPECT_STREQ(expr_to_string(&value), "0.5");
}

TEST_F(ValueTest, EmptyAndNullValues) {
    // An empty value is a normal state, read as nullptr or 0; a null pointer or an impossible kind
    // is reported as an internal error.
    EXPECT_EQ(expr_to_string(&value), nullptr);
    EXPECT_EQ(expr_to_number(&value), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(expr_to_number(nullptr), 0);
    EXPECT_EQ(expr_to_string(nullptr), nullptr);
    // No setter is used here: the kind is written by hand to reach the branch for invalid types,
    // and put back to 0 before TearDown clears the value.
    value.kind = 7;
    EXPECT_EQ(expr_to_number(&value), 0);
    std::string err = testing::internal::GetCapturedStderr();
    value.kind = 0;
    EXPECT_NE(err.find("Evaluator: internal error: NULL result"), std::string::npos);
    EXPECT_NE(err.find("Evaluator: internal error: invalid result type 7"), std::string::npos);
    expr_free_value(nullptr);
}

TEST_F(ValueTest, SetCreatesTheValueWhenNull) {
    ExprValue* made = nullptr;
    // Given the address of a null pointer, the setter allocates the value and stores it there; the
    // caller then owns it and must free it.
    ASSERT_NE(expr_set_string(&made, "x"), nullptr);
    EXPECT_STREQ(expr_to_string(made), "x");
    expr_free_value(made);
}

TEST_F(ValueTest, CopyIsIndependentAndReusesALargeEnoughBuffer) {
    ExprValue* copy = nullptr;
    expr_set_string(&value, std::string(20, 'x').c_str());  // capacity 32
    expr_copy_value(&copy, &value);
    EXPECT_EQ(copy->capacity, 32);
    // Each value has a buffer of its own, so later writes to the source cannot alter the copy.
    EXPECT_NE(copy->string, value.string);
    EXPECT_STREQ(copy->string, value.string);
    char* buffer = copy->string;
    // The source keeps its capacity of 32 for the short text. The copy's buffer is already that
    // large, so it is written in place and its address stays.
    expr_set_string(&value, "y");  // still capacity 32
    expr_copy_value(&copy, &value);
    EXPECT_EQ(copy->string, buffer);
    EXPECT_STREQ(copy->string, "y");
    // Copying a number over a string frees the target's buffer, just as storing a number does.
    expr_set_number(&value, 4);
    expr_copy_value(&copy, &value);
    EXPECT_EQ(copy->kind, EXPR_NUMBER);
    EXPECT_EQ(copy->string, nullptr);
    EXPECT_EQ(copy->capacity, 0);
    EXPECT_EQ(copy->number, 4);
    expr_free_value(copy);
}

TEST_F(ValueTest, VariablesKeepTheirSlotsAndRefuseThe256th) {
    // The setters return 0 for a new variable, 1 for a replaced one and -1 when the table is full.
    EXPECT_EQ(expr_set_variable_number("v0", 1), 0);
    ExprVariable* first = expr_find_variable("v0");
    ASSERT_NE(first, nullptr);
    // Starts at 1 because v0 already holds a slot; the loop fills the table exactly.
    for (int i = 1; i < EXPR_MAX_VARIABLES; ++i)
        ASSERT_EQ(expr_set_variable_string(numbered("v", i).c_str(), "s"), 0) << i;
    EXPECT_EQ(expr_find_variable("v0"), first);
    testing::internal::CaptureStderr();
    EXPECT_EQ(expr_set_variable_number("one_too_many", 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Evaluator: cannot set variable <one_too_many>: out of slots\n");
    EXPECT_EQ(expr_find_variable("one_too_many"), nullptr);
    // Replacing needs no free slot, so it works on a full table, and it may turn a number into a
    // string.
    EXPECT_EQ(expr_set_variable_string("v0", "replaced"), 1);
    EXPECT_EQ(expr_find_variable("v0"), first);
    EXPECT_STREQ(expr_to_string(first->value), "replaced");
    EXPECT_EQ(expr_find_variable("V0"), nullptr);  // case-sensitive
    expr_free_variables();
    EXPECT_EQ(expr_find_variable("v0"), nullptr);
    // Returns 0 again, which shows that freeing the variables gave their slots back.
    EXPECT_EQ(expr_set_variable_number("again", 2), 0);
}

// Each callback leaves a different letter, so a result tells which one ran.
void fn_a(ExprValue* result) { expr_set_string(result, "a"); }
void fn_b(ExprValue* result) { expr_set_string(result, "b"); }
void fn_c(ExprValue* result) { expr_set_string(result, "c"); }

TEST_F(ValueTest, FunctionTableIsSortedAndEntriesStayPut) {
    // Registered out of alphabetical order, and b is looked up before the others arrive: its entry
    // must keep its address although a sorts in front of it.
    expr_register_function("b", 0, fn_b);
    const ExprFunction* b = expr_find_function("b");
    expr_register_function("a", 0, fn_a);
    expr_register_function("c", 0, fn_c);
    expr_register_function("proc_stat::cpu", 0, fn_c);
    EXPECT_EQ(expr_find_function("b"), b);
    ASSERT_NE(expr_find_function("a"), nullptr);
    EXPECT_EQ(expr_find_function("a")->name, "a");
    EXPECT_EQ(expr_find_function("c")->name, "c");
    EXPECT_NE(expr_find_function("proc_stat::cpu"), nullptr);
    EXPECT_EQ(expr_find_function("A"), nullptr);
    // Only the full name matches, in exact case; the part before the colons finds nothing.
    EXPECT_EQ(expr_find_function("proc_stat"), nullptr);
    EXPECT_EQ(expr_find_function(""), nullptr);
    expr_free_functions();
    EXPECT_EQ(expr_find_function("a"), nullptr);
}

TEST_F(ValueTest, DuplicateRegistrationDoesNotReplaceTheFirst) {
    expr_register_function("dup", 0, fn_a);
    expr_register_function("dup", 0, fn_b);
    const ExprFunction* found = expr_find_function("dup");
    ASSERT_NE(found, nullptr);
    // Without arguments the argument array may be null. The result "a" shows that the first
    // registration still stands.
    expr_call_function(found, &value, 0, nullptr);
    EXPECT_STREQ(expr_to_string(&value), "a");
}

// The weights 100, 10 and 1 make the order visible: 1, 2, 3 gives 123, and swapped arguments would
// give another number.
void fn_sum3(ExprValue* result, ExprValue* a, ExprValue* b, ExprValue* c) {
    expr_set_number(result, expr_to_number(a) * 100 + expr_to_number(b) * 10 + expr_to_number(c));
}
// Adds only the first and the last argument, so a shift at either end changes the sum.
void fn_ten(ExprValue* result, ExprValue* a1, ExprValue*, ExprValue*, ExprValue*, ExprValue*, ExprValue*, ExprValue*,
            ExprValue*, ExprValue*, ExprValue* a10) {
    expr_set_number(result, expr_to_number(a1) + expr_to_number(a10));
}
// Puts the count in the thousands and the sum below, so one number checks both argc and the
// contents of argv.
void fn_count(ExprValue* result, int argc, ExprValue** argv) {
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += expr_to_number(argv[i]);
    expr_set_number(result, argc * 1000 + sum);
}

TEST_F(ValueTest, CallbacksReceiveArgumentsByForm) {
    expr_register_function("sum3", 3, fn_sum3);
    expr_register_function("ten", 10, fn_ten);
    // An arity of -1 selects the form that takes a count and an array instead of separate
    // parameters.
    expr_register_function("count", -1, fn_count);
    ExprValue args[12];
    ExprValue* argv[12];
    for (int i = 0; i < 12; ++i) {
        expr_set_number(&args[i], i + 1);
        argv[i] = &args[i];
    }
    EXPECT_EQ(expr_find_function("sum3")->arity, 3);
    EXPECT_EQ(expr_find_function("count")->arity, -1);
    expr_call_function(expr_find_function("sum3"), &value, 3, argv);
    EXPECT_EQ(expr_to_number(&value), 123);
    // Cleared between calls so that an earlier result cannot pass for the new one.
    expr_clear_value(&value);
    expr_call_function(expr_find_function("ten"), &value, 10, argv);
    EXPECT_EQ(expr_to_number(&value), 11);
    expr_clear_value(&value);
    expr_call_function(expr_find_function("count"), &value, 12, argv);
    // Twelve arguments are offered and ten arrive: 10 * 1000 plus 1 + 2 + ... + 10 = 55.
    EXPECT_EQ(expr_to_number(&value), 10000 + 55);  // argc capped at 10
    expr_clear_value(&value);
    // Fewer arguments than the arity: the missing ones are empty.
    expr_call_function(expr_find_function("sum3"), &value, 1, argv);
    // argv still holds 2 and 3, but with argc 1 they are not passed on. The empty arguments read
    // as 0, so 1 * 100 remains.
    EXPECT_EQ(expr_to_number(&value), 100);
}

}  // namespace
