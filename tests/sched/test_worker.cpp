#include "sched/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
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
    SharedLock* lock;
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

// A segment holding Shared and its lock, set up as a plugin does before it starts its worker.
struct SharedJob {
    SharedMemBlock block;
    Shared* shared = nullptr;
    Job job{};
    bool create() {
        if (block.create(sizeof(Shared)) != 0) return false;
        shared = new (block.address()) Shared{};
        job = {shared, block.lock()};
        return true;
    }
};

TEST(Worker, StopAlsoKillsTheCommandItRuns) {
    SharedJob setup;
    ASSERT_TRUE(setup.create());
    SharedLock* lock = setup.block.lock();
    Shared* shared = setup.shared;
    Job& job = setup.job;
    WorkerProcess worker;
    ASSERT_EQ(worker.start("cmd", run_long_command, &job), 0);
    pid_t command = 0;
    ASSERT_TRUE(eventually([&] {
        LockGuard hold(lock);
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
    lock_acquire(static_cast<SharedLock*>(data));
    for (;;) pause();
}

TEST(Worker, LockKeepsTheMainProcessOutWhileTheWorkerWrites) {
    SharedMemBlock block, other;
    ASSERT_EQ(block.create(sizeof(Shared)), 0);
    ASSERT_EQ(other.create(16), 0);
    auto* shared = new (block.address()) Shared{};
    Job job{shared, block.lock()};

    // The holder keeps another lock taken all the time; the writer still gets through.
    WorkerProcess writer, holder;
    ASSERT_EQ(holder.start("holder", hold_forever, other.lock()), 0);
    ASSERT_EQ(writer.start("writer", write_slowly, &job), 0);
    ASSERT_TRUE(eventually([&] { return shared->started.load() == 1; }));
    {
        LockGuard hold(block.lock());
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

TEST(Worker, OwnerRemovesTheSegmentWithItsLock) {
    int shm_id = -1;
    {
        SharedMemBlock block;
        ASSERT_EQ(block.create(4096), 0);
        shm_id = block.id();
        // The kernel's own table, not IPC_STAT: an emulator may convert that record wrongly.
        // Mode 0600, and marked for removal (SHM_DEST, 01000) from the start: the kernel frees
        // it with its last user even if nobody gets to destroy it.
        EXPECT_EQ(segment_perms(shm_id), "1600");
        // The data lie behind the lock, zero-filled and aligned for any type.
        ASSERT_NE(block.lock(), nullptr);
        EXPECT_GE(static_cast<char*>(block.address()), reinterpret_cast<char*>(block.lock() + 1));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.address()) % alignof(std::max_align_t), 0u);
        EXPECT_EQ(static_cast<char*>(block.address())[4095], 0);
        LockGuard hold(block.lock());
        EXPECT_TRUE(hold.held());
    }
    EXPECT_EQ(segment_perms(shm_id), "");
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
    SharedLock* lock = setup.block.lock();
    Shared* shared = setup.shared;

    WorkerProcess holder;
    ASSERT_EQ(holder.start("holder", take_and_wait, &setup.job), 0);
    ASSERT_TRUE(eventually([&] { return shared->started.load() == 1; }));
    // Held by a live (here: pausing) holder: the wait ends, without the lock.
    EXPECT_EQ(lock_acquire(lock), -1);

    // An emulator names its own program for any other process than the one asking.
    const bool emulated = test::under_emulator(holder.pid());
    kill(holder.pid(), SIGKILL);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return holder.ended(&status); }));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(holder.pid(), -1);
    if (emulated)
        GTEST_SKIP() << "the emulator does not pass the robust-lock list to the kernel, so the lock of a dead "
                        "holder is not handed on there (the wait still ends)";
    // The dead holder's lock is taken over, and usable as any other from then on.
    ASSERT_EQ(lock_acquire(lock), 0);
    lock_release(lock);
    ASSERT_EQ(lock_acquire(lock), 0);
    lock_release(lock);
}

TEST(Worker, EndedIsFalseWhileTheWorkerRuns) {
    WorkerProcess worker;
    ASSERT_EQ(worker.start("sleeper", sleep_forever, nullptr), 0);
    EXPECT_FALSE(worker.ended(nullptr));
    const pid_t pid = worker.pid();
    worker.stop();
    EXPECT_EQ(kill(pid, 0), -1);
}

// --- kills at random moments ---

// What a daemon and its worker report to the test, in memory the three share.
struct KillReport {
    std::atomic<int> segment_id;
    std::atomic<pid_t> worker;
    std::atomic<pid_t> inside;  // who holds the segment's lock, 0 when nobody
    std::atomic<long> daemon_rounds;
    std::atomic<long> worker_rounds;
};

