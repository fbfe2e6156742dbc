// Placeholder until this module is built.
#include "expr/property.h"

void prop_load(const char*, const char*, const char*, Property*) {}
int prop_valid(const Property* property) { return property->valid; }
int prop_evaluate(Property*) { return 0; }
double prop_number(Property*) { return 0; }
const char* prop_string(Property*) { return nullptr; }
void prop_release(Property*) {}
