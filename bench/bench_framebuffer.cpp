// One rectangle through the Framebuffer driver and through the DPF driver, each on its fake.
// The demo dashboard on a 320 x 240 16-bit fake framebuffer in real time, and the same on the
// fake photo frame in the same run: CPU per refresh of each, and the bytes the Framebuffer
// driver writes into the framebuffer's memory against the exact changed pixels. The written
// bytes are found by marking the memory before every pass: what differs from the mark after it
// was written; a byte that still shows its mark was written if the composed screen wants that
// value there (counted, and reported as uncertain).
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
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "fakes/fake_frame.h"
#include "fakes/fake_framebuffer.h"
#include "plugins/plugin.h"
#include "sched/timer.h"
#include "widgets/layout.h"
#include "widgets/widget_classes.h"

namespace {

double run_seconds() {
    const char* env = std::getenv("BENCH_FB_SECONDS");
    return env ? std::atof(env) : 30.0;
}

// The demo on driver for the configured time; after_pass runs after each pass of the timers,
// outside the measured CPU. False when it did not start.
template <typename AfterPass>
bool run_demo(const char* driver, const std::string& display, double* cpu_ms_per_refresh, double* elapsed,
              AfterPass after_pass) {
    foreground_mode = 1;
    std::string path;
    if (!bench::read_demo_config("panel", display, &path) || plugins_init() < 0 ||
        drv_init("Display:panel", driver, 1) != 0) {
        if (!path.empty()) unlink(path.c_str());
        return false;
    }
    register_graphic_widgets();
    layout_load("Demo");
    // The first pass draws every widget once; the steady state is what follows it.
    TimerDelay delay;
    timer_run_due(&delay);
    after_pass(false);
    const double seconds = run_seconds();
    double cpu = 0;
    const double start = bench::wall_seconds();
    double now = start;
    while (now - start < seconds) {
        const double before = bench::cpu_seconds();
        const int result = timer_run_due(&delay);
        cpu += bench::cpu_seconds() - before;
        if (result < 0) break;
        after_pass(true);
        timespec wait{delay.tv_sec, delay.tv_nsec};
        nanosleep(&wait, nullptr);
        now = bench::wall_seconds();
    }
    *elapsed = now - start;
    // The dashboard's refresh is its one-second group: one refresh a second.
    *cpu_ms_per_refresh = 1000.0 * cpu / *elapsed;
    drv_shutdown(1);
    release_widgets();
    plugins_exit();
    group_timer_release();
    timer_release();
    cfg_release();
    unlink(path.c_str());
    return true;
}

// A private configuration file with the display section (the store reads only files).
struct Config {
    std::string path;
    explicit Config(const std::string& display) {
        char name[] = "/tmp/bench_fb_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) return;
        const std::string text = "Display panel {\n" + display + "}\n";
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (written && cfg_read_file(name) == 0) path = name;
    }
    ~Config() {
        cfg_release();
        if (!path.empty()) unlink(path.c_str());
    }
};

// gfx_blit of a rectangle on either driver: composition, conversion, the comparison with what
// the device shows and, when the content changed (range 2), the transfer. The same rectangles
// as bench_dpf's BM_DriverBlit.
void blit_on(benchmark::State& state, const char* driver, const std::string& display) {
    foreground_mode = 1;
    fake::FakeFramebuffer screen(320, 240, 16, true);
    fake::FakeFbSystem system;
    system.log_calls = false;
    system.add("/dev/fb0", &screen);
    fake::FakeSystem usb;
    fake::FakeFrame frame;
    frame.keep_data = false;
    frame.record = false;
    frame.draw = false;
    usb.log_calls = false;
    usb.add_bus();
    usb.add_usb_device(0, 0x1908, 0x0102, &frame);
    Config config(display);
    if (config.path.empty() || drv_init("Display:panel", driver, 1) != 0) {
        state.SkipWithError("driver did not start");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool change = state.range(2) != 0;
    Rgba* layer = gfx_layer(1);
    std::uint8_t shade = 0;
    for (auto _ : state) {
        if (change) {
            // A text's worth of change: every fourth pixel of the rectangle.
            ++shade;
            for (int r = 0; r < height; ++r)
                for (int c = r % 4; c < width; c += 4) layer[r * layout_cols + c] = Rgba{shade, 40, 80, 255};
        }
        gfx_blit(0, 0, height, width);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
    drv_shutdown(1);
}
void BM_FramebufferBlit(benchmark::State& state) {
    blit_on(state, "Framebuffer", " Driver 'Framebuffer'\n Device '/dev/fb0'\n");
}
void BM_FrameBlit(benchmark::State& state) { blit_on(state, "DPF", " Driver 'DPF'\n Port 'usb0'\n"); }
// Full screen; a 20-character text line in 6 x 8 cells; a 40 x 4 cell area; unchanged, changed.
BENCHMARK(BM_FramebufferBlit)->ArgsProduct({{320}, {240}, {0, 1}})->Args({120, 8, 0})->Args({120, 8, 1})->Args({240, 32, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBlit)->ArgsProduct({{320}, {240}, {0, 1}})->Args({120, 8, 0})->Args({120, 8, 1})->Args({240, 32, 1})->Unit(benchmark::kMicrosecond);

void BM_DemoOnTheFramebufferAndTheFrame(benchmark::State& state) {
    for (auto _ : state) {
        fake::FakeFramebuffer screen(320, 240, 16, true);
        fake::FakeFbSystem system;
        system.log_calls = false;
        system.add("/dev/fb0", &screen);
        std::vector<unsigned char> truth;  // what the screen shows, bit for bit
        std::uint64_t written = 0, changed_pixels = 0, uncertain = 0;
        double fb_ms = 0, elapsed = 0;
        const bool started = run_demo("Framebuffer", " Driver 'Framebuffer'\n Device '/dev/fb0'\n", &fb_ms, &elapsed,
                                      [&](bool count) {
            std::vector<unsigned char>& memory = screen.memory;
            if (count) {
                for (std::size_t p = 0; p < truth.size() / 2; ++p) {
                    bool differs = false;
                    for (std::size_t b = 2 * p; b < 2 * p + 2; ++b) {
                        const auto mark = static_cast<unsigned char>(truth[b] ^ 0xFF);
                        unsigned char now = memory[b];
                        if (now != mark) {
                            ++written;
                        } else {
                            // Unwritten, or written with the mark's value: the composed screen says.
                            const Rgba c = gfx_get_pixel(static_cast<int>(p / 320), static_cast<int>(p % 320));
                            const auto v = static_cast<std::uint16_t>(screen.value_of(c.R, c.G, c.B));
                            if (reinterpret_cast<const unsigned char*>(&v)[b - 2 * p] == mark) {
                                ++written;
                                ++uncertain;
                            } else {
                                now = truth[b];
                            }
                        }
                        differs = differs || now != truth[b];
                        truth[b] = now;
                    }
                    changed_pixels += differs;
                }
            } else {
                truth = memory;
            }
            for (std::size_t b = 0; b < memory.size(); ++b) memory[b] = static_cast<unsigned char>(truth[b] ^ 0xFF);
        });
        if (!started) {
            state.SkipWithError("the demo did not start on the framebuffer");
            return;
        }
        state.counters["fb_cpu_ms_per_refresh"] = fb_ms;
        state.counters["fb_B_written_per_s"] = static_cast<double>(written) / elapsed;
        state.counters["fb_changed_px_per_s"] = static_cast<double>(changed_pixels) / elapsed;
        state.counters["fb_B_per_changed_B"] =
            changed_pixels ? static_cast<double>(written) / (2.0 * static_cast<double>(changed_pixels)) : 0;
        state.counters["fb_uncertain_B"] = static_cast<double>(uncertain);

        fake::FakeSystem usb;
        fake::FakeFrame frame;
        frame.keep_data = false;
        frame.record = false;
        frame.draw = false;  // the fake's decoding is not the driver's cost
        usb.log_calls = false;
        usb.add_bus();
        usb.add_usb_device(0, 0x1908, 0x0102, &frame);
        double dpf_ms = 0;
        if (!run_demo("DPF", " Driver 'DPF'\n Port 'usb0'\n", &dpf_ms, &elapsed, [](bool) {})) {
            state.SkipWithError("the demo did not start on the frame");
            return;
        }
        state.counters["dpf_cpu_ms_per_refresh"] = dpf_ms;
    }
}
BENCHMARK(BM_DemoOnTheFramebufferAndTheFrame)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
