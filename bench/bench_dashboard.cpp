// One refresh of the demo dashboard: every expression of every widget that its layout
// places, evaluated once. The kernel files are read as the freshness rules allow.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/globals.h"
#include "expr/cfg_lookup.h"
#include "expr/evaluator.h"
#include "expr/sample_cache.h"
#include "plugins/plugin.h"

namespace {

// The cache clock: the real time plus a whole number of seconds, so that a refresh in the
// benchmark meets caches as old as the daemon's once-a-second refresh does, while the calls
// within one refresh see the real time pass between them.
long offset_s = 0;
timeval frozen{};
bool freeze = false;
void bench_clock(timeval* now) {
    if (freeze) {
        *now = frozen;
        return;
    }
    gettimeofday(now, nullptr);
    now->tv_sec += offset_s;
}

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
        auto wclass = cfg_lookup(section.c_str(), "class", "");
        bool text = wclass && strcasecmp(wclass->c_str(), "text") == 0;
        // The properties a widget re-evaluates at each update; style is one for texts only.
        for (const char* key : {"prefix", "expression", "expression2", "postfix", "min", "max", "visible", "style"}) {
            if (std::strcmp(key, "style") == 0 && !text) continue;
            const char* raw = cfg_lookup_raw(section.c_str(), key, nullptr);
            ExprNode* tree = nullptr;
            if (!raw || expr_compile(raw, &tree) != 0) continue;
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

// The daemon's case: widgets refresh once a second, so every cache is stale at the first
// call of a refresh and each plugin reads its kernel file again (more than once when calls
// fall into the same millisecond: ages of 0 ms count as stale).
void BM_DashboardRefresh(benchmark::State& state) {
    Dashboard& d = dashboard();
    cache_set_clock(bench_clock);
    for (auto _ : state) {
        offset_s += 1;
        refresh(d);
    }
    cache_set_clock(nullptr);
    state.counters["expressions"] = static_cast<double>(d.trees.size());
}
BENCHMARK(BM_DashboardRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

// The same expressions answered from fresh caches (every age 5 ms): the cost of evaluation
// and of the plugins that ask the kernel at every call (statfs, uname).
void BM_DashboardFreshCaches(benchmark::State& state) {
    Dashboard& d = dashboard();
    cache_set_clock(bench_clock);
    offset_s += 1000;
    gettimeofday(&frozen, nullptr);
    frozen.tv_sec += offset_s;
    freeze = true;
    refresh(d);  // fills the caches at the frozen time
    frozen.tv_usec += 5000;
    if (frozen.tv_usec >= 1000000) {
        frozen.tv_usec -= 1000000;
        frozen.tv_sec += 1;
    }
    for (auto _ : state) refresh(d);
    freeze = false;
    cache_set_clock(nullptr);
}
BENCHMARK(BM_DashboardFreshCaches)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace
