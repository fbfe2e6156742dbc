// Placeholder until this module is built.
#include "plugins/plugins.h"

int plugin_init_time() { return 0; }
void plugin_exit_time() {}
