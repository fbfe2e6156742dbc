// Expression compiler and evaluator.
#pragma once

#include <memory>
#include <string>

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
// Compile-time messages reported so far; a caller compares two counts to see whether its
// compilation reported one.
unsigned long expr_compile_messages();

// While one lives, the texts compiled come from this place ("file, section 'X', key 'y'"):
// each compile-time message is followed by a line naming it, and the same message from the
// same place (a key compiled once per placement) is reported only once per configuration read.
class ExprPlace {
public:
    explicit ExprPlace(std::string place);
    ~ExprPlace();
    ExprPlace(const ExprPlace&) = delete;
    ExprPlace& operator=(const ExprPlace&) = delete;

private:
    std::string place_;
    const std::string* outer_;
};

struct ExprTreeDeleter {
    void operator()(ExprNode* tree) const { expr_free_tree(tree); }
};
using ExprTree = std::unique_ptr<ExprNode, ExprTreeDeleter>;
