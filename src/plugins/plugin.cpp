// Plugin registry: the fixed list of compiled-in plugins, started and stopped in fixed orders.
#include "plugins/plugin.h"

#include <cstdio>

#include "expr/value.h"
#include "plugins/plugins.h"

namespace {

// The one list of plugins. Start order, also the order of the -l listing; the stop order is the
// same with the built-ins of the expression language (PluginStop::last) moved to the end.
constexpr Plugin plugins[] = {
    {"cfg", plugin_init_cfg, plugin_exit_cfg, PluginStop::last},
    {"math", plugin_init_math, plugin_exit_math, PluginStop::last},
    {"string", plugin_init_string, plugin_exit_string, PluginStop::last},
    {"test", plugin_init_test, plugin_exit_test, PluginStop::last},
    {"time", plugin_init_time, plugin_exit_time, PluginStop::last},
    {"apm", plugin_init_apm, plugin_exit_apm},
    {"asterisk", plugin_init_asterisk, plugin_exit_asterisk},
    {"button_exec", plugin_init_button_exec, plugin_exit_button_exec},
    {"cpuinfo", plugin_init_cpuinfo, plugin_exit_cpuinfo},
    {"diskstats", plugin_init_diskstats, plugin_exit_diskstats},
    {"dvb", plugin_init_dvb, plugin_exit_dvb},
    {"exec", plugin_init_exec, plugin_exit_exec},
    {"event", plugin_init_event, plugin_exit_event},
    {"fifo", plugin_init_fifo, plugin_exit_fifo},
    {"file", plugin_init_file, plugin_exit_file},
    {"hddtemp", plugin_init_hddtemp, nullptr},
    {"huawei", plugin_init_huawei, plugin_exit_huawei},
    {"i2c_sensors", plugin_init_i2c_sensors, plugin_exit_i2c_sensors},
    {"iconv", plugin_init_iconv, plugin_exit_iconv},
    {"imon", plugin_init_imon, plugin_exit_imon},
    {"isdn", plugin_init_isdn, plugin_exit_isdn},
    {"kvv", plugin_init_kvv, plugin_exit_kvv},
    {"loadavg", plugin_init_loadavg, plugin_exit_loadavg},
    {"meminfo", plugin_init_meminfo, plugin_exit_meminfo},
    {"mqtt", plugin_init_mqtt, plugin_exit_mqtt},
    {"netdev", plugin_init_netdev, plugin_exit_netdev},
    {"pop3", plugin_init_pop3, plugin_exit_pop3},
    {"ppp", plugin_init_ppp, plugin_exit_ppp},
    {"proc_stat", plugin_init_proc_stat, plugin_exit_proc_stat},
    {"sample", plugin_init_sample, plugin_exit_sample},
    {"seti", plugin_init_seti, plugin_exit_seti},
    {"statfs", plugin_init_statfs, plugin_exit_statfs},
    {"uname", plugin_init_uname, plugin_exit_uname},
    {"uptime", plugin_init_uptime, plugin_exit_uptime},
    {"w1retap", plugin_init_w1retap, plugin_exit_w1retap},
    {"wireless", plugin_init_wireless, plugin_exit_wireless},
    {"xmms", plugin_init_xmms, plugin_exit_xmms},
};

}  // namespace

int plugins_print_list() {
    std::printf("available plugins:\n  ");
    const char* separator = "";
    for (const Plugin& plugin : plugins) {
        std::printf("%s%s", separator, plugin.name);
        separator = ", ";
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

int plugins_init() {
    // A plugin whose start fails has reported it and stays registered; its functions then
    // answer with their failure values.
    for (const Plugin& plugin : plugins)
        if (plugin.init) plugin.init();
    return 0;
}

void plugins_exit() {
    for (const PluginStop pass : {PluginStop::in_order, PluginStop::last})
        for (const Plugin& plugin : plugins)
            if (plugin.stop == pass && plugin.exit) plugin.exit();
    expr_free_functions();
    expr_free_variables();
}
