// Composition of the layered framebuffer and a full-frame transfer through the Image driver.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "drivers/gfx.h"

namespace {

constexpr int ROWS = 240;
constexpr int COLS = 320;

// A mix that takes every path of the composition: empty, opaque and blended pixels on all layers.
void fill_layers() {
    for (int l = 0; l < GFX_LAYERS; ++l) {
        Rgba* layer = gfx_layer(l);
        for (int i = 0; i < layout_rows * layout_cols; ++i) {
            // The unsigned multiply wraps, and its top byte, 0 to 255, picks the pixel's kind:
            // below 96 is empty, 96 to 159 opaque, and from 160 up the byte is itself the alpha.
            // On layer 0, i = 1 gives 158 and so alpha 255, i = 2 gives 60 and alpha 0, i = 3
            // gives 218 and blends.
            const unsigned v = static_cast<unsigned>(i * 2654435761u + l * 40503u) >> 24;
            const std::uint8_t alpha = v < 96 ? 0 : v < 160 ? 255 : static_cast<std::uint8_t>(v);
            layer[i] = Rgba{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(l * 80), alpha};
        }
    }
}

void BM_ComposeFullFrame(benchmark::State& state) {
    display_rows = ROWS;
    display_cols = COLS;
    // The callbacks can stay null because this benchmark only reads composed pixels and never
    // blits. Static storage keeps the pointer valid after the call.
    static constexpr Driver BENCH{"Bench", nullptr, nullptr, nullptr, nullptr, nullptr};
    if (gfx_init("Display:Bench", &BENCH) != 0) {
        state.SkipWithError("gfx_init failed");
        return;
    }
    fill_layers();
    for (auto _ : state) {
        // Summing all channels and handing the sum to DoNotOptimize keeps the compiler from
        // dropping the reads.
        unsigned sum = 0;
        for (int r = 0; r < ROWS; ++r)
            for (int c = 0; c < COLS; ++c) {
                const Rgba p = gfx_get_pixel(r, c);
                sum += p.R + p.G + p.B + p.A;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * ROWS * COLS);
    gfx_quit();
}
BENCHMARK(BM_ComposeFullFrame);

// The Image driver reads its settings from a configuration file and writes into a folder.
struct ImageSetup {
    std::string dir;
    std::string output;
    bool ok = false;

    ImageSetup() {
        char templ[] = "/tmp/tablotron-bench-XXXXXX";
        if (!mkdtemp(templ)) return;
        dir = templ;
        // The inner scope closes the stream, so the text is on disk before cfg_read_file opens the
        // file.
        const std::string conf = dir + "/bench.conf";
        {
            std::ofstream out(conf);
            out << "Display Bench {\n Driver 'Image'\n Format 'PNG'\n Size '" << COLS << "x" << ROWS << "'\n font '6x8'\n}\n";
        }
        chmod(conf.c_str(), 0600);
        output = dir + "/bench.png";
        // Borrows the buffer of the output member, which must therefore stay unchanged until the
        // destructor resets the pointer.
        output_file = output.c_str();
        ok = cfg_read_file(conf.c_str()) == 0 && drv_init("Display:Bench", "Image", 1) == 0;
    }
    // Shuts the driver down while its configuration, output path and folder still exist. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    ~ImageSetup() {
        if (ok) drv_shutdown(1);
        cfg_release();
        output_file = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Every frame differs from the last, so each pixel is composed, compared and stored.
void BM_ImageBlitFullFrame(benchmark::State& state) {
    ImageSetup setup;
    if (!setup.ok) {
        state.SkipWithError("Image driver did not start");
        return;
    }
    fill_layers();
    const std::size_t n = static_cast<std::size_t>(layout_rows) * layout_cols;
    std::vector<Rgba> frames[2];
    frames[0].assign(gfx_layer(0), gfx_layer(0) + n);
    frames[1] = frames[0];
    // 255 - R never equals R, so every pixel of the layer changes between frames: 158 becomes 97.
    for (auto& p : frames[1]) p = Rgba{static_cast<std::uint8_t>(255 - p.R), p.G, p.B, 255};
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Layer 0 already holds frame 0, so k flips to 1 before the first copy. The copy is kept
        // out of the measured time.
        std::memcpy(gfx_layer(0), frames[k ^= 1].data(), n * sizeof(Rgba));
        state.ResumeTiming();
        gfx_blit(0, 0, ROWS, COLS);
    }
    state.SetItemsProcessed(state.iterations() * ROWS * COLS);
}
BENCHMARK(BM_ImageBlitFullFrame);

}  // namespace
