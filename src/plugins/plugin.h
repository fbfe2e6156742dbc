// Plugin registry: the fixed list of compiled-in plugins, started and stopped in fixed orders.
#pragma once

struct Plugin {
    const char* name;
    int (*init)();
    void (*exit)();  // nullptr: nothing to stop
};

int plugins_print_list();
int plugins_init();
void plugins_exit();
