// --preview: the configured layout on the driver's geometry with nothing behind the
// framebuffer; after the given time the composed screen is written 1:1 as a PNG.
#include "app/preview.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"
#include "sched/event.h"
#include "sched/timer.h"
#include "widgets/layout.h"
#include "widgets/widget.h"
#include "widgets/widget_classes.h"

namespace {

// Far beyond any real display; keeps a mistyped size from taking all memory.
constexpr long long MAX_PREVIEW_PIXELS = 1LL << 24;
// A day: anything longer is a typo, and the conversion to nanoseconds stays exact.
constexpr double MAX_PREVIEW_SECONDS = 86400;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Gives the graphic layer and the widgets back however the preview ends.
struct PreviewDisplay {
    ~PreviewDisplay() {
        drv_preview_quit();
        release_widgets();
    }
};

}  // namespace

bool preview_parse_size(const char* text, PreviewOptions* options) {
    int width = 0, height = 0, used = -1;
    if (std::sscanf(text, "%dx%d%n", &width, &height, &used) != 2 || text[used] != '\0') return false;
    if (width <= 0 || height <= 0 || 1LL * width * height > MAX_PREVIEW_PIXELS) return false;
    options->width = width;
    options->height = height;
    return true;
}

bool preview_parse_seconds(const char* text, PreviewOptions* options) {
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(seconds >= 0) || seconds > MAX_PREVIEW_SECONDS) return false;
    options->seconds = seconds;
    return true;
}

int preview_run(const PreviewOptions& options, const char* section, const char* driver) {
    log_debug("tablotron: preview of driver %s", driver);
    if (drv_preview(section, driver, options.width, options.height) != 0) {
        log_error("Error initializing driver %s: Exit!", driver);
        drv_preview_quit();
        return 1;
    }
    const PreviewDisplay display;
    register_graphic_widgets();
    register_timer_widget();

    if (layout_load_configured() != 0) return 1;

    // The main loop's passes until the time is up, each wait cut to what is left.
    const double end = now_seconds() + options.seconds;
    TimerDelay delay;
    for (;;) {
        if (timer_run_due(&delay) < 0) break;
        const double left = end - now_seconds();
        if (left <= 0) break;
        const double wait = static_cast<double>(delay.tv_sec) + static_cast<double>(delay.tv_nsec) / 1e9;
        if (wait > left) {
            delay.tv_sec = static_cast<long>(left);
            delay.tv_nsec = static_cast<long>((left - std::floor(left)) * 1e9);
        }
        fd_event_wait(&delay);
    }
    if (drv_preview_write(options.path) != 0) return 1;
    log_info("preview: %dx%d picture written to %s", display_cols, display_rows, options.path);
    return 0;
}
