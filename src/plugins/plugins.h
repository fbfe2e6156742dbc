// Start and stop operations of every compiled-in plugin (one file each, plugin_<name>.cpp).
// The start operation registers the expression functions; 0 on success, -1 on failure.
#pragma once

// The built-ins of the expression language are on the plugin list as well.
#include "expr/builtins.h"

int plugin_init_apm();
void plugin_exit_apm();
int plugin_init_asterisk();
void plugin_exit_asterisk();
int plugin_init_button_exec();
void plugin_exit_button_exec();
int plugin_init_cpuinfo();
void plugin_exit_cpuinfo();
int plugin_init_diskstats();
void plugin_exit_diskstats();
int plugin_init_dvb();
void plugin_exit_dvb();
int plugin_init_exec();
void plugin_exit_exec();
int plugin_init_event();
void plugin_exit_event();
int plugin_init_fifo();
void plugin_exit_fifo();
int plugin_init_file();
void plugin_exit_file();
int plugin_init_hddtemp();  // keeps nothing open, so it has no stop
int plugin_init_huawei();
void plugin_exit_huawei();
int plugin_init_i2c_sensors();
void plugin_exit_i2c_sensors();
int plugin_init_iconv();
void plugin_exit_iconv();
int plugin_init_imon();
void plugin_exit_imon();
int plugin_init_isdn();
void plugin_exit_isdn();
int plugin_init_kvv();
void plugin_exit_kvv();
int plugin_init_loadavg();
void plugin_exit_loadavg();
int plugin_init_meminfo();
void plugin_exit_meminfo();
int plugin_init_netdev();
void plugin_exit_netdev();
int plugin_init_pop3();
void plugin_exit_pop3();
int plugin_init_ppp();
void plugin_exit_ppp();
int plugin_init_proc_stat();
void plugin_exit_proc_stat();
int plugin_init_sample();
void plugin_exit_sample();
int plugin_init_seti();
void plugin_exit_seti();
int plugin_init_statfs();
void plugin_exit_statfs();
int plugin_init_uname();
void plugin_exit_uname();
int plugin_init_uptime();
void plugin_exit_uptime();
int plugin_init_w1retap();
void plugin_exit_w1retap();
int plugin_init_wireless();
void plugin_exit_wireless();
int plugin_init_xmms();
void plugin_exit_xmms();
