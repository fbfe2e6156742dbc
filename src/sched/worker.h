// Worker processes (called threads in messages) that share one System V segment with the
// main process, guarded by a mutex that lives in the segment itself.
#pragma once

#include <pthread.h>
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

// A lock for processes that share the memory it lies in: process-shared and robust, so
// that it goes with the segment (nothing of it stays in the system after a kill) and a
// holder that died is noticed by the next taker instead of leaving it taken for good.
struct SharedLock {
    pthread_mutex_t mutex;
};
// Initialises a lock in shared memory, before the processes that use it are forked.
// 0, or -1 with the reason reported.
int lock_init(SharedLock* lock);
// Waits at most LOCK_WAIT_MS: 0 with the lock taken, -1 without it. The lock of a holder
// that died is taken over (its data as the holder left it), so only a stopped holder makes
// the wait time out.
int lock_acquire(SharedLock* lock);
void lock_release(SharedLock* lock);
void lock_destroy(SharedLock* lock);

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
    // A zero-filled segment with room for size bytes of data and, in front of them, the
    // lock that guards them. 0, or -1 with the reason reported.
    int create(std::size_t size);
    void destroy();
    int id() const { return id_; }
    void* address() const { return data_; }  // the data, behind the lock
    SharedLock* lock() const { return lock_; }
    explicit operator bool() const { return id_ >= 0; }

private:
    int id_ = -1;
    void* address_ = nullptr;  // where the segment is attached
    SharedLock* lock_ = nullptr;
    void* data_ = nullptr;
    pid_t owner_ = -1;
};

// Holds a lock for one scope, if it could be taken in time (held()).
class LockGuard {
public:
    explicit LockGuard(SharedLock* lock) : lock_(lock), held_(lock && lock_acquire(lock) == 0) {}
    ~LockGuard() {
        if (held_) lock_release(lock_);
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    bool held() const { return held_; }

private:
    SharedLock* lock_;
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
