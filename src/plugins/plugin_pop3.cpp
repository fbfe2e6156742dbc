// Plugin 'pop3': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_pop3() { return 0; }
void plugin_exit_pop3() {}
