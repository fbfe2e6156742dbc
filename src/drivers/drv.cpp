// Driver registry: the compiled-in display drivers, the current one, and the display geometry.
#include "drivers/drv.h"

#include <strings.h>

#include <cctype>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/log.h"
#include "drivers/gfx.h"
#include "drivers/png_picture.h"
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
constexpr const Driver* drivers[] = {&drv_DPF, &drv_Framebuffer, &drv_SmartScreen, &drv_Image, nullptr};

const Driver* current_driver = nullptr;
// What the graphic layer draws for in a preview: the configured driver's name, nothing else.
Driver preview_driver{};

// The geometry is read at call time: the framebuffer may have grown since start-up.
void lcd_height(ExprValue* result) { expr_set_number(result, display_rows); }
void lcd_width(ExprValue* result) { expr_set_number(result, display_cols); }
void lcd_xres(ExprValue* result) { expr_set_number(result, cell_width); }
void lcd_yres(ExprValue* result) { expr_set_number(result, cell_height); }
void layout_height(ExprValue* result) { expr_set_number(result, layout_rows); }
void layout_width(ExprValue* result) { expr_set_number(result, layout_cols); }

// Read by the graphic layer for every graphic driver, and the key that chose the driver.
constexpr const char* shared_keys[] = {"Driver", "foreground", "background", "basecolor", "inverted", nullptr};

bool listed(const char* const* keys, const std::string& key) {
    for (const char* const* k = keys; *k; ++k)
        if (strcasecmp(*k, key.c_str()) == 0) return true;
    return false;
}

// Edits between two keys, letter case aside; enough to tell a typo from another word.
std::size_t distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string closest_key(const Driver& driver, const std::string& key) {
    std::string best;
    std::size_t best_distance = 3;  // more edits than this is another word, not a typo
    for (const char* const* list : {driver.keys, static_cast<const char* const*>(shared_keys)})
        for (const char* const* k = list; *k; ++k) {
            const std::size_t d = distance(key, *k);
            if (d < best_distance) {
                best_distance = d;
                best = *k;
            }
        }
    return best;
}

// A mistyped key of the display section does nothing at all; it is named once at start, as
// unknown widget keys are. Only for drivers that list their keys.
void check_keys(const Driver& driver, const char* section) {
    if (driver.keys == nullptr || section == nullptr) return;
    const std::string list = cfg_list_keys(section);
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        const std::string key = list.substr(start, end - start);
        start = end + 1;
        if (key.empty() || listed(driver.keys, key) || listed(shared_keys, key)) continue;
        log_error("%s: unknown key '%s' in %s, ignored", section, key.c_str(), cfg_file_path());
        const std::string guess = closest_key(driver, key);
        if (!guess.empty()) log_error("  did you mean '%s'?", guess.c_str());
    }
}

const Driver* find_driver(const char* name) {
    for (const Driver* const* entry = drivers; *entry; ++entry)
        if (name != nullptr && std::strcmp((*entry)->name, name) == 0) return *entry;
    log_error("drv_init(%s) failed: no such driver", name ? name : "");
    return nullptr;
}

// What the preview's display functions do: nothing, as a display that is not there would.
void do_nothing(ExprValue* result, int, ExprValue**) { expr_set_number(result, 0); }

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
    const Driver* found = find_driver(driver);
    if (found == nullptr) return -1;
    // Current before init, so a failing init is still shut down through it.
    current_driver = found;
    check_keys(*found, section);
    return current_driver->init ? current_driver->init(section, quiet) : 0;
}

int drv_preview(const char* section, const char* driver, int width, int height) {
    const Driver* found = find_driver(driver);
    if (found == nullptr) return -1;
    if (found->preview_geometry == nullptr) {
        log_error("%s: this driver has no preview", found->name);
        return -1;
    }
    check_keys(*found, section);
    if (found->preview_geometry(section, width, height) != 0) return -1;
    // Nothing behind the framebuffer (no blit, no flush): the picture is taken from it at the end.
    preview_driver = Driver{found->name, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (gfx_init(section, &preview_driver) != 0) return -1;
    if (found->functions)
        for (const char* const* f = found->functions; *f; ++f) expr_register_function(*f, -1, do_nothing);
    return 0;
}

int drv_preview_write(const char* path) {
    if (display_rows <= 0 || display_cols <= 0 || layout_rows < display_rows || layout_cols < display_cols) {
        log_error("preview: no picture to write");
        return -1;
    }
    const auto width = static_cast<std::size_t>(display_cols);
    PngPicture picture;
    std::vector<Rgba> row(width);
    if (!picture.reset(width, static_cast<std::size_t>(display_rows), Rgba{0, 0, 0, 255})) {
        log_error("preview: could not create a %dx%d picture", display_cols, display_rows);
        return -1;
    }
    for (int r = 0; r < display_rows; ++r) {
        gfx_compose_row(r, 0, display_cols, row.data());
        for (std::size_t c = 0; c < width; ++c) picture.fill(c, static_cast<std::size_t>(r), 1, 1, row[c]);
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::fopen(path, "wb"), std::fclose);
    if (!stream) {
        log_error("preview: open(%s) failed: %s", path, std::strerror(errno));
        return -1;
    }
    errno = 0;
    const bool written = picture.write(stream.get()) && std::fflush(stream.get()) == 0;
    const int error = errno != 0 ? errno : EIO;
    if (!written || std::fclose(stream.release()) != 0) {
        log_error("preview: writing %s failed: %s", path, std::strerror(written ? errno : error));
        return -1;
    }
    return 0;
}

int drv_preview_quit() { return gfx_quit(); }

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
