// Worker processes, System V shared memory and semaphore locks.
#include "sched/worker.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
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

int lock_create() {
    const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (id < 0) {
        log_error("fatal error: semget() failed: %s", std::strerror(errno));
        return -1;
    }
    // The value argument of SETVAL travels in a union the caller defines.
    union semun {
        int val;
        semid_ds* buf;
        unsigned short* array;
    } value{};
    value.val = 1;
    semctl(id, 0, SETVAL, value);
    return id;
}

namespace {

timespec now_monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Time left until deadline, or false once it has passed.
bool time_left(const timespec& deadline, timespec* left) {
    const timespec now = now_monotonic();
    long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    if (ns <= 0) return false;
    left->tv_sec = static_cast<time_t>(ns / 1000000000LL);
    left->tv_nsec = static_cast<long>(ns % 1000000000LL);
    return true;
}

}  // namespace

// SEM_UNDO on both steps: the kernel gives a lock back when its holder dies (killed by an
// admin or the OOM killer), instead of leaving it taken for good.
int lock_acquire(int id) {
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO;
    timespec deadline = now_monotonic();
    deadline.tv_sec += LOCK_WAIT_MS / 1000;
    deadline.tv_nsec += (LOCK_WAIT_MS % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    // A signal may interrupt the wait; it goes on for the time that is left.
    timespec left{LOCK_WAIT_MS / 1000, (LOCK_WAIT_MS % 1000) * 1000000L};
    for (;;) {
        if (semtimedop(id, &op, 1, &left) == 0) return 0;
        if (errno != EINTR || !time_left(deadline, &left)) return -1;
    }
}

void lock_release(int id) {
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = 1;
    op.sem_flg = SEM_UNDO;
    while (semop(id, &op, 1) < 0 && errno == EINTR) {
    }
}

void lock_destroy(int id) {
    if (id >= 0) semctl(id, 0, IPC_RMID);
}

// --- owners ---

SharedMemBlock::SharedMemBlock(SharedMemBlock&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      address_(std::exchange(other.address_, nullptr)),
      owner_(std::exchange(other.owner_, -1)) {}

SharedMemBlock& SharedMemBlock::operator=(SharedMemBlock&& other) noexcept {
    if (this != &other) {
        destroy();
        id_ = std::exchange(other.id_, -1);
        address_ = std::exchange(other.address_, nullptr);
        owner_ = std::exchange(other.owner_, -1);
    }
    return *this;
}

int SharedMemBlock::create(std::size_t size) {
    destroy();
    void* address = nullptr;
    const int id = shared_mem_create(&address, size);
    if (id < 0) return -1;
    id_ = id;
    address_ = address;
    owner_ = getpid();
    return 0;
}

void SharedMemBlock::destroy() {
    if (id_ < 0) return;
    shared_mem_destroy(id_, address_);
    id_ = -1;
    address_ = nullptr;
}

SemaphoreLock::SemaphoreLock(SemaphoreLock&& other) noexcept
    : id_(std::exchange(other.id_, -1)), owner_(std::exchange(other.owner_, -1)) {}

SemaphoreLock& SemaphoreLock::operator=(SemaphoreLock&& other) noexcept {
    if (this != &other) {
        destroy();
        id_ = std::exchange(other.id_, -1);
        owner_ = std::exchange(other.owner_, -1);
    }
    return *this;
}

int SemaphoreLock::create() {
    destroy();
    id_ = lock_create();
    owner_ = getpid();
    return id_ < 0 ? -1 : 0;
}

void SemaphoreLock::destroy() {
    if (id_ < 0) return;
    lock_destroy(id_);
    id_ = -1;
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
