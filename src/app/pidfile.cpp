#include "app/pidfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/fmt.h"
#include "core/log.h"

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Removes the private temporary file on every way out, so no failure leaves one behind.
class TemporaryName {
public:
    explicit TemporaryName(const char* name) : name_(name) {}
    ~TemporaryName() { unlink(name_); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

private:
    const char* name_;
};

// A positive pid from the start of the text, or 0. Negative numbers are refused: kill() would
// take them for process groups.
pid_t parse_pid(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value <= 0 || value > INT_MAX) return 0;
    return static_cast<pid_t>(value);
}

}  // namespace

int pidfile_acquire(const char* path) {
    char pattern[256];
    fmt_bounded(pattern, sizeof pattern, "%s.%s", path, "XXXXXX");
    // mkstemp fills in the pattern even when it fails; the message shows it as built.
    char temporary[sizeof pattern];
    std::memcpy(temporary, pattern, sizeof pattern);

    Descriptor fd(mkstemp(temporary));
    if (fd.get() < 0) {
        log_error("mkstemp(%s) failed: %s", pattern, std::strerror(errno));
        return -1;
    }
    TemporaryName remove_temporary(temporary);

    if (fchmod(fd.get(), 0644) != 0) {
        log_error("fchmod(%s) failed: %s", temporary, std::strerror(errno));
        return -1;
    }

    char own[16];
    const pid_t own_pid = getpid();
    const int length = fmt_bounded(own, sizeof own, "%d\n", static_cast<int>(own_pid));
    const ssize_t written = write(fd.get(), own, length);
    if (written != length) {
        // A short write leaves errno alone; say so rather than print a stale reason.
        log_error("write(%s) failed: %s", temporary, written < 0 ? std::strerror(errno) : "short write");
        return -1;
    }
    fd.close();

    for (;;) {
        // The link is atomic: only one process can put its file under the name.
        if (link(temporary, path) == 0) return 0;
        if (errno != EEXIST) {
            log_error("link(%s, %s) failed: %s", temporary, path, std::strerror(errno));
            return -1;
        }

        // Without blocking: a FIFO at the path (without a writer) must not hang the start.
        Descriptor existing(open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
        if (existing.get() < 0) {
            if (errno == ENOENT) continue;  // removed meanwhile: try again
            log_error("open(%s) failed: %s", path, std::strerror(errno));
            return -1;
        }
        char text[16];
        const ssize_t got = read(existing.get(), text, sizeof text - 1);
        if (got < 0) {
            log_error("read(%s) failed: %s", path, std::strerror(errno));
            return -1;
        }
        text[got] = 0;

        const pid_t holder = parse_pid(text);
        if (holder == 0) {
            log_error("scan(%s) failed.", path);
            return -1;
        }
        if (holder == own_pid) {
            log_error("%s already locked by us. uh-oh...", path);
            return 0;
        }
        if (kill(holder, 0) != 0 && errno == ESRCH) {
            log_error("removing stale PID file %s", path);
            if (unlink(path) == 0 || errno == ENOENT) continue;
            log_error("unlink(%s) failed: %s", path, std::strerror(errno));
        }
        // A live holder, one we may not signal, or a stale file we could not remove.
        return holder;
    }
}

void pidfile_release(const char* path) { unlink(path); }
