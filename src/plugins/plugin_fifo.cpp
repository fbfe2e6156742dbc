// Plugin 'fifo': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_fifo() { return 0; }
void plugin_exit_fifo() {}
