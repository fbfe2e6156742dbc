// Plugin 'statfs': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_statfs() { return 0; }
void plugin_exit_statfs() {}