struct KillJob {
    SharedLock* lock;
    long* data;  // in the segment: written only under its lock
    KillReport* report;
    std::atomic<long>* rounds;
};

// Takes the lock in turn with the other side, as fast as it can, and writes inside it; rounds
// counts the times it had the lock.
void take_in_turn(void* data) {
    auto* job = static_cast<KillJob*>(data);
    for (;;) {
        {
            LockGuard hold(job->lock);
            if (hold.held()) {
                job->report->inside = getpid();
                for (int i = 0; i < 100; ++i) ++*job->data;
                job->report->inside = 0;
                ++*job->rounds;
            }
        }
    }
}

// The daemon's side: its segment, its worker, then the same loop; never returns.
[[noreturn]] void run_daemon(KillReport* report) {
    SharedMemBlock block;
    if (block.create(sizeof(long)) != 0) _exit(1);
    KillJob worker_job{block.lock(), static_cast<long*>(block.address()), report, &report->worker_rounds};
    KillJob own_job = worker_job;
    own_job.rounds = &report->daemon_rounds;
    const pid_t worker = worker_start("taker", take_in_turn, &worker_job);
    if (worker < 0) _exit(1);
    report->segment_id = block.id();
    report->worker = worker;
    take_in_turn(&own_job);
    _exit(0);
}

bool segment_listed(int shm_id) {
    std::istringstream table(read_all("/proc/sysvipc/shm"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0;
        int id = -1;
        if (fields >> key >> id && id == shm_id) return true;
    }
    return false;
}

// Fifty times a daemon and its worker take their lock in turn and one of them is killed, at
// a random moment or while it holds the lock. A killed worker's lock goes to the daemon,
// which goes on; a killed daemon takes its worker with it; either way nothing stays in the
// system once both are gone.
TEST(Worker, KillsAtAnyMomentLeaveNothingAndTheSurvivorGoesOn) {
    // An emulator names its own program for any other process than the one asking.
    WorkerProcess probe;
    ASSERT_EQ(probe.start("probe", sleep_forever, nullptr), 0);
    const bool emulated = test::under_emulator(probe.pid());
    probe.stop();
    if (emulated)
        GTEST_SKIP() << "the emulator does not pass the robust-lock list to the kernel: a lock whose holder it "
                        "killed is not handed on there";
    void* shared = mmap(nullptr, sizeof(KillReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* report = new (shared) KillReport{};
    std::mt19937 random(25);  // the same moments in every run
    int inside_kills = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        report->segment_id = -1;
        report->worker = 0;
        report->inside = 0;
        report->daemon_rounds = 0;
        report->worker_rounds = 0;
        const pid_t daemon = fork();
        ASSERT_GE(daemon, 0);
        if (daemon == 0) run_daemon(report);
        ASSERT_TRUE(eventually([&] { return report->daemon_rounds > 10 && report->worker_rounds > 10; }));
        const pid_t worker = report->worker;
        const int segment = report->segment_id;
        ASSERT_TRUE(segment_listed(segment));

        const bool kill_worker = random() % 2 == 0;
        const pid_t victim = kill_worker ? worker : daemon;
        if (random() % 2 == 0) {
            // Inside the lock: wait until the victim holds it (it keeps it for a moment only).
            bool inside = false;
            for (long spin = 0; spin < 2000000000L && !(inside = report->inside == victim); ++spin) {
            }
            ASSERT_TRUE(inside);
            ++inside_kills;
        } else {
            usleep(static_cast<useconds_t>(random() % 2000));
        }
        kill(victim, SIGKILL);
        if (kill_worker) {
            ASSERT_TRUE(eventually([&] { return not_running(worker); }));
            const long before = report->daemon_rounds;
            EXPECT_TRUE(eventually([&] { return report->daemon_rounds > before + 10; }))
                << "the daemon hangs after its worker was killed";
            kill(daemon, SIGKILL);
        } else {
            EXPECT_TRUE(eventually([&] { return not_running(worker); })) << "the worker outlived its daemon";
        }
        int status = 0;
        ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
        EXPECT_TRUE(eventually([&] { return !segment_listed(segment); })) << "segment " << segment << " stays";
        if (!not_running(worker)) kill(worker, SIGKILL);
    }
    // The moments inside the lock are what the lock is for: the seed gives enough of them.
    EXPECT_GE(inside_kills, 10);
    munmap(shared, sizeof(KillReport));
}

}  // namespace
