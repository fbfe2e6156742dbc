// Plugin 'dvb': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_dvb() { return 0; }
void plugin_exit_dvb() {}
