// Worker processes (called threads in messages) that share one System V segment with the
// main process, guarded by a System V semaphore used as a mutex.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

using WorkerFunction = void (*)(void* data);

// Longest wait for a lock: a holder keeps it only while it copies one result.
constexpr long LOCK_WAIT_MS = 500;

// Forks a worker running function(data); it shows up in process listings under name.
// The worker's pid in the main process, -1 when fork failed; never returns in the worker.
pid_t worker_start(const char* name, WorkerFunction function, void* data);
// Kills the worker together with any command it is running, and reaps it.
void worker_stop(pid_t pid);

// Private segment of size bytes (mode 0600): its id, with *address set; -1 on failure.
int shared_mem_create(void** address, std::size_t size);
void shared_mem_destroy(int id, void* address);

// Private set of one semaphore (mode 0600) with value 1: its id; -1 on failure.
int lock_create();
// Waits at most LOCK_WAIT_MS: 0 with the lock taken, -1 without it. A holder that dies
// gives the lock back through the kernel, so only a stopped holder makes it time out.
int lock_acquire(int id);
void lock_release(int id);
void lock_destroy(int id);

// Puts back the dispositions that commands started from the daemon must not inherit:
// an ignored SIGCHLD makes their waits fail, an ignored SIGPIPE keeps them writing into
// closed pipes. For children that run commands; workers get it from worker_start.
void restore_child_signals();

// Owners of the resources above, for plugins that keep them in records. A destructor
// releases only in the process that made the resource: a forked child that leaves by
// exit() runs the destructors of its copies, and must not remove the parent's segments
// or kill its workers.
class SharedMemBlock {
public:
    SharedMemBlock() = default;
    ~SharedMemBlock() {
        if (owner_ == getpid()) destroy();
    }
    SharedMemBlock(SharedMemBlock&& other) noexcept;
    SharedMemBlock& operator=(SharedMemBlock&& other) noexcept;
    int create(std::size_t size);  // 0, or -1 with the reason reported
    void destroy();
    int id() const { return id_; }
    void* address() const { return address_; }
    explicit operator bool() const { return id_ >= 0; }

private:
    int id_ = -1;
    void* address_ = nullptr;
    pid_t owner_ = -1;
};

class SemaphoreLock {
public:
    SemaphoreLock() = default;
    ~SemaphoreLock() {
        if (owner_ == getpid()) destroy();
    }
    SemaphoreLock(SemaphoreLock&& other) noexcept;
    SemaphoreLock& operator=(SemaphoreLock&& other) noexcept;
    int create();  // 0, or -1 with the reason reported
    void destroy();
    int id() const { return id_; }
    explicit operator bool() const { return id_ >= 0; }

private:
    int id_ = -1;
    pid_t owner_ = -1;
};

// Holds a lock for one scope, if it could be taken in time (held()).
class LockGuard {
public:
    explicit LockGuard(int lock_id) : id_(lock_id), held_(lock_acquire(id_) == 0) {}
    ~LockGuard() {
        if (held_) lock_release(id_);
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    bool held() const { return held_; }

private:
    int id_;
    bool held_;
};

class WorkerProcess {
public:
    WorkerProcess() = default;
    ~WorkerProcess() {
        if (owner_ == getpid()) stop();
    }
    WorkerProcess(WorkerProcess&& other) noexcept;
    WorkerProcess& operator=(WorkerProcess&& other) noexcept;
    int start(const char* name, WorkerFunction function, void* data);  // 0 or -1
    void stop();
    // True once, when the worker has ended by itself (it is reaped, and pid() is -1);
    // *status gets its wait status.
    bool ended(int* status);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    pid_t owner_ = -1;
};
