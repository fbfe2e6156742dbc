// Driver registry: the compiled-in display drivers, the current one, and the display geometry.
#include "drivers/drv.h"

#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "expr/value.h"

// Sizes before any driver sets them; the graphic layer replaces the layout size.
int display_rows = 4;
int display_cols = 20;
int cell_width = 6;
int cell_height = 8;
int layout_rows = 0;
int layout_cols = 0;

namespace {

// Order of the -l listing and of the search; closed by an empty entry.
constexpr const Driver* drivers[] = {&drv_DPF, &drv_Framebuffer, &drv_Image, nullptr};

const Driver* current_driver = nullptr;

// The geometry is read at call time: the framebuffer may have grown since start-up.
void lcd_height(ExprValue* result) { expr_set_number(result, display_rows); }
void lcd_width(ExprValue* result) { expr_set_number(result, display_cols); }
void lcd_xres(ExprValue* result) { expr_set_number(result, cell_width); }
void lcd_yres(ExprValue* result) { expr_set_number(result, cell_height); }
void layout_height(ExprValue* result) { expr_set_number(result, layout_rows); }
void layout_width(ExprValue* result) { expr_set_number(result, layout_cols); }

}  // namespace

int drv_print_list() {
    std::printf("available display drivers:");
    for (const Driver* const* entry = drivers; *entry; ++entry) {
        std::printf("\n   %-20s: ", (*entry)->name);
        if ((*entry)->list) {
            std::fflush(stdout);
            (*entry)->list();
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

int drv_init(const char* section, const char* driver, int quiet) {
    for (const Driver* const* entry = drivers; *entry; ++entry) {
        if (driver == nullptr || std::strcmp((*entry)->name, driver) != 0) continue;
        // Current before init, so a failing init is still shut down through it.
        current_driver = *entry;
        return current_driver->init ? current_driver->init(section, quiet) : 0;
    }
    log_error("drv_init(%s) failed: no such driver", driver ? driver : "");
    return -1;
}

int drv_shutdown(int quiet) {
    if (current_driver == nullptr || current_driver->quit == nullptr) return 0;
    return current_driver->quit(quiet);
}

int register_display_functions() {
    expr_register_function("LCD::height", 0, lcd_height);
    expr_register_function("LCD::width", 0, lcd_width);
    expr_register_function("LCD::xres", 0, lcd_xres);
    expr_register_function("LCD::yres", 0, lcd_yres);
    expr_register_function("Layout::height", 0, layout_height);
    expr_register_function("Layout::width", 0, layout_width);
    return 0;
}
