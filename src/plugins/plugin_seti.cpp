// Plugin 'seti': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_seti() { return 0; }
void plugin_exit_seti() {}
