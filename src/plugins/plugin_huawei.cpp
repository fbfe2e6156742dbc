// Plugin 'huawei': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_huawei() { return 0; }
void plugin_exit_huawei() {}
