// Plugin 'hddtemp': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_hddtemp() { return 0; }
