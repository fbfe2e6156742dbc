// Plugin 'proc_stat': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_proc_stat() { return 0; }
void plugin_exit_proc_stat() {}
