// Plugin registry: the fixed list of compiled-in plugins, started and stopped in fixed orders.
#pragma once

// Stop order: in_order plugins stop in list order, then the last ones in list order.
enum class PluginStop { in_order, last };

struct Plugin {
    const char* name;
    int (*init)();
    void (*exit)();  // nullptr: nothing to stop
    PluginStop stop = PluginStop::in_order;
};

int plugins_print_list();
int plugins_init();
void plugins_exit();
