#include "sched/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "core/globals.h"
#include "sched/log_capture.h"
#include "sched/process_probe.h"
#include "support/test_support.h"

namespace {

using test::eventually;
using test::not_running;
using test::read_all;

// The real argument vector, as main would keep it: process listings read its memory.
int real_argc = 0;
char** real_argv = nullptr;
__attribute__((constructor)) void keep_arguments(int argc, char** argv, char**) {
    real_argc = argc;
    real_argv = argv;
}

void sleep_forever(void*) {
    for (;;) pause();
}

TEST(Worker, ShowsItsNameInTheProcessListAndStopKillsIt) {
    ASSERT_GT(real_argc, 0);
    program_argc = real_argc;
    program_argv = real_argv;
    const std::string own_name = real_argv[0];
    ASSERT_GT(own_name.size(), 9u);

    const pid_t pid = worker_start("exec-61da", sleep_forever, nullptr);
    ASSERT_GT(pid, 0);
    const std::string cmdline_path = "/proc/" + std::to_string(pid) + "/cmdline";
    const std::string expected_argv0 = "exec-61da" + std::string(own_name.size() - 9, '\0');
    // Under an emulator the process list shows the emulator's own arguments, not the memory
    // the worker rewrites.
    if (!test::under_emulator(pid)) {
        EXPECT_TRUE(eventually([&] { return read_all(cmdline_path).compare(0, own_name.size(), expected_argv0) == 0; }))
            << read_all(cmdline_path);
    }
    EXPECT_EQ(std::string(real_argv[0]), own_name);  // the main process keeps its name

    worker_stop(pid);
    EXPECT_EQ(kill(pid, 0), -1);  // killed and reaped: not even a zombie is left
    program_argc = 0;
    program_argv = nullptr;
}

struct Shared {
    std::atomic<int> started;
    pid_t command_pid;
    char text[64];
};

struct Job {
    Shared* shared;
    int lock;
};

// Runs a command whose shell reports its pid and then sleeps for a minute.
void run_long_command(void* data) {
    auto* job = static_cast<Job*>(data);
    FILE* pipe = popen("echo $$; exec sleep 60", "r");
    char line[32] = "";
    if (pipe && fgets(line, sizeof line, pipe)) {
        LockGuard hold(job->lock);
        job->shared->command_pid = static_cast<pid_t>(atoi(line));
    }
    for (;;) pause();
}

// A lock and a segment holding Shared, set up as a plugin does before it starts its worker.
struct SharedJob {
    SemaphoreLock lock;
    SharedMemBlock block;
    Shared* shared = nullptr;
    Job job{};
    bool create() {
        if (lock.create() != 0 || block.create(sizeof(Shared)) != 0) return false;
        shared = new (block.address()) Shared{};
        job = {shared, lock.id()};
        return true;
    }
};

TEST(Worker, StopAlsoKillsTheCommandItRuns) {
    SharedJob setup;
    ASSERT_TRUE(setup.create());
    SemaphoreLock& lock = setup.lock;
    Shared* shared = setup.shared;
    Job& job = setup.job;
    WorkerProcess worker;
    ASSERT_EQ(worker.start("cmd", run_long_command, &job), 0);
    pid_t command = 0;
    ASSERT_TRUE(eventually([&] {
        LockGuard hold(lock.id());
        command = shared->command_pid;
        return command > 0;
    }));
    const pid_t worker_pid = worker.pid();
    worker.stop();
    EXPECT_EQ(kill(worker_pid, 0), -1);
    EXPECT_TRUE(eventually([&] { return not_running(command); }));
}

TEST(Worker, EndsWhenTheMainProcessIsKilled) {
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t main_process = fork();
    ASSERT_GE(main_process, 0);
    if (main_process == 0) {
        close(channel[0]);
        const pid_t started = worker_start("orphan", sleep_forever, nullptr);
        if (write(channel[1], &started, sizeof started) != static_cast<ssize_t>(sizeof started)) _exit(1);
        for (;;) pause();
    }
    close(channel[1]);
    pid_t worker = -1;
    const ssize_t got = read(channel[0], &worker, sizeof worker);
    close(channel[0]);
    kill(main_process, SIGKILL);
    waitpid(main_process, nullptr, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof worker));
    ASSERT_GT(worker, 0);

    const bool ended = eventually([&] { return not_running(worker); });
    if (!ended) kill(-worker, SIGKILL);  // stopped by its own id also when the test fails
    EXPECT_TRUE(ended) << "worker " << worker << " outlived the process that started it";
}

void return_at_once(void*) {}

TEST(Worker, FunctionThatReturnsEndsTheWorkerWithStatusZero) {
    test::LogCapture log(1);
    const pid_t pid = worker_start("brief", return_at_once, nullptr);
    ASSERT_GT(pid, 0);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string& text = log.text();
    EXPECT_NE(text.find("forked process " + std::to_string(pid) + " for thread brief"), std::string::npos) << text;
    EXPECT_NE(text.find("thread brief starting..."), std::string::npos) << text;
    EXPECT_NE(text.find("thread brief ended."), std::string::npos) << text;
}

