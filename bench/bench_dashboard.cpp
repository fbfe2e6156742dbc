// One refresh of the demo dashboard: every expression of every widget that its layout
// places, evaluated once. The kernel files are read as the freshness rules allow.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "expr/evaluator.h"
#include "expr/plugin.h"
#include "expr/sample_cache.h"

namespace {

timeval fake_now{};
void fake_clock(timeval* now) { *now = fake_now; }

struct Dashboard {
    std::vector<ExprTree> trees;
    std::vector<std::string> texts;
};

std::vector<std::string> split_keys(const std::string& list) {
    std::vector<std::string> keys;
    std::stringstream in(list);
    for (std::string key; std::getline(in, key, '|');)
        if (!key.empty()) keys.push_back(key);
    return keys;
}

// Loads examples/demo.conf (a private copy: the store refuses files others can read).
bool load_dashboard(Dashboard* dashboard) {
    std::string source = __FILE__;
    source = source.substr(0, source.rfind('/')) + "/../examples/demo.conf";
    char path[] = "/tmp/tablotron-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return false;
    {
        std::ifstream in(source);
        std::ofstream out(path);
        out << in.rdbuf();
    }
    fchmod(fd, 0600);
    close(fd);
    int status = cfg_read_file(path);
    std::remove(path);
    if (status != 0) return false;

    plugins_init();
    auto layout = cfg_lookup(nullptr, "Layout", nullptr);
    if (!layout) return false;
    std::string layout_section = "Layout:" + *layout;
    for (const auto& placement : split_keys(cfg_list_keys(layout_section.c_str()))) {
        auto widget = cfg_lookup(layout_section.c_str(), placement.c_str(), nullptr);
        if (!widget) continue;
        std::string section = "Widget:" + *widget;
        for (const auto& key : split_keys(cfg_list_keys(section.c_str()))) {
            const char* text = cfg_lookup_raw(section.c_str(), key.c_str(), nullptr);
            ExprNode* tree = nullptr;
            if (!text || expr_compile(text, &tree) != 0) continue;
            dashboard->trees.emplace_back(tree);
            dashboard->texts.push_back(section + "." + key);
        }
    }
    return !dashboard->trees.empty();
}

void refresh(Dashboard& dashboard) {
    ExprValue value;
    for (auto& tree : dashboard.trees) {
        expr_evaluate(tree.get(), &value);
        benchmark::DoNotOptimize(value.number);
    }
    expr_clear_value(&value);
}

Dashboard& dashboard() {
    static Dashboard* loaded = [] {
        foreground_mode = 1;
        auto* d = new Dashboard;
        if (!load_dashboard(d)) {
            std::fprintf(stderr, "bench_dashboard: cannot load examples/demo.conf\n");
            std::exit(1);
        }
        return d;
    }();
    return *loaded;
}

// The daemon's case: widgets refresh once a second, so every cache is stale and each
// plugin reads its kernel file again. The cache clock is advanced by one second per refresh.
void BM_DashboardRefresh(benchmark::State& state) {
    Dashboard& d = dashboard();
    gettimeofday(&fake_now, nullptr);
    cache_set_clock(fake_clock);
    for (auto _ : state) {
        fake_now.tv_sec += 1;
        refresh(d);
    }
    cache_set_clock(nullptr);
    state.counters["expressions"] = static_cast<double>(d.trees.size());
}
BENCHMARK(BM_DashboardRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// Back-to-back refreshes on the real clock: mostly answered from fresh caches.
void BM_DashboardRefreshFresh(benchmark::State& state) {
    Dashboard& d = dashboard();
    for (auto _ : state) refresh(d);
}
BENCHMARK(BM_DashboardRefreshFresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
