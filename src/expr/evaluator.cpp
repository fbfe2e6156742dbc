// Placeholder until this module is built.
#include "expr/evaluator.h"

int expr_compile(const char*, ExprNode** tree) {
    *tree = nullptr;
    return -1;
}
int expr_evaluate(ExprNode*, ExprValue*) { return 0; }
void expr_free_tree(ExprNode*) {}
