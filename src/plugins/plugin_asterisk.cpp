// Plugin 'asterisk': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_asterisk() { return 0; }
void plugin_exit_asterisk() {}
