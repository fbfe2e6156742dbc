// Worker processes, System V shared memory and the locks inside it.
#include "sched/worker.h"

#include <signal.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/globals.h"
#include "core/log.h"

namespace {

// Process listings show the argument vector's memory: overwrite argv[0] in place, never
// beyond its length, and zero the rest so no tail of the old name remains.
void show_name(const char* name) {
    if (program_argc < 1 || !program_argv || !program_argv[0]) return;
    const std::size_t length = std::strlen(program_argv[0]);
    std::strncpy(program_argv[0], name, length);
}

}  // namespace

void restore_child_signals() {
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
}

pid_t worker_start(const char* name, WorkerFunction function, void* data) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        log_error("fatal error: fork(%s) failed: %s", name, std::strerror(errno));
        return -1;
    }
    if (pid > 0) {
        // Its own process group, so that stopping it also stops the command it runs.
        // Set on both sides: whichever runs first wins the race against a quick stop.
        setpgid(pid, pid);
        log_info("forked process %d for thread %s", static_cast<int>(pid), name);
        return pid;
    }
    setpgid(0, 0);
    // A worker only serves the main process: it goes with it also when the main process is
    // killed or crashes and cannot stop it, instead of running its command for ever. The
    // check after the request covers a main process that ended before it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    restore_child_signals();
    log_info("thread %s starting...", name);
    show_name(name);
    function(data);
    log_info("thread %s ended.", name);
    // _exit: the copy of the main process's objects must not run their destructors here
    // (they would remove segments and kill workers that belong to the main process).
    _exit(0);
}

void worker_stop(pid_t pid) {
    if (pid <= 0) return;
    // The whole group: the worker and the shell and command it may be running. A worker
    // that had no time to make its group yet is killed by its own id.
    if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
    // Reaped at once, so no zombie stays behind (nor across a restart by exec).
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

int shared_mem_create(void** address, std::size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        log_error("fatal error: shmget() failed: %s", std::strerror(errno));
        return -1;
    }
    void* attached = shmat(id, nullptr, 0);
    if (attached == reinterpret_cast<void*>(-1)) {
        log_error("fatal error: shmat() failed: %s", std::strerror(errno));
        // Not attached anywhere: remove it rather than leave it in the system.
        shmctl(id, IPC_RMID, nullptr);
        return -1;
    }
    // Marked for removal at once: workers inherit the attachment when they are forked, so
    // the kernel frees the segment with its last user, also when the daemon is killed.
    shmctl(id, IPC_RMID, nullptr);
    *address = attached;
    return id;
}

void shared_mem_destroy(int id, void* address) {
    if (address) shmdt(address);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

namespace {

timespec deadline_after_ms(long ms) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

int lock_init(SharedLock* lock) {
    pthread_mutexattr_t attributes;
    int error = pthread_mutexattr_init(&attributes);
    if (error == 0) {
        error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        if (error == 0) error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        if (error == 0) error = pthread_mutex_init(&lock->mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    if (error != 0) {
        log_error("fatal error: pthread_mutex_init() failed: %s", std::strerror(error));
        return -1;
    }
    return 0;
}

int lock_acquire(SharedLock* lock) {
    // Against the monotonic clock: setting the wall clock must neither stretch nor cut the
    // wait. The wait is not cut short by signals.
    const timespec deadline = deadline_after_ms(LOCK_WAIT_MS);
    const int error = pthread_mutex_clocklock(&lock->mutex, CLOCK_MONOTONIC, &deadline);
    if (error == 0) return 0;
    if (error == EOWNERDEAD) {
        // Its holder died inside: the data stays as it left them (the readers copy bounded
        // texts and whole records), and the lock is usable again from here on.
        pthread_mutex_consistent(&lock->mutex);
        return 0;
    }
    return -1;
}

void lock_release(SharedLock* lock) { pthread_mutex_unlock(&lock->mutex); }

void lock_destroy(SharedLock* lock) { pthread_mutex_destroy(&lock->mutex); }

// --- owners ---

SharedMemBlock::SharedMemBlock(SharedMemBlock&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      address_(std::exchange(other.address_, nullptr)),
      lock_(std::exchange(other.lock_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      owner_(std::exchange(other.owner_, -1)) {}

SharedMemBlock& SharedMemBlock::operator=(SharedMemBlock&& other) noexcept {
    if (this != &other) {
        destroy();
        id_ = std::exchange(other.id_, -1);
        address_ = std::exchange(other.address_, nullptr);
        lock_ = std::exchange(other.lock_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        owner_ = std::exchange(other.owner_, -1);
    }
    return *this;
}

namespace {

// The lock in front, the data behind it at an address fit for any type.
constexpr std::size_t DATA_OFFSET =
    (sizeof(SharedLock) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

}  // namespace

int SharedMemBlock::create(std::size_t size) {
    destroy();
    if (size > SIZE_MAX - DATA_OFFSET) {
        log_error("fatal error: shmget() failed: %s", std::strerror(EINVAL));
        return -1;
    }
    void* address = nullptr;
    const int id = shared_mem_create(&address, DATA_OFFSET + size);
    if (id < 0) return -1;
    auto* lock = static_cast<SharedLock*>(address);
    if (lock_init(lock) != 0) {
        shared_mem_destroy(id, address);
        return -1;
    }
    id_ = id;
    address_ = address;
    lock_ = lock;
    data_ = static_cast<char*>(address) + DATA_OFFSET;
    owner_ = getpid();
    return 0;
}

void SharedMemBlock::destroy() {
    if (id_ < 0) return;
    lock_destroy(lock_);
    shared_mem_destroy(id_, address_);
    id_ = -1;
    address_ = nullptr;
    lock_ = nullptr;
    data_ = nullptr;
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), owner_(std::exchange(other.owner_, -1)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        owner_ = std::exchange(other.owner_, -1);
    }
    return *this;
}

int WorkerProcess::start(const char* name, WorkerFunction function, void* data) {
    stop();
    pid_ = worker_start(name, function, data);
    owner_ = getpid();
    return pid_ < 0 ? -1 : 0;
}

void WorkerProcess::stop() {
    if (pid_ < 0) return;
    worker_stop(pid_);
    pid_ = -1;
}

bool WorkerProcess::ended(int* status) {
    if (pid_ < 0) return false;
    int raw = 0;
    const pid_t got = waitpid(pid_, &raw, WNOHANG);
    if (got == 0) return false;
    if (got < 0) {
        // With SIGCHLD ignored (button_exec) the system reaps children itself: gone is gone.
        if (errno != ECHILD || kill(pid_, 0) == 0 || errno != ESRCH) return false;
        raw = 0;
    }
    if (status) *status = raw;
    pid_ = -1;
    return true;
}
