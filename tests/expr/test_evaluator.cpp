/*
 * Compiles and evaluates expression texts and compares the value, the compile result and the
 * complete stderr. Most tests are tables of Case rows that run_all passes to run, which compiles,
 * evaluates once and frees the tree. Other tests hold a tree themselves to check reuse, variables
 * shared between trees and heap use. SetUp registers small native functions whose results and
 * counters reveal which arguments arrived and which calls took place. Variables last until
 * TearDown, so within one test a row can depend on the rows before it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/globals.h"
#include "expr/evaluator.h"

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + std::string at -O3.
std::string numbered(const char* prefix, int i) {
    std::string name(prefix);
    name += std::to_string(i);
    return name;
}

// Calls made so far. SetUp zeroes the counters, so a test sees only its own calls.
int calls_a = 0;
int calls_b = 0;
int calls_count = 0;

void fn_a(ExprValue* result) {
    ++calls_a;
    expr_set_string(result, "A");
}
void fn_b(ExprValue* result) {
    ++calls_b;
    expr_set_string(result, "B");
}
// Returning the running count makes repeated evaluation visible in the result itself: 1, then 2,
// then 3.
void fn_count(ExprValue* result) { expr_set_number(result, ++calls_count); }
void fn_nothing(ExprValue*) {}
// Shows what each position received: its string form, or "<empty>".
void fn_two(ExprValue* result, ExprValue* first, ExprValue* second) {
    // The string form can be null, which must not reach std::string or the concatenation below.
    const char* a = expr_to_string(first);
    const char* b = expr_to_string(second);
    std::string text = std::string(a ? a : "<empty>") + "|" + (b ? b : "<empty>");
    expr_set_string(result, text.c_str());
}
void fn_argc(ExprValue* result, int argc, ExprValue** argv) {
    double sum = 0;
    for (int i = 0; i < argc; ++i) sum += expr_to_number(argv[i]);
    // Packs the count and the sum into one number: argc(1, 2, 3) gives 3 * 1000 + 6 = 3006. This
    // stays readable while the sum is below 1000.
    expr_set_number(result, argc * 1000 + sum);
}
void fn_add(ExprValue* result, ExprValue* a, ExprValue* b) {
    expr_set_number(result, expr_to_number(a) + expr_to_number(b));
}

// One table row. rc is what expr_compile returns; it can be 0 together with a message, when the
// text was repaired and still evaluates.
struct Case {
    const char* text;
    int rc;
    bool is_number;
    double number;
    const char* string;   // expected string form when !is_number
    const char* message;  // expected complete stderr ("" for none)
};

// Values for the is_number column: a row with N is checked against number, a row with S against
// string.
constexpr bool N = true;
constexpr bool S = false;

class EvaluatorTest : public testing::Test {
protected:
    void SetUp() override {
        foreground_mode = 1;
        calls_a = calls_b = calls_count = 0;
        expr_register_function("a", 0, fn_a);
        expr_register_function("b", 0, fn_b);
        expr_register_function("count", 0, fn_count);
        expr_register_function("nothing", 0, fn_nothing);
        expr_register_function("two", 2, fn_two);
        // A count of -1 accepts a varying number of arguments and selects the argc/argv signature;
        // a fixed count passes one ExprValue pointer per argument.
        expr_register_function("argc", -1, fn_argc);
        expr_register_function("add", 2, fn_add);
        expr_register_function("test::add", 2, fn_add);
    }
    // Functions and variables are process-wide, so whatever stayed here would be seen by the next
    // test.
    void TearDown() override {
        expr_clear_value(&result);
        expr_free_functions();
        expr_free_variables();
    }

    // Compile, evaluate once and free; stderr of both steps is kept in messages.
    int run(const char* text) {
        expr_clear_value(&result);
        testing::internal::CaptureStderr();
        ExprNode* tree = nullptr;
        int rc = expr_compile(text, &tree);
        // Success and a tree must go together: a failed compile has to leave the pointer null.
        EXPECT_EQ(rc == 0, tree != nullptr) << text;
        // This also runs after a failed compile. A null tree must evaluate to the empty string,
        // which is what the rows with rc -1 expect.
        expr_evaluate(tree, &result);
        expr_free_tree(tree);
        messages = testing::internal::GetCapturedStderr();
        return rc;
    }

    // K is deduced from the array, so a table can grow without a count to maintain.
    template <std::size_t K>
    void run_all(const Case (&cases)[K]) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(run(c.text), c.rc);
            if (c.is_number) {
                // Kinds are flags that can be combined, so equality also rejects a number that
                // carries a string form as well.
                EXPECT_EQ(result.kind, EXPR_NUMBER);
                EXPECT_DOUBLE_EQ(result.number, c.number);
            } else {
                EXPECT_EQ(result.kind, EXPR_STRING);
                const char* text = expr_to_string(&result);
                EXPECT_STREQ(text ? text : "<null>", c.string);
            }
            EXPECT_EQ(messages, c.message);
        }
    }

    // Holds the value of the latest evaluation. run clears it first, and the tests that evaluate
    // trees themselves write to it too.
    ExprValue result;
    std::string messages;
};

TEST_F(EvaluatorTest, OperatorsAndPrecedence) {
    // Several rows fix a grouping by their result. 2^3^2 is (2^3)^2 = 64, where grouping from the
    // right would give 512; -2^2 is 4 because the sign binds tighter than the power; !2 + 1 is
    // (!2) + 1 = 1. The remainder takes the sign of the left operand and keeps fractions. Word
    // operators compare string forms, so 10 lt 9 holds while 10 < 9 does not.
    const Case cases[] = {
        {"1+2*3", 0, N, 7, "", ""},
        {"(1+2)*3", 0, N, 9, "", ""},
        {"2^3^2", 0, N, 64, "", ""},
        {"-2^2", 0, N, 4, "", ""},
        {"2^-1", 0, N, 0.5, "", ""},
        {"10 - 2 - 3", 0, N, 5, "", ""},
        {"12 / 3 / 2", 0, N, 2, "", ""},
        {"7 % 3", 0, N, 1, "", ""},
        {"-7 % 3", 0, N, -1, "", ""},
        {"7 % -3", 0, N, 1, "", ""},
        {"7.5 % 2", 0, N, 1.5, "", ""},
        {"1/0", 0, N, 0, "", "Evaluator: warning: division by zero\n"},
        {"5 % -0", 0, N, 0, "", "Evaluator: warning: division by zero\n"},
        {"+3", 0, N, 3, "", ""},
        {".5 + 1", 0, N, 1.5, "", ""},
        {"1 + 2 == 3", 0, N, 1, "", ""},
        {"1 < 2 == 1", 0, N, 1, "", ""},
        {"3 != 3", 0, N, 0, "", ""},
        {"2 <= 2", 0, N, 1, "", ""},
        {"2 >= 3", 0, N, 0, "", ""},
        {"1 == 1 & 2 < 1", 0, N, 0, "", ""},
        {"0 | 0", 0, N, 0, "", ""},
        {"0 | 5", 0, N, 1, "", ""},
        {"2 & 3", 0, N, 1, "", ""},
        {"1 | 0 & 0", 0, N, 1, "", ""},  // & binds tighter than |
        {"!0", 0, N, 1, "", ""},
        {"!'abc'", 0, N, 1, "", ""},
        {"!2 + 1", 0, N, 1, "", ""},
        {"'abc' lt 'abd'", 0, N, 1, "", ""},
        {"10 lt 9", 0, N, 1, "", ""},
        {"10 < 9", 0, N, 0, "", ""},
        {"'b' ge 'a'", 0, N, 1, "", ""},
        {"'a' gt 'a'", 0, N, 0, "", ""},
        {"'a' le 'a'", 0, N, 1, "", ""},
        {"'x' eq 'x'", 0, N, 1, "", ""},
        {"1 ne '1'", 0, N, 0, "", ""},
        {"'5' + 3", 0, N, 8, "", ""},
        {"'x' + 1", 0, N, 1, "", ""},
        {"1 . 2", 0, S, 0, "12", ""},
        {"0.5 . 'x' . 1234567", 0, S, 0, "0.5x1.23457e+06", ""},
        {"1 + 2 . 3", 0, S, 0, "33", ""},  // + and . share a level, left to right
        {"EQ + 1", 0, N, 1, "", ""},         // word operators are exact and case-sensitive
    };
    run_all(cases);
}

TEST_F(EvaluatorTest, NanComparesFalseExceptNotEqual) {
    // NaN enters through a variable. The >= row matters most: computing it as the negation of <
    // would give 1.
    expr_set_variable_number("nan", std::nan(""));
    const Case cases[] = {
        {"nan == nan", 0, N, 0, "", ""}, {"nan != nan", 0, N, 1, "", ""}, {"nan < 1", 0, N, 0, "", ""},
        {"nan >= 1", 0, N, 0, "", ""},
    };
    run_all(cases);
}

TEST_F(EvaluatorTest, ConditionalsSequencesAndAssignment) {
    // The order of the rows matters: v is assigned in one and read in later ones. A missing else
    // branch is repaired to the empty string, so 1 ? 2 still gives 2. In two(z = 3, z) the second
    // argument already sees the assignment, which fixes evaluation from left to right.
    const Case cases[] = {
        {"1 ? 'yes' : 'no'", 0, S, 0, "yes", ""},
        {"0 ? 'yes' : 'no'", 0, S, 0, "no", ""},
        {"'0' ? 1 : 2", 0, N, 2, "", ""},
        {"0 ? 1 : (0 ? 2 : 3)", 0, N, 3, "", ""},
        {"1 ? 2", 0, N, 2, "", "Evaluator: syntax error in <1 ? 2>: expecting ':' got ''\n"},
        {"0 ? 2", 0, S, 0, "", "Evaluator: syntax error in <0 ? 2>: expecting ':' got ''\n"},
        {"x ? b : c ? d : e", -1, S, 0, "", "Evaluator: syntax error in <x ? b : c ? d : e>: garbage <?>\n"},
        {"x ? 1 : (y ? 2 : 3)", 0, N, 3, "", ""},
        {"v = 5; v * 2", 0, N, 10, "", ""},
        {"v", 0, N, 5, "", ""},  // the assignment above is process-wide
        {"w = 'text'", 0, S, 0, "text", ""},
        {"v = w = 1", -1, S, 0, "", "Evaluator: syntax error in <v = w = 1>: garbage <=>\n"},
        {"v == 5", 0, N, 1, "", ""},
        {"1; 'two'", 0, S, 0, "two", ""},
        {"q", 0, S, 0, "", ""},  // an unset variable reads the empty string
        {"q + 1", 0, N, 1, "", ""},
        {"two(z = 3, z)", 0, S, 0, "3|3", ""},
        {"two(1; 2, 3)", 0, S, 0, "2|3", ""},
    };
    run_all(cases);
    ExprVariable* v = expr_find_variable("v");
    ASSERT_NE(v, nullptr);
    // Still 5, because the rejected v = w = 1 must not assign anything.
    EXPECT_EQ(expr_to_number(v->value), 5);
    // Merely reading a name creates its variable, even if nothing is ever assigned to it.
    ASSERT_NE(expr_find_variable("q"), nullptr);
}

TEST_F(EvaluatorTest, ScannerAndRepairs) {
    // With rc 0 the text was usable, perhaps after a repair; with -1 it is rejected and reads as
    // the empty string. A point directly before a digit starts a number, so x.5 is two operands in
    // a row while x . 5 concatenates. There is no exponent form: 1e5 is read as 1 and the name e5.
    // The octal escape \101 is 65, the letter A, and \000 ends the string early. A bad escape
    // stays in the text as written.
    const Case cases[] = {
        {"x.5", -1, S, 0, "", "Evaluator: syntax error in <x.5>: garbage <.5>\n"},
        {"x . 5", 0, S, 0, "5", ""},
        {"1 # 2", 0, N, 1, "", "Evaluator: parse error in <1 # 2>: garbage <# 2>\n"},
        {"1\n", 0, N, 1, "", "Evaluator: parse error in <1\n>: garbage <\n>\n"},
        {"1e5", -1, S, 0, "", "Evaluator: syntax error in <1e5>: garbage <e5>\n"},
        {"1 ''", -1, S, 0, "", "Evaluator: syntax error in <1 ''>: garbage <>\n"},
        {"'' . 'x'", 0, S, 0, "x", ""},
        {"'a\\101b'", 0, S, 0, "aAb", ""},
        {"'ab\\000cd'", 0, S, 0, "ab", ""},
        {"'it\\'s \\\\'", 0, S, 0, "it's \\", ""},
        {"'\\a\\b\\f\\n\\r\\t\\v'", 0, S, 0, "\a\b\f\n\r\t\v", ""},
        {"'\\08x'", 0, S, 0, "\\08x", "Evaluator: illegal octal sequence '\\08x' in <'\\08x'>\n"},
        {"'\\400'", 0, S, 0, "\\400", "Evaluator: unknown escape sequence '\\4' in <'\\400'>\n"},
        {"'\\q'", 0, S, 0, "\\q", "Evaluator: unknown escape sequence '\\q' in <'\\q'>\n"},
        {"'\\1", 0, S, 0, "\\1",
         "Evaluator: illegal octal sequence '\\1' in <'\\1>\nEvaluator: unterminated string in <'\\1>\n"},
        {"'abc", 0, S, 0, "abc", "Evaluator: unterminated string in <'abc>\n"},
        {"\"a\"", -1, S, 0, "", "Evaluator: parse error in <\"a\">: garbage <\"a\">\n"},
        {"(1 + 2", 0, N, 3, "", "Evaluator: unbalanced parentheses in <(1 + 2>\n"},
        {"(1; 2", 0, S, 0, "", "Evaluator: unbalanced parentheses in <(1; 2>\n"},
        {"(1 + 2))", -1, S, 0, "", "Evaluator: syntax error in <(1 + 2))>: garbage <)>\n"},
        {"- -1", -1, S, 0, "", "Evaluator: syntax error in <- -1>: <->\nEvaluator: syntax error in <- -1>: garbage <1>\n"},
        {"1 +", 0, N, 1, "", "Evaluator: syntax error in <1 +>: <>\n"},
    };
    run_all(cases);
}

TEST_F(EvaluatorTest, FunctionCalls) {
    // Missing arguments arrive as empty strings and surplus ones are evaluated but not passed on.
    // Of twelve operands the first ten are kept: 10 * 1000 + (1 + ... + 10) = 10055. An unknown
    // function yields the empty string.
    const Case cases[] = {
        {"two('x', 'y')", 0, S, 0, "x|y", ""},
        {"two ('x', 'y')", 0, S, 0, "x|y", ""},
        {"two('x')", 0, S, 0, "x|", "Evaluator: wrong number of arguments in <two('x')>\n"},
        {"two()", 0, S, 0, "|", "Evaluator: wrong number of arguments in <two()>\n"},
        {"two('x',)", 0, S, 0, "x|", "Evaluator: wrong number of arguments in <two('x',)>\n"},
        {"two(,'y')", 0, S, 0, "|y", "Evaluator: empty argument in <two(,'y')>\n"},
        {"two('x', 'y'", 0, S, 0, "x|y", "Evaluator: missing closing brace in <two('x', 'y'>\n"},
        {"two('x', 'y', count())", 0, S, 0, "x|y",
         "Evaluator: wrong number of arguments in <two('x', 'y', count())>\n"},
        {"nosuch(count())", 0, S, 0, "", "Evaluator: unknown function 'nosuch' in <nosuch(count())>\n"},
        {"argc()", 0, N, 0, "", ""},
        {"argc(1, 2, 3)", 0, N, 3006, "", ""},
        {"argc(1,2,3,4,5,6,7,8,9,10,11,12)", 0, N, 10055,
         "", "evaluator: more than 10 children (operands) not supported!\n"},
        {"test::add(2, 3)", 0, N, 5, "", ""},
        {"nothing() . 'x'", 0, S, 0, "x", ""},
        {"nothing() eq ''", 0, N, 1, "", ""},
    };
    run_all(cases);
    EXPECT_EQ(calls_count, 1);  // the surplus argument was evaluated; the unknown call's never

    // This cannot be a table row, since run_all accepts only a number or a string and a function
    // that sets no result leaves the value empty.
    EXPECT_EQ(run("nothing()"), 0);
    EXPECT_EQ(result.kind, EXPR_EMPTY);
}

TEST_F(EvaluatorTest, ShortCircuitSkipsTheOtherOperand) {
    // Expected value and the number of calls to a, b and count for one text; a skipped operand
    // shows as 0.
    struct Sc {
        const char* text;
        double number;
        int a;
        int b;
        int count;
    };
    const Sc cases[] = {
        {"0 & count()", 0, 0, 0, 0}, {"1 | count()", 1, 0, 0, 0}, {"1 & count()", 1, 0, 0, 1},
        {"0 | count()", 1, 0, 0, 1}, {"1 ? a() : b()", 0, 1, 0, 0}, {"0 ? a() : b()", 0, 0, 1, 0},
    };
    for (const Sc& c : cases) {
        SCOPED_TRACE(c.text);
        // The counters are reset per row, which also makes count() return 1, a true value,
        // wherever it is called.
        calls_a = calls_b = calls_count = 0;
        EXPECT_EQ(run(c.text), 0);
        EXPECT_EQ(calls_a, c.a);
        EXPECT_EQ(calls_b, c.b);
        EXPECT_EQ(calls_count, c.count);
        EXPECT_EQ(messages, "");
    }
}

TEST_F(EvaluatorTest, EmptyTextsFailWithoutAMessage) {
    // A lone '' is treated like blank text: the compile fails silently and the result is the empty
    // string.
    for (const char* text : {"", "   ", "\t", "''", " '' "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(run(text), -1);
        EXPECT_EQ(messages, "");
        EXPECT_STREQ(expr_to_string(&result), "");
    }
    ExprNode* tree = reinterpret_cast<ExprNode*>(&result);  // must be overwritten
    EXPECT_EQ(expr_compile(nullptr, &tree), -1);
    EXPECT_EQ(tree, nullptr);
    testing::internal::CaptureStderr();
    // With nothing usable before the bad character the compile fails, unlike 1 # 2, which keeps
    // its 1.
    EXPECT_EQ(expr_compile("#", &tree), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Evaluator: parse error in <#>: garbage <#>\n");
    EXPECT_EQ(tree, nullptr);
}

TEST_F(EvaluatorTest, TreeIsReusableAndCallsFunctionsEachTime) {
    ExprNode* tree = nullptr;
    ASSERT_EQ(expr_compile("'n' . count()", &tree), 0);
    // The owner frees the tree at the end of the test; the raw pointer stays valid for evaluation
    // until then.
    ExprTree owner(tree);
    EXPECT_EQ(expr_evaluate(tree, &result), 0);
    EXPECT_STREQ(expr_to_string(&result), "n1");
    // Evaluating into a result that already holds a value replaces it, so no clearing is needed in
    // between.
    EXPECT_EQ(expr_evaluate(tree, &result), 0);
    EXPECT_STREQ(expr_to_string(&result), "n2");
    // The result is a copy: changing it leaves the tree alone.
    expr_set_string(&result, "changed");
    EXPECT_EQ(expr_evaluate(tree, &result), 0);
    EXPECT_STREQ(expr_to_string(&result), "n3");
}

TEST_F(EvaluatorTest, TreesSeeAssignmentsMadeByOtherTrees) {
    ExprNode* reader = nullptr;
    ExprNode* writer = nullptr;
    ASSERT_EQ(expr_compile("shared * 2", &reader), 0);
    ASSERT_EQ(expr_compile("shared = shared + 1", &writer), 0);
    ExprTree r(reader), w(writer);
    // The reader was compiled before any assignment. It gives 0 for the unset variable and, after
    // two increments, 2 * 2 = 4, so a tree looks the variable up and does not keep a value from
    // compile time.
    expr_evaluate(reader, &result);
    EXPECT_EQ(expr_to_number(&result), 0);
    expr_evaluate(writer, &result);
    expr_evaluate(writer, &result);
    expr_evaluate(reader, &result);
    EXPECT_EQ(expr_to_number(&result), 4);
}

TEST_F(EvaluatorTest, LongConcatenation) {
    // The 500 characters of the joined text must arrive uncut.
    std::string expected(300, 'a');
    expected += std::string(200, 'b');
    expr_set_variable_string("long_a", std::string(300, 'a').c_str());
    expr_set_variable_string("long_b", std::string(200, 'b').c_str());
    EXPECT_EQ(run("long_a . long_b"), 0);
    EXPECT_EQ(expected, expr_to_string(&result));
}

TEST_F(EvaluatorTest, FullVariableTableLeavesTheNameEmpty) {
    // Takes all the slots, so the next new name finds no room.
    for (int i = 0; i < EXPR_MAX_VARIABLES; ++i) expr_set_variable_number(numbered("slot", i).c_str(), i);
    // The compile still succeeds: the name reads as empty, which counts as 0 and gives 0 + 1.
    EXPECT_EQ(run("unslotted + 1"), 0);
    EXPECT_EQ(expr_to_number(&result), 1);
    EXPECT_EQ(messages, "Evaluator: cannot set variable <unslotted>: out of slots\n");
    // An assignment without a slot must not stop the sequence; the value after the semicolon is
    // still the result.
    EXPECT_EQ(run("unslotted = 4; 5"), 0);
    EXPECT_EQ(expr_to_number(&result), 5);
}

// Allocation counting through the sanitizer allocator's hooks (the test build runs under ASan).
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
// The hooks see the allocations of the whole process, so they count only while this is set. Both
// variables are atomic because a hook runs on whichever thread allocates.
std::atomic<bool> counting{false};
std::atomic<long> heap_calls{0};
void count_malloc(const volatile void*, std::size_t) {
    if (counting) ++heap_calls;
}
void count_free(const volatile void* p) {
    // Freeing a null pointer does no heap work and is left out.
    if (counting && p != nullptr) ++heap_calls;
}

TEST_F(EvaluatorTest, NumericEvaluationDoesNotTouchTheHeap) {
    // Static, so that repeating the test in one process does not install the hooks again; 0 means
    // the installation failed.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free);
    ASSERT_NE(installed, 0);
    expr_set_variable_number("load", 0.75);
    ExprNode* tree = nullptr;
    // With load at 0.75 the condition is 75 > 50, and the first branch gives (0.75 + 1) * 2 ^ 2 =
    // 1.75 * 4 = 7.
    ASSERT_EQ(expr_compile("load * 100 > 50 ? add(load, 1) * 2 ^ 2 : -load % 3 + argc(1, 2)", &tree), 0);
    ExprTree owner(tree);
    // One uncounted run first, so that only the steady state is measured.
    expr_evaluate(tree, &result);  // warm-up
    heap_calls = 0;
    counting = true;
    for (int i = 0; i < 100; ++i) expr_evaluate(tree, &result);
    // Counting stops before the checks, since the test framework may allocate on its own.
    counting = false;
    EXPECT_EQ(heap_calls, 0);
    EXPECT_DOUBLE_EQ(expr_to_number(&result), 7);
}
#endif

}  // namespace
