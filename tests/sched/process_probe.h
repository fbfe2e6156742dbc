// Looks at processes through /proc, for tests of workers and started programs, and waits
// for things that happen in other processes.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace test {

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls until ready() holds or about ten seconds have passed.
inline bool eventually(const std::function<bool()>& ready) {
    for (int i = 0; i < 1000; ++i) {
        if (ready()) return true;
        usleep(10000);
    }
    return ready();
}

struct ProcState {
    char state = 0;  // 0 when the process does not exist
    int ppid = 0;
    int pgrp = 0;
};

inline ProcState proc_state(const std::string& pid) {
    ProcState out;
    const std::string stat = read_all("/proc/" + pid + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return out;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d", &out.state, &out.ppid, &out.pgrp) != 3) out.state = 0;
    return out;
}

// Gone, or a zombie waiting for whoever inherited it: either way no longer running.
inline bool not_running(pid_t pid) {
    const char state = proc_state(std::to_string(pid)).state;
    return state == 0 || state == 'Z';
}

// Number of processes for which match(state) holds.
inline int count_processes(const std::function<bool(const ProcState&)>& match) {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const ProcState state = proc_state(entry->d_name);
        if (state.state && match(state)) ++count;
    }
    closedir(proc);
    return count;
}

inline int running_in_group(pid_t group) {
    return count_processes([&](const ProcState& p) { return p.pgrp == group && p.state != 'Z'; });
}

inline int zombie_children() {
    return count_processes([](const ProcState& p) { return p.ppid == getpid() && p.state == 'Z'; });
}

}  // namespace test
