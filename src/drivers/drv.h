// Driver registry and display geometry.
#pragma once

struct Driver {
    const char* name;
    int (*list)();                                  // prints the supported models, no line end
    int (*init)(const char* section, int quiet);    // 0, or negative on failure
    int (*quit)(int quiet);
    // Graphic drivers: a rectangle inside the display was drawn (gfx_blit), and hand over what
    // blit held back (gfx_flush). nullptr: nothing to do.
    void (*blit)(int row, int col, int height, int width);
    void (*flush)();
};

// Display geometry in pixels.
extern int display_rows;
extern int display_cols;
extern int cell_width;
extern int cell_height;
extern int layout_rows;
extern int layout_cols;

int drv_print_list();
int drv_init(const char* section, const char* driver, int quiet);
int drv_shutdown(int quiet);
// LCD::height, LCD::width, LCD::xres, LCD::yres, Layout::height, Layout::width.
int register_display_functions();

// The compiled-in drivers, in table order (drv_dpf.cpp, drv_framebuffer.cpp, drv_image.cpp).
extern const Driver drv_DPF;
extern const Driver drv_Framebuffer;
extern const Driver drv_Image;
