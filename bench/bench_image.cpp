// One refresh of the demo dashboard on the Image driver: a second of timer time (every widget
// of the 1000 ms group updates, draws and transfers), then the driver's flush writes the file.
// Goals: at most 6 ms of CPU per refresh, a file at most about twice the 14 KB that the
// painter of one rectangle per dot wrote.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cfg.h"
#include "core/globals.h"
#include "drivers/drv.h"
#include "expr/sample_cache.h"
#include "plugins/plugin.h"
#include "sched/timer.h"
#include "widgets/layout.h"
#include "widgets/widget_classes.h"

namespace {

timeval fake_now{};
void fake_clock(timeval* now) { *now = fake_now; }
void advance(int ms) {
    fake_now.tv_usec += ms * 1000;
    fake_now.tv_sec += fake_now.tv_usec / 1000000;
    fake_now.tv_usec %= 1000000;
    TimerDelay delay;
    timer_run_due(&delay);
}

struct Demo {
    std::string dir;
    std::string output;
    bool ok = false;

    Demo() {
        foreground_mode = 1;
        char templ[] = "/tmp/tablotron-bench-XXXXXX";
        if (!mkdtemp(templ)) return;
        dir = templ;
        std::string source = __FILE__;
        source = source.substr(0, source.rfind('/')) + "/../examples/demo.conf";
        const std::string conf = dir + "/demo.conf";
        {
            std::ifstream in(source);
            std::ofstream out(conf);
            out << in.rdbuf();
        }
        chmod(conf.c_str(), 0600);
        output = dir + "/demo.png";
        output_file = output.c_str();
        gettimeofday(&fake_now, nullptr);
        timer_set_clock(fake_clock);
        cache_set_clock(fake_clock);
        ok = cfg_read_file(conf.c_str()) == 0 && plugins_init() == 0 && drv_init("Display:Image", "Image", 1) == 0 &&
             register_graphic_widgets() == 0 && layout_load("Demo") == 0;
    }
    ~Demo() {
        drv_shutdown(1);
        release_widgets();
        cfg_release();
        plugins_exit();
        group_timer_release();
        timer_release();
        timer_set_clock(nullptr);
        cache_set_clock(nullptr);
        output_file = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_ImageDemoRefresh(benchmark::State& state) {
    Demo demo;
    if (!demo.ok) {
        state.SkipWithError("the demo dashboard did not start");
        return;
    }
    advance(1000);
    for (auto _ : state) {
        advance(900);
        advance(100);
    }
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(demo.output, ec);
    state.counters["file_bytes"] = ec ? 0.0 : static_cast<double>(bytes);
    state.SetLabel("goals: 6 ms CPU per refresh, file at most 28000 bytes");
}
BENCHMARK(BM_ImageDemoRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
