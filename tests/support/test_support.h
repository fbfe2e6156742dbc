// Helpers shared by the tests: temporary folders, private configuration files, and
// running the real binary.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// True when the process runs under a user-mode emulator (a cross build's tests under qemu):
// the process list then shows the emulator's arguments and signal dispositions, not the
// program's own.
bool under_emulator(pid_t pid);

// The error text a refused connection is reported with. Under qemu-user the error of an
// asynchronous connect (SO_ERROR) reaches the program with the host's number untranslated,
// so there it reads as the target's text for that number.
std::string refused_text();

// Writes text to path with the given mode (0600 passes the configuration security check).
void write_file(const std::string& path, const std::string& text, unsigned mode = 0600);
std::string read_file(const std::string& path);

struct RunResult {
    int exit_code = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs the built binary with the arguments, feeding stdin; kills it after timeout_s seconds.
RunResult run_tablotron(const std::vector<std::string>& args, const std::string& stdin_text = "",
                        int timeout_s = 20);

// Path of the built binary.
const char* tablotron_binary();

// Daemons are nobody's child in a test (they fork twice), so they are watched by pid.
// The process id in a PID file ("%d\n") once it appears, or -1 after timeout_s seconds.
pid_t wait_for_pid_file(const std::string& path, int timeout_s = 20);
// True once the process has ended (a zombie counts as ended).
bool wait_until_gone(pid_t pid, int timeout_s = 20);
// Ends a process by its pid: SIGTERM, SIGKILL if it outlives timeout_s; waits until it is gone.
void stop_process(pid_t pid, int timeout_s = 20);

// Starts the built binary as a child without waiting, standard input on /dev/null and its
// output into the two files; returns its pid.
pid_t spawn_tablotron(const std::vector<std::string>& args, const std::string& out_path,
                      const std::string& err_path);
// Reaps a child started by spawn_tablotron: its exit status, or 128 + signal number; a child
// still running after timeout_s seconds is killed first.
int wait_for_exit(pid_t pid, int timeout_s = 20);

}  // namespace test
