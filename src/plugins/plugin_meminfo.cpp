// Plugin 'meminfo': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_meminfo() { return 0; }
void plugin_exit_meminfo() {}
