// Looks at processes through /proc, for tests of workers and started programs, and waits
// for things that happen in other processes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace test {

// A process can vanish between open and read; its /proc files then fail with ESRCH, which a
// stream turns into an exception. Plain read() gives whatever was there.
inline std::string read_all(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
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
