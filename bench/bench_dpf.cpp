// Host-side cost of a screen update on the photo frame: compose the layers, convert to 5-6-5
// and hand the rectangle to the frame library, with the fake frame as the peer (it keeps no
// copy and draws nothing, so what is measured is the daemon's side and the fake's decoding).
// And the demo dashboard on the fake frame in real time: the traffic on the link, against what
// sending every handed rectangle whole would cost, and the CPU per refresh.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "demo_run.h"
#include "core/globals.h"
#include "dpf/dpf.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "fakes/fake_frame.h"
#include "plugins/plugin.h"
#include "sched/timer.h"
#include "widgets/layout.h"
#include "widgets/widget_classes.h"

namespace {

constexpr const char* SECTION = "Display:dpf";

struct Frame {
    fake::FakeSystem system;
    fake::FakeFrame frame;
    bool ready = false;

    Frame() {
        foreground_mode = 1;
        frame.keep_data = false;
        frame.draw = false;
        frame.record = false;
        system.log_calls = false;
        system.add_bus();
        system.add_usb_device(0, 0x1908, 0x0102, &frame);
        ready = read_config() && drv_init(SECTION, "DPF", 1) == 0;
        if (!ready) return;
        // Something on every layer, half of it translucent, so composition does real work.
        for (int l = 0; l < GFX_LAYERS; ++l) {
            Rgba* layer = gfx_layer(l);
            for (int i = 0; i < layout_rows * layout_cols; ++i)
                layer[i] = Rgba{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 3),
                                static_cast<std::uint8_t>(l * 80), static_cast<std::uint8_t>(i % 2 ? 255 : 128)};
        }
    }
    ~Frame() {
        drv_shutdown(1);
        cfg_release();
        if (!path.empty()) unlink(path.c_str());
    }

    std::string path;
    // A private configuration file with the display section (the store reads only files).
    bool read_config() {
        char name[] = "/tmp/bench_dpf_XXXXXX";
        int fd = mkstemp(name);  // mode 0600, as the security check wants
        if (fd < 0) return false;
        path = name;
        const char text[] = "Display dpf {\n Driver 'DPF'\n Port 'usb'\n}\n";
        bool written = write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
        close(fd);
        return written && cfg_read_file(name) == 0;
    }
};

// gfx_blit of a rectangle: composition, conversion, wrapper, data and status through the fake.
void BM_DriverBlit(benchmark::State& state) {
    Frame f;
    if (!f.ready) {
        state.SkipWithError("driver did not start");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    for (auto _ : state) gfx_blit(0, 0, height, width);
    state.SetBytesProcessed(state.iterations() * width * height * 2);
    state.counters["faults"] = static_cast<double>(f.frame.faults().size());
}
// Full screen; a 20-character text line in 6 x 8 cells; a 40 x 4 cell area at 6 x 8.
BENCHMARK(BM_DriverBlit)->Args({320, 240})->Args({120, 8})->Args({240, 32})->Unit(benchmark::kMicrosecond);

// The library and the fake alone, with pixels already converted: what the driver's part excludes.
void BM_LibraryBlit(benchmark::State& state) {
    Frame f;
    if (!f.ready) {
        state.SkipWithError("driver did not start");
        return;
    }
    DpfDevice* device = nullptr;
    if (dpf_open_device(nullptr, &device) < 0) {
        state.SkipWithError("no frame");
        dpf_close_device(device);
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * 2), 0x5A);
    const DpfRect rect{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
    for (auto _ : state) benchmark::DoNotOptimize(dpf_blit_rect(device, pixels.data(), &rect));
    state.SetBytesProcessed(state.iterations() * width * height * 2);
    dpf_close_device(device);
}
BENCHMARK(BM_LibraryBlit)->Args({320, 240})->Args({120, 8})->Unit(benchmark::kMicrosecond);

// --- The demo dashboard for a while -------------------------------------------------------

// What the rectangles handed to the driver would cost if each went out whole: the data plus
// the 31-byte wrapper and the 13-byte status of its command.
void (*driver_blit)(int, int, int, int) = nullptr;
std::uint64_t whole_bytes = 0;
std::uint64_t whole_transfers = 0;
void counting_blit(int row, int col, int height, int width) {
    whole_bytes += static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(width) * 2 + 44;
    ++whole_transfers;
    driver_blit(row, col, height, width);
}

// Runs the demo for BENCH_DPF_SECONDS (default 60) of real time, as the daemon's main loop does.
void BM_DemoOnTheFrame(benchmark::State& state) {
    const char* env = std::getenv("BENCH_DPF_SECONDS");
    const double seconds = env ? std::atof(env) : 60.0;
    foreground_mode = 1;
    fake::FakeSystem system;
    fake::FakeFrame frame;
    frame.keep_data = false;
    frame.record = false;
    system.log_calls = false;
    system.add_bus();
    system.add_usb_device(0, 0x1908, 0x0102, &frame);
    std::string path;
    if (!bench::read_demo_config("dpf", " Driver 'DPF'\n Port 'usb'\n", &path) || plugins_init() < 0 ||
        drv_init(SECTION, "DPF", 1) != 0) {
        state.SkipWithError("the demo did not start");
        if (!path.empty()) unlink(path.c_str());
        return;
    }
    Driver counting = drv_DPF;
    counting.blit = counting_blit;
    const Driver* real = gfx_set_driver(&counting);
    driver_blit = real->blit;
    register_graphic_widgets();
    layout_load("Demo");

    for (auto _ : state) {
        // The first pass draws every widget once; the steady state is what follows it.
        TimerDelay delay;
        timer_run_due(&delay);
        frame.transfers = frame.link_bytes = frame.pixels_changed = frame.pixels_drawn = 0;
        whole_bytes = whole_transfers = 0;
        const double cpu_start = bench::cpu_seconds();
        const double start = bench::wall_seconds();
        double now = start;
        while (now - start < seconds) {
            if (timer_run_due(&delay) < 0) break;
            timespec wait{delay.tv_sec, delay.tv_nsec};
            nanosleep(&wait, nullptr);
            now = bench::wall_seconds();
        }
        const double cpu = bench::cpu_seconds() - cpu_start;
        const double elapsed = now - start;
        const double changed = static_cast<double>(frame.pixels_changed);
        state.counters["before_B_per_s"] = static_cast<double>(whole_bytes) / elapsed;
        state.counters["before_transfers_per_s"] = static_cast<double>(whole_transfers) / elapsed;
        state.counters["before_B_per_changed_px"] = changed > 0 ? static_cast<double>(whole_bytes) / changed : 0;
        state.counters["after_B_per_s"] = static_cast<double>(frame.link_bytes) / elapsed;
        state.counters["after_transfers_per_s"] = static_cast<double>(frame.transfers) / elapsed;
        state.counters["after_B_per_changed_px"] = changed > 0 ? static_cast<double>(frame.link_bytes) / changed : 0;
        state.counters["changed_px_per_s"] = changed / elapsed;
        // The dashboard's refresh is its one-second group: one refresh a second.
        state.counters["cpu_ms_per_refresh"] = 1000.0 * cpu / elapsed;
        state.counters["faults"] = static_cast<double>(frame.faults().size());
    }

    gfx_set_driver(real);
    drv_shutdown(1);
    release_widgets();
    plugins_exit();
    group_timer_release();
    timer_release();
    cfg_release();
    unlink(path.c_str());
}
BENCHMARK(BM_DemoOnTheFrame)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
