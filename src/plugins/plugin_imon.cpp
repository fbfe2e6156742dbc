// Plugin 'imon': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_imon() { return 0; }
void plugin_exit_imon() {}
