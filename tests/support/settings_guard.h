// Keeps a test from leaking process-wide settings into the next one: remembers the main
// module's settings and the display geometry, puts quiet test values in place (messages on the
// terminal only, nothing to the system log), and restores everything when it goes.
#pragma once

#include "core/globals.h"
#include "drivers/drv.h"

namespace test {

class SettingsGuard {
public:
    SettingsGuard() {
        verbose_level = 0;
        foreground_mode = 1;
        detached = 0;
    }
    ~SettingsGuard() {
        verbose_level = verbose_;
        foreground_mode = foreground_;
        detached = detached_;
        output_file = output_;
        display_rows = rows_;
        display_cols = cols_;
        cell_width = cell_width_;
        cell_height = cell_height_;
    }
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

private:
    int verbose_ = verbose_level;
    int foreground_ = foreground_mode;
    int detached_ = detached;
    const char* output_ = output_file;
    int rows_ = display_rows;
    int cols_ = display_cols;
    int cell_width_ = cell_width;
    int cell_height_ = cell_height;
};

}  // namespace test
