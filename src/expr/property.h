// A widget attribute: a configuration key's expression, compiled once, with its last value.
#pragma once

#include <string>

#include "expr/evaluator.h"

struct Property {
    int valid = 0;                     // the key exists in the configuration
    std::string name;                  // key name
    const char* expression = nullptr;  // stored text or the default; not owned
    ExprNode* tree = nullptr;          // owned
    ExprValue value;                   // last result
};

void prop_load(const char* section, const char* key, const char* defval, Property* property);
int prop_valid(const Property* property);
int prop_evaluate(Property* property);  // 1 changed, 0 unchanged
double prop_number(Property* property);
const char* prop_string(Property* property);
void prop_release(Property* property);
