// Placeholder until this module is built.
#include "widgets/layout.h"

int layout_load(const char*) { return 0; }
