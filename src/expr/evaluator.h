// Expression compiler and evaluator.
#pragma once

#include <memory>

#include "expr/value.h"

struct ExprNode;

// 0 and *tree set, or -1 and *tree null (empty text, garbage at the start or the end).
int expr_compile(const char* text, ExprNode** tree);
// The same for the value of a secret (secret true; a key with "pass" in its name): messages
// quote a mask instead of any part of the text.
int expr_compile_secret(const char* text, bool secret, ExprNode** tree);
// Clears result, evaluates, stores an independent copy of the root's value. A null tree gives "".
int expr_evaluate(ExprNode* tree, ExprValue* result);
// Evaluates and returns the root's own value, kept by the tree until its next evaluation: what
// expr_evaluate would copy out. A null tree gives a shared empty string.
const ExprValue* expr_evaluate_tree(ExprNode* tree);
void expr_free_tree(ExprNode* tree);

struct ExprTreeDeleter {
    void operator()(ExprNode* tree) const { expr_free_tree(tree); }
};
using ExprTree = std::unique_ptr<ExprNode, ExprTreeDeleter>;
