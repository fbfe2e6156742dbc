// Plugin 'cpuinfo': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_cpuinfo() { return 0; }
void plugin_exit_cpuinfo() {}
