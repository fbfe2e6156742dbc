// Shared by the benchmarks that run the demo dashboard inside their own process.
#pragma once

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/cfg.h"

namespace bench {

inline double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// examples/demo.conf with a display section `name` in place of the Image display: the driver's
// keys (one a line), then the demo's font and colours. In a private file (the store refuses files
// that others can read), read into the store; *path is set as soon as the file exists.
inline bool read_demo_config(const std::string& name, const std::string& driver_keys, std::string* path) {
    std::string source = __FILE__;
    source = source.substr(0, source.rfind('/')) + "/../examples/demo.conf";
    char file[] = "/tmp/bench_demo_XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0) return false;
    close(fd);
    *path = file;
    {
        std::ifstream in(source);
        std::ofstream out(file);
        if (!in || !out) return false;
        out << in.rdbuf();
        out << "\nDisplay " << name << " {\n" << driver_keys
            << " Font '6x8'\n basecolor '0c1a24'\n foreground 'd8e4ecff'\n background '00000000'\n}\n";
    }
    chmod(file, 0600);
    return cfg_read_file(file) == 0;
}

}  // namespace bench
