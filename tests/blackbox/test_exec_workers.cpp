// The daemon with exec widgets: a slow command never stalls the display, and neither a
// restart by SIGHUP nor the shutdown leaves a worker, a command, a segment or a semaphore
// set behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sched/process_probe.h"
#include "support/test_support.h"

namespace {

// A timer widget leaves a mark in a file each time the main loop runs it (through
// button_exec, which the main process runs itself), so the marks show the loop's progress.
std::string config_text(const std::string& marks) {
    return "Display 'img'\n"
           "Layout 'L'\n"
           "Display img {\n Driver 'Image'\n Format 'PNG'\n Size '60x16'\n font '6x8'\n}\n"
           "Widget Slow {\n class 'Text'\n expression exec('sleep 60; echo late', 100)\n width 10\n update 100\n}\n"
           "Widget Quick {\n class 'Text'\n expression exec('echo quick', 100)\n width 10\n update 100\n}\n"
           "Widget Tick {\n class 'timer'\n expression button_exec('sh', '-c', 'echo x >> " + marks + "')\n"
           " update 200\n}\n"
           "Layout L {\n Row1.Col1 'Slow'\n Row2.Col1 'Quick'\n Timer1 'Tick'\n}\n";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

int marks_in(const std::string& path) {
    const std::string text = test::read_all(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::set<pid_t> children_of(pid_t parent);

// The daemon in the foreground, stopped by its pid when the test ends.
class Daemon {
public:
    Daemon(const std::string& config, const std::string& png, const std::string& log) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
            execl(test::tablotron_binary(), test::tablotron_binary(), "-F", "-f", config.c_str(), "-o", png.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Daemon() {
        if (pid_ <= 0) return;
        // Only reached with the daemon still running (a failed step). Asked to stop, it
        // removes its workers, segments and semaphore sets itself; if it does not, its
        // workers (in process groups of their own) are killed with it, or they would
        // outlive it, command and all.
        kill(pid_, SIGTERM);
        int status = 0;
        if (test::eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
            pid_ = -1;
            return;
        }
        for (pid_t worker : children_of(pid_)) kill(-worker, SIGKILL);
        kill(pid_, SIGKILL);
        wait();
    }
    pid_t pid() const { return pid_; }
    // Reaped by the caller.
    void forget() { pid_ = -1; }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

std::set<pid_t> children_of(pid_t parent) {
    std::set<pid_t> found;
    DIR* proc = opendir("/proc");
    while (proc) {
        dirent* entry = readdir(proc);
        if (!entry) break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const test::ProcState state = test::proc_state(entry->d_name);
        if (state.ppid == parent && state.state != 'Z') found.insert(static_cast<pid_t>(std::stoi(entry->d_name)));
    }
    if (proc) closedir(proc);
    return found;
}

// Segments made by pid that still exist.
int segments_created_by(pid_t pid) {
    std::istringstream table(test::read_all("/proc/sysvipc/shm"));
    std::string line;
    std::getline(table, line);  // heading
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0, perms = 0, size = 0, cpid = 0;
        if (fields >> key >> id >> perms >> size >> cpid && cpid == pid) ++count;
    }
    return count;
}

// The ids of every semaphore set of the machine.
std::set<long> semaphore_sets() {
    std::istringstream table(test::read_all("/proc/sysvipc/sem"));
    std::string line;
    std::getline(table, line);
    std::set<long> ids;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key = 0, id = 0;
        if (fields >> key >> id) ids.insert(id);
    }
    return ids;
}

// Semaphore sets last used by one of the processes, among those made after `before` was taken:
// older sets (left by other programs) may name a process id that has been given out again.
int semaphores_used_by(const std::set<pid_t>& pids, const std::set<long>& before) {
    int count = 0;
    for (long id : semaphore_sets()) {
        if (before.count(id)) continue;
        const int last = semctl(static_cast<int>(id), 0, GETPID);
        if (last > 0 && pids.count(last)) ++count;
    }
    return count;
}

TEST(ExecWorkers, SlowCommandNeverStallsTheDisplayAndNothingOutlivesRestartOrShutdown) {
    test::TempDir dir;
    const std::string config = dir.file("tablotron.conf");
    const std::string png = dir.file("out.png");
    const std::string marks = dir.file("marks");
    test::write_file(config, config_text(marks), 0600);
    const std::set<long> sets_before = semaphore_sets();
    Daemon daemon(config, png, dir.file("log"));
    ASSERT_GT(daemon.pid(), 0);

    // Two workers, one of them busy in its minute-long command.
    std::set<pid_t> first_workers;
    ASSERT_TRUE(test::eventually([&] {
        first_workers = children_of(daemon.pid());
        return first_workers.size() == 2;
    })) << test::read_all(dir.file("log"));
    ASSERT_TRUE(test::eventually([&] {
        int busy = 0;
        for (pid_t w : first_workers) busy += test::running_in_group(w) > 1;
        return busy >= 1;
    }));

    // The main loop keeps running its timers while the slow command runs (five marks take
    // a second; the command a minute).
    const int before = marks_in(marks);
    EXPECT_TRUE(test::eventually([&] { return marks_in(marks) >= before + 5; }))
        << marks_in(marks) << " marks\n" << test::read_all(dir.file("log"));

    // A restart kills the old workers with their commands, and starts new ones.
    ASSERT_EQ(kill(daemon.pid(), SIGHUP), 0);
    std::set<pid_t> second_workers;
    ASSERT_TRUE(test::eventually([&] {
        second_workers.clear();
        for (pid_t w : children_of(daemon.pid()))
            if (!first_workers.count(w)) second_workers.insert(w);
        return second_workers.size() == 2;
    })) << test::read_all(dir.file("log"));
    for (pid_t w : first_workers) {
        EXPECT_TRUE(test::eventually([&] { return test::running_in_group(w) == 0; })) << "group " << w;
    }

    ASSERT_EQ(kill(daemon.pid(), SIGTERM), 0);
    const pid_t pid = daemon.pid();
    const int status = daemon.wait();
    EXPECT_TRUE(WIFEXITED(status)) << test::read_all(dir.file("log"));
    std::set<pid_t> everyone{pid};
    for (pid_t w : first_workers) everyone.insert(w);
    for (pid_t w : second_workers) {
        everyone.insert(w);
        EXPECT_TRUE(test::eventually([&] { return test::running_in_group(w) == 0; })) << "group " << w;
    }
    EXPECT_EQ(segments_created_by(pid), 0);
    EXPECT_EQ(semaphores_used_by(everyone, sets_before), 0);
}

// Faults of workers under attack: each configuration has one exec widget and the Tick timer,
// whose marks show that the main loop still runs.
std::string one_worker_config(const std::string& command, const std::string& marks) {
    return "Display 'img'\n"
           "Layout 'L'\n"
           "Display img {\n Driver 'Image'\n Format 'PNG'\n Size '60x16'\n font '6x8'\n}\n"
           "Widget Out {\n class 'Text'\n expression exec('" + command + "', 100)\n width 10\n update 100\n}\n"
           "Widget Tick {\n class 'timer'\n expression button_exec('sh', '-c', 'echo x >> " + marks + "')\n"
           " update 200\n}\n"
           "Layout L {\n Row1.Col1 'Out'\n Timer1 'Tick'\n}\n";
}

// Exec workers of the daemon (button_exec's short-lived children are not). Under an emulator
// the process list shows no worker names: there a worker is a child running the daemon's
// program, which button_exec's children do not for long.
std::set<pid_t> exec_workers_of(pid_t daemon) {
    std::set<pid_t> workers;
    const bool emulated = test::under_emulator(daemon);
    for (pid_t child : children_of(daemon)) {
        const std::string cmdline = test::read_all("/proc/" + std::to_string(child) + "/cmdline");
        if (cmdline.rfind("exec-", 0) == 0 || (emulated && cmdline.find(test::tablotron_binary()) != std::string::npos))
            workers.insert(child);
    }
    return workers;
}

class WorkerFaults : public testing::Test {
protected:
    // True once the daemon runs with its one worker. The tests assert it: a worker id of -1
    // handed to kill() would signal every process there is.
    [[nodiscard]] bool start(const std::string& command) {
        test::write_file(config_, one_worker_config(command, marks_), 0600);
        daemon_ = std::make_unique<Daemon>(config_, dir_.file("out.png"), log_);
        if (daemon_->pid() <= 0) return false;
        // The same one worker in two looks a little apart: a child of button_exec that is
        // about to go is no worker.
        std::set<pid_t> found;
        const bool one = test::eventually([&] {
            const std::set<pid_t> first = exec_workers_of(daemon_->pid());
            if (first.size() != 1) return false;
            usleep(100 * 1000);
            found = exec_workers_of(daemon_->pid());
            return found == first;
        });
        if (!one) {
            ADD_FAILURE() << "no worker\n" << log();
            return false;
        }
        worker_ = *found.begin();
        return worker_ > 1;
    }
    bool loop_runs() {
        const int before = marks_in(marks_);
        return test::eventually([&] { return marks_in(marks_) >= before + 3; });
    }
    std::string log() const { return test::read_all(log_); }

    test::TempDir dir_;
    const std::string config_ = dir_.file("tablotron.conf");
    const std::string marks_ = dir_.file("marks");
    const std::string log_ = dir_.file("log");
    std::unique_ptr<Daemon> daemon_;
    pid_t worker_ = -1;
    const std::set<long> sets_before_ = semaphore_sets();
};

TEST_F(WorkerFaults, DeadWorkerIsReapedReportedOnceAndStartedAgain) {
    ASSERT_TRUE(start("echo x"));
    ASSERT_EQ(kill(worker_, SIGKILL), 0);
    std::set<pid_t> now;
    ASSERT_TRUE(test::eventually([&] {
        now = exec_workers_of(daemon_->pid());
        return now.size() == 1 && !now.count(worker_);
    })) << log();
    // Reaped: not even a zombie of it is left.
    EXPECT_EQ(test::proc_state(std::to_string(worker_)).state, 0) << log();
    EXPECT_TRUE(loop_runs());
    const std::string report = "ended (signal 9), starting it again in 0 ms";
    EXPECT_EQ(count_of(log(), report), 1u) << log();
}

TEST_F(WorkerFaults, CommandWithoutOutputIsNoError) {
    ASSERT_TRUE(start("true"));
    ASSERT_TRUE(loop_runs());
    ASSERT_TRUE(loop_runs());
    EXPECT_EQ(log().find("could not read from pipe"), std::string::npos) << log();
}

TEST_F(WorkerFaults, SegmentsGoWithTheDaemonWhenItIsKilled) {
    ASSERT_TRUE(start("echo x"));
    const pid_t pid = daemon_->pid();
    ASSERT_EQ(segments_created_by(pid), 1);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    daemon_->wait();
    // Its worker follows it (it asked for SIGKILL when its parent dies).
    EXPECT_TRUE(test::eventually([&] { return test::not_running(worker_); }));
    EXPECT_TRUE(test::eventually([&] { return segments_created_by(pid) == 0; }));
    // The lock lay in the segment: no semaphore set of theirs is left either.
    EXPECT_EQ(semaphores_used_by({pid, worker_}, sets_before_), 0);
}

}  // namespace
