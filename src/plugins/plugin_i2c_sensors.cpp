// Plugin 'i2c_sensors': not built yet; its functions are not registered.
#include "plugins/plugins.h"

int plugin_init_i2c_sensors() { return 0; }
void plugin_exit_i2c_sensors() {}
