// Start and stop operations of the plugins built into the expression language (plugin_cfg,
// plugin_math, plugin_string, plugin_test, plugin_time), for the plugin list in src/plugins/.
// The start operation registers the expression functions; 0 on success, -1 on failure.
#pragma once

int plugin_init_cfg();
void plugin_exit_cfg();
int plugin_init_math();
void plugin_exit_math();
int plugin_init_string();
void plugin_exit_string();
int plugin_init_test();
void plugin_exit_test();
int plugin_init_time();
void plugin_exit_time();
