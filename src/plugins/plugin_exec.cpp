// Plugin 'exec': the output of shell commands, each run again and again by a worker
// process, so that a slow command never stalls the display.
#include "plugins/plugin_exec.h"

#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/fmt.h"
#include "core/log.h"
#include "expr/sample_cache.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "sched/worker.h"

namespace {

constexpr int MAX_WORKERS = 16;
constexpr std::size_t SEGMENT_SIZE = 4096;  // the output of one run, terminator included
constexpr int MIN_INTERVAL_MS = 10;
constexpr int FRESH_MS = 10;  // the segment is copied at most this often per command

struct ExecWorker {
    // 64 bits: an hourly command is 3.6e9 us, more than a 32-bit long holds.
    std::int64_t interval_us = 0;
    // A worker that died is started again, after a pause that grows while it keeps dying.
    std::int64_t restart_at_us = 0;  // monotonic time of the next start; 0: it runs
    std::int64_t started_us = 0;
    int pause_ms = 0;
    WorkerProcess process;
    SharedMemBlock segment;
    std::string command;
    std::string key;
};

// Latest output copied from each worker's segment.
SampleCache exec_cache;
std::array<ExecWorker, MAX_WORKERS> workers;
int used_workers = 0;

// CRC-16 (reflected polynomial 0x8408, start 0xFFFF, no final XOR) over the bytes taken as
// signed values, as the keys in worker names have always been computed.
std::uint16_t command_crc(const char* command) {
    std::uint16_t crc = 0xFFFF;
    for (const char* p = command; *p; ++p) {
        crc ^= static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(*p)));
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

// Cache entries are per command, not per key: two commands whose keys collide must
// each show their own output. The key stays in front for the worker's name.
std::string cache_key_of(const char* key, const char* command) {
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (const char* p = command; *p; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ULL;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%s-%016llx", key, static_cast<unsigned long long>(hash));
    return text;
}

ExecWorker* find_worker(const char* command) {
    for (int i = 0; i < used_workers; ++i)
        if (workers[i].command == command) return &workers[i];
    return nullptr;
}

constexpr int FIRST_PAUSE_MS = 1000;
constexpr int LAST_PAUSE_MS = 60000;
// A worker that ran this long before it died is not "dying again": it restarts at once.
constexpr std::int64_t STABLE_US = 60LL * 1000000;

std::int64_t now_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void sleep_us(std::int64_t us) {
    timespec left{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Runs the command once; its output without trailing line ends goes into output. A command
// that prints nothing gives the empty text, which is no error; a real read error is
// reported once per worker (read_error_reported), not on every run.
void run_command(const char* command, char (&output)[SEGMENT_SIZE], bool* read_error_reported) {
    output[0] = '\0';
    FILE* pipe = popen(command, "r");
    if (!pipe) {
        log_error("exec error: could not run pipe '%s': %s", command, std::strerror(errno));
        return;
    }
    errno = 0;
    std::size_t length = std::fread(output, 1, SEGMENT_SIZE - 1, pipe);
    if (length == 0 && std::ferror(pipe) && !*read_error_reported) {
        log_error("exec error: could not read from pipe '%s': %s", command, std::strerror(errno));
        *read_error_reported = true;
    }
    pclose(pipe);
    output[length] = '\0';
    length = std::strlen(output);
    while (length > 0 && (output[length - 1] == '\n' || output[length - 1] == '\r')) output[--length] = '\0';
}

// Body of a worker process; never returns.
void exec_worker(void* data) {
    const ExecWorker& worker = *static_cast<ExecWorker*>(data);
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    char output[SEGMENT_SIZE];
    bool read_error_reported = false;
    for (;;) {
        run_command(worker.command.c_str(), output, &read_error_reported);
        {
            // Not taken in time (the main process stopped?): this run's output is dropped.
            LockGuard hold(worker.segment.lock());
            if (hold.held()) std::memcpy(worker.segment.address(), output, std::strlen(output) + 1);
        }
        sleep_us(worker.interval_us);
    }
}

void stop_worker(ExecWorker& worker) {
    worker.process.stop();
    worker.command.clear();
    worker.key.clear();
    worker.segment.destroy();
    worker.interval_us = 0;
    worker.restart_at_us = 0;
    worker.pause_ms = 0;
}

int fork_worker(ExecWorker& worker) {
    char name[10];
    fmt_bounded(name, sizeof name, "exec-%s", worker.key.c_str());
    worker.started_us = now_us();
    return worker.process.start(name, exec_worker, &worker);
}

// A worker that ended (killed, crashed) is reaped and reported once, and started again:
// at once the first time, then after a pause that doubles while it keeps dying soon.
void supervise(ExecWorker& worker) {
    int status = 0;
    if (worker.restart_at_us == 0 && worker.process.ended(&status)) {
        const std::int64_t now = now_us();
        if (now - worker.started_us >= STABLE_US) worker.pause_ms = 0;
        char how[32];
        if (WIFSIGNALED(status))
            std::snprintf(how, sizeof how, "signal %d", WTERMSIG(status));
        else
            std::snprintf(how, sizeof how, "exit status %d", WEXITSTATUS(status));
        log_error("thread exec-%s ended (%s), starting it again in %d ms", worker.key.c_str(), how, worker.pause_ms);
        worker.restart_at_us = now + static_cast<std::int64_t>(worker.pause_ms) * 1000;
        worker.pause_ms = worker.pause_ms == 0 ? FIRST_PAUSE_MS : std::min(2 * worker.pause_ms, LAST_PAUSE_MS);
    }
    if (worker.restart_at_us != 0 && now_us() >= worker.restart_at_us) {
        worker.restart_at_us = 0;
        if (fork_worker(worker) != 0) worker.restart_at_us = now_us() + static_cast<std::int64_t>(worker.pause_ms) * 1000;
    }
}

int start_worker(const char* command, const char* key, std::int64_t interval_us) {
    if (used_workers >= MAX_WORKERS) {
        log_error("cannot create exec thread <%s>: thread buffer full!", command);
        return -1;
    }
    ExecWorker& worker = workers[used_workers];
    worker.interval_us = interval_us;
    worker.command = command;
    worker.key = key;
    const char* reason = nullptr;
    if (worker.segment.create(SEGMENT_SIZE) != 0) {
        reason = "cannot create exec thread <%s>: shared memory allocation failed!";
    } else if (fork_worker(worker) != 0) {
        reason = "cannot create exec thread <%s>: fork failed?!";
    }
    if (reason) {
        if (*reason) log_error(reason, command);
        stop_worker(worker);
        return -1;
    }
    ++used_workers;
    return 0;
}

int refresh(const char* command, const char* key, const std::string& cache_key, int interval_ms) {
    // The first call is told by the missing sample, not by a negative age: after the clock
    // was set back the age of a known command is negative too, and taking that for a first
    // call would start a second worker for it.
    if (!cache_get(&exec_cache, cache_key.c_str(), nullptr)) {
        cache_put(&exec_cache, cache_key.c_str(), "");
        if (interval_ms < MIN_INTERVAL_MS) {
            log_error("exec(%s): delay %d is too short! using 10 msec", command, interval_ms);
            interval_ms = MIN_INTERVAL_MS;
        }
        return start_worker(command, key, static_cast<std::int64_t>(interval_ms) * 1000);
    }
    const int age = cache_age(&exec_cache, cache_key.c_str());
    if (age >= 1 && age <= FRESH_MS) return 0;

    ExecWorker* worker = find_worker(command);
    if (!worker) {
        log_error("internal error: could not find thread exec-%s", key);
        return -1;
    }
    supervise(*worker);
    char output[SEGMENT_SIZE];
    {
        // Bounded: a holder that stopped must not freeze the display; the last output stays.
        LockGuard hold(worker->segment.lock());
        if (!hold.held()) return 0;
        const auto* segment = static_cast<const char*>(worker->segment.address());
        const std::size_t length = strnlen(segment, SEGMENT_SIZE - 1);
        std::memcpy(output, segment, length);
        output[length] = '\0';
    }
    cache_put(&exec_cache, cache_key.c_str(), output);
    return 0;
}

int to_int(double number) {
    if (std::isnan(number)) return 0;
    return static_cast<int>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(number))));
}

// exec(command, interval in ms): the latest output of the command, "" at first.
void my_exec(ExprValue* result, ExprValue* command_arg, ExprValue* interval_arg) {
    const char* command = expr_to_string(command_arg);
    if (!command) command = "";
    const int interval = to_int(expr_to_number(interval_arg));
    char key[8];
    std::snprintf(key, sizeof key, "%x", static_cast<unsigned>(command_crc(command)));
    const std::string cache_key = cache_key_of(key, command);
    if (refresh(command, key, cache_key, interval) != 0) {
        expr_set_string(result, "");
        return;
    }
    const char* text = cache_get(&exec_cache, cache_key.c_str(), nullptr);
    expr_set_string(result, text ? text : "");
}

}  // namespace

int exec_worker_resources(int index, ExecWorkerResources* out) {
    if (index < 0 || index >= used_workers) return -1;
    const ExecWorker& worker = workers[index];
    *out = {worker.process.pid(), worker.segment.id()};
    return 0;
}

int plugin_init_exec() {
    cache_init(&exec_cache);
    expr_register_function("exec", 2, my_exec);
    return 0;
}

void plugin_exit_exec() {
    for (int i = 0; i < used_workers; ++i) stop_worker(workers[i]);
    used_workers = 0;
    cache_release(&exec_cache);
}
