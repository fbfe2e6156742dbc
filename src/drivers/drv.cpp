// Placeholder until this module is built.
#include "drivers/drv.h"

int display_rows = 4;
int display_cols = 20;
int cell_width = 6;
int cell_height = 8;
int layout_rows = 0;
int layout_cols = 0;

int drv_print_list() { return 0; }
int drv_init(const char*, const char*, int) { return -1; }
int drv_shutdown(int) { return 0; }
int register_display_functions() { return 0; }
