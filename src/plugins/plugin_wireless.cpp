// Plugin 'wireless': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_wireless() { return 0; }
void plugin_exit_wireless() {}
