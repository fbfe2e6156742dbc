// Raw serial ports through a replaceable table of system calls.
#include "core/serial_port.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/globals.h"

namespace {

int real_open(const char* path, int flags) { return ::open(path, flags); }
int real_set_status_flags(int fd, int flags) { return fcntl(fd, F_SETFL, flags); }
int real_set_attributes(int fd, const termios* options) { return tcsetattr(fd, TCSANOW, options); }
int real_flush(int fd) { return tcflush(fd, TCIOFLUSH); }

constexpr SerialSystem REAL = {real_open,  ::close, real_set_status_flags, ::tcgetattr, real_set_attributes,
                               real_flush, ::write, ::read,                ::poll};

const SerialSystem* installed = &REAL;

}  // namespace

const SerialSystem& serial_system() { return *installed; }

const SerialSystem* serial_set_system(const SerialSystem* system) {
    const SerialSystem* replaced = installed;
    installed = system ? system : &REAL;
    return replaced;
}

int serial_open(const char* path, const SerialLine& line, SerialFailure* failed) {
    const SerialSystem& sys = serial_system();
    // Opened without waiting for a carrier; the flags then say how reads and writes behave.
    const int fd = sys.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *failed = SerialFailure{SerialStep::open, -1};
        return -1;
    }
    auto fail = [&](SerialStep step) {
        const int error = errno;
        sys.close(fd);
        errno = error;
        *failed = SerialFailure{step, fd};
        return -1;
    };
    if (line.blocking && sys.set_status_flags(fd, 0) < 0) return fail(SerialStep::status_flags);
    termios options;
    if (sys.get_attributes(fd, &options) < 0) return fail(SerialStep::get_attributes);
    options.c_cflag |= CS8 | CREAD | CLOCAL;
    if (line.set_8n1) {
        options.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CRTSCTS);
        if (line.rts_cts) options.c_cflag |= CRTSCTS;
    }
    options.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE);
    options.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                                              IUCLC | IXON | IXANY | IXOFF);
    options.c_oflag = 0;
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = static_cast<cc_t>(line.read_tenths);
    if (cfsetispeed(&options, line.speed) < 0) return fail(SerialStep::input_speed);
    if (cfsetospeed(&options, line.speed) < 0) return fail(SerialStep::output_speed);
    if (sys.set_attributes(fd, &options) < 0) return fail(SerialStep::set_attributes);
    if (sys.flush(fd) < 0) return fail(SerialStep::flush);
    *failed = SerialFailure{};
    return fd;
}

int serial_close(int fd) { return serial_system().close(fd); }

int serial_wait(int fd, short events, int timeout_ms) {
    pollfd request{fd, events, 0};
    const int result = serial_system().poll(&request, 1, timeout_ms);
    return result > 0 ? request.revents : result;
}

ssize_t serial_write(int fd, const void* bytes, std::size_t size) { return serial_system().write(fd, bytes, size); }

ssize_t serial_read(int fd, void* bytes, std::size_t size) { return serial_system().read(fd, bytes, size); }

std::size_t serial_read_within(int fd, unsigned char* bytes, std::size_t size, int ms) {
    // Waits in steps, so that a stop signal ends the wait soon.
    constexpr long long STEP_MS = 100;
    const auto now_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return 1LL * t.tv_sec * 1000 + t.tv_nsec / 1000000;
    };
    std::size_t got = 0;
    const long long end = now_ms() + ms;
    while (got < size && got_signal == 0) {
        const long long rest = end - now_ms();
        if (rest <= 0) break;
        const int ready = serial_wait(fd, POLLIN, static_cast<int>(std::min(rest, STEP_MS)));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (!(ready & POLLIN)) break;  // hung up
        const ssize_t n = serial_read(fd, bytes + got, size - got);
        if (n > 0) got += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    return got;
}
