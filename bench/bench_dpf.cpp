// Host-side cost of a screen update on the photo frame: compose the layers, convert to 5-6-5
// and hand the rectangle to the frame library, with the fake frame as the peer (it keeps no
// copy and draws nothing, so what is measured is the daemon's side and the fake's decoding).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "dpf/dpf.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"
#include "fakes/fake_frame.h"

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

}  // namespace
