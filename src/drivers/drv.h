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
    // Optional, for --preview: sets the display size and the cell size from the section as
    // init would, without opening anything. width x height is what --size gave (0 x 0: not
    // given). 0, or -1 with the reason reported.
    int (*preview_geometry)(const char* section, int width, int height) = nullptr;
    // Optional: the names of the display functions init registers (LCD::backlight), closed by
    // nullptr. The preview registers them as functions that do nothing.
    const char* const* functions = nullptr;
    // Optional: the keys of its display section the driver reads (the graphic layer's come on
    // top), closed by nullptr. With it, any other key is reported at start.
    const char* const* keys = nullptr;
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
// The graphic layer of the driver's geometry with no device behind it, for --preview:
// width x height from --size (0 x 0: the driver's default). 0, or -1 with the reason reported.
int drv_preview(const char* section, const char* driver, int width, int height);
// The composed screen, display_cols x display_rows, into a PNG file. 0, or -1 (reported).
int drv_preview_write(const char* path);
int drv_preview_quit();
// LCD::height, LCD::width, LCD::xres, LCD::yres, Layout::height, Layout::width.
int register_display_functions();

// The compiled-in drivers, in table order (drv_dpf.cpp, drv_framebuffer.cpp, drv_smartscreen.cpp,
// drv_image.cpp).
extern const Driver drv_DPF;
extern const Driver drv_Framebuffer;
extern const Driver drv_SmartScreen;
extern const Driver drv_Image;