// The worker holds the lock while it writes in two steps: once the main process gets the
// lock it sees the finished text, never the half-written one.
void write_slowly(void* data) {
    auto* job = static_cast<Job*>(data);
    lock_acquire(job->lock);
    std::strcpy(job->shared->text, "half");
    job->shared->started = 1;
    usleep(200000);
    std::strcpy(job->shared->text, "done");
    lock_release(job->lock);
    for (;;) pause();
}

void hold_forever(void* data) {
    lock_acquire(*static_cast<int*>(data));
    for (;;) pause();
}

TEST(Worker, LockKeepsTheMainProcessOutWhileTheWorkerWrites) {
    SemaphoreLock lock, other;
    SharedMemBlock block;
    ASSERT_EQ(lock.create(), 0);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(block.create(sizeof(Shared)), 0);
    auto* shared = new (block.address()) Shared{};
    Job job{shared, lock.id()};
    int other_id = other.id();

    // The holder keeps another lock taken all the time; the writer still gets through.
    WorkerProcess writer, holder;
    ASSERT_EQ(holder.start("holder", hold_forever, &other_id), 0);
    ASSERT_EQ(writer.start("writer", write_slowly, &job), 0);
    ASSERT_TRUE(eventually([&] { return shared->started.load() == 1; }));
    {
        LockGuard hold(lock.id());
        EXPECT_STREQ(shared->text, "done");
    }
}

// The permission bits of a segment as /proc/sysvipc/shm lists them, or "" when it is not there.
std::string segment_perms(int shm_id) {
    std::istringstream table(read_all("/proc/sysvipc/shm"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        int id = -1;
        std::string perms;
        if (fields >> key >> id >> perms && id == shm_id) return perms;
    }
    return "";
}

TEST(Worker, OwnersRemoveSegmentAndSemaphoreSet) {
    int shm_id = -1, sem_id = -1;
    {
        SharedMemBlock block;
        SemaphoreLock lock;
        ASSERT_EQ(block.create(4096), 0);
        ASSERT_EQ(lock.create(), 0);
        shm_id = block.id();
        sem_id = lock.id();
        // The kernel's own table, not IPC_STAT: an emulator may convert that record wrongly.
        // Mode 0600, and marked for removal (SHM_DEST, 01000) from the start: the kernel frees
        // it with its last user even if nobody gets to destroy it.
        EXPECT_EQ(segment_perms(shm_id), "1600");
        EXPECT_EQ(semctl(sem_id, 0, GETVAL), 1);
    }
    shmid_ds info{};
    EXPECT_EQ(shmctl(shm_id, IPC_STAT, &info), -1);
    EXPECT_EQ(semctl(sem_id, 0, GETVAL), -1);
}

TEST(Worker, SegmentLargerThanTheSystemAllowsIsRefused) {
    test::LogCapture log;
    void* address = nullptr;
    EXPECT_EQ(shared_mem_create(&address, static_cast<std::size_t>(-1)), -1);
    EXPECT_TRUE(log.has("fatal error: shmget() failed: ")) << log.text();
}

// Takes the lock and keeps it until it is killed.
void take_and_wait(void* data) {
    auto* job = static_cast<Job*>(data);
    if (lock_acquire(job->lock) != 0) _exit(1);
    job->shared->started = 1;
    for (;;) pause();
}

TEST(Worker, LockOfAHolderThatDiesIsGivenBackAndAStoppedHolderOnlyDelaysTheWait) {
    SharedJob setup;
    ASSERT_TRUE(setup.create());
    SemaphoreLock& lock = setup.lock;
    Shared* shared = setup.shared;

    WorkerProcess holder;
    ASSERT_EQ(holder.start("holder", take_and_wait, &setup.job), 0);
    ASSERT_TRUE(eventually([&] { return shared->started.load() == 1; }));
    // Held by a live (here: pausing) holder: the wait ends, without the lock.
    EXPECT_EQ(lock_acquire(lock.id()), -1);

    kill(holder.pid(), SIGKILL);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return holder.ended(&status); }));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(holder.pid(), -1);
    // The kernel undid the dead holder's step.
    ASSERT_EQ(lock_acquire(lock.id()), 0);
    lock_release(lock.id());
    EXPECT_EQ(semctl(lock.id(), 0, GETVAL), 1);
}

TEST(Worker, EndedIsFalseWhileTheWorkerRuns) {
    WorkerProcess worker;
    ASSERT_EQ(worker.start("sleeper", sleep_forever, nullptr), 0);
    EXPECT_FALSE(worker.ended(nullptr));
    const pid_t pid = worker.pid();
    worker.stop();
    EXPECT_EQ(kill(pid, 0), -1);
}

}  // namespace
