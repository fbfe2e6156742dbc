// What the demo dashboard's refresh costs at the least on this machine: a process that does
// nothing but what the daemon cannot leave out. It wakes as the daemon does (a 1000 ms grid for
// the refresh, through poll with millisecond timeouts; the processor name's scroll steps stay
// idle while the name fits) and, at every refresh, reads the kernel files the dashboard shows
// (kept open, one seek and reads to the end each). bench/whole_process.sh runs it beside the
// daemon and prints its CPU time as the floor under the daemon's figure.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace {

volatile std::sig_atomic_t stop = 0;

void on_signal(int) { stop = 1; }

long long now_us() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void read_all(int fd) {
    static char buffer[4096];
    if (fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return;
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

int main() {
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);
    const char* files[] = {"/proc/stat", "/proc/meminfo", "/proc/net/dev", "/proc/loadavg", "/proc/uptime"};
    int fds[5];
    for (int i = 0; i < 5; ++i) fds[i] = open(files[i], O_RDONLY);

    const long long start = now_us();
    long long refresh = start;
    while (!stop) {
        const long long now = now_us();
        if (now >= refresh) {
            for (int fd : fds) read_all(fd);
            while (refresh <= now) refresh += 1000000;
        }
        const long long wait_us = refresh - now_us();
        poll(nullptr, 0, wait_us > 0 ? static_cast<int>((wait_us + 999) / 1000) : 0);
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return 0;
}
