// Placeholder until this module is built.
#include "expr/plugin.h"

int plugins_print_list() { return 0; }
int plugins_init() { return 0; }
void plugins_exit() {}
