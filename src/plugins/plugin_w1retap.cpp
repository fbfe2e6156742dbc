// Plugin 'w1retap': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_w1retap() { return 0; }
void plugin_exit_w1retap() {}
