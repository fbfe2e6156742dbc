// Evaluates expressions against the functions of the plugins a test starts; the result is
// shown as the interactive mode shows it: 2 for a number, 'x' for a string.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/globals.h"
#include "expr/evaluator.h"
#include "expr/value.h"

namespace test {

struct EvalCase {
    const char* text;
    const char* shown;
};

class BuiltinsTest : public testing::Test {
protected:
    void SetUp() override {
        saved_foreground_ = foreground_mode;
        foreground_mode = 1;
    }
    void TearDown() override {
        expr_free_functions();
        expr_free_variables();
        foreground_mode = saved_foreground_;
    }

    // The value of text, shown by its kind; errors of the whole run land in messages.
    std::string eval(const char* text) {
        testing::internal::CaptureStderr();
        ExprNode* compiled = nullptr;
        const int compile_result = expr_compile(text, &compiled);
        const ExprTree tree(compiled);
        ExprValue value;
        if (compile_result == 0) expr_evaluate(tree.get(), &value);
        messages = testing::internal::GetCapturedStderr();
        if (compile_result != 0) return "<compile error>";
        const std::string shown = show(value);
        expr_clear_value(&value);
        return shown;
    }

    void expect_all(std::initializer_list<EvalCase> cases) {
        for (const EvalCase& c : cases) EXPECT_EQ(eval(c.text), c.shown) << c.text;
    }

    static std::string show(const ExprValue& value) {
        char number[64];
        std::snprintf(number, sizeof number, "%g", value.number);
        switch (value.kind) {
        case EXPR_NUMBER:
            return number;
        case EXPR_STRING:
            return "'" + std::string(value.string) + "'";
        case EXPR_NUMBER | EXPR_STRING:
            return "'" + std::string(value.string) + "' (" + number + ")";
        default:
            return "<empty>";
        }
    }

    std::string messages;

private:
    int saved_foreground_ = 0;
};

}  // namespace test
