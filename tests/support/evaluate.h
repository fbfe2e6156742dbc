// The number an expression gives, for tests of the functions a driver or plugin registers.
#pragma once

#include <gtest/gtest.h>

#include "expr/evaluator.h"
#include "expr/value.h"

namespace test {

inline double evaluate_number(const char* text) {
    ExprNode* tree = nullptr;
    EXPECT_EQ(expr_compile(text, &tree), 0) << text;
    ExprValue value;
    expr_evaluate(tree, &value);
    const double number = expr_to_number(&value);
    expr_clear_value(&value);
    expr_free_tree(tree);
    return number;
}

}  // namespace test
