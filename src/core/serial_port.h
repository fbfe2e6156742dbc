// Serial ports opened raw (a modem's AT port, a USB screen's CDC-ACM port), behind a table of
// the system calls they use so that tests can put a fake port there.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

struct SerialSystem {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*set_status_flags)(int fd, int flags);  // fcntl(fd, F_SETFL, flags)
    int (*get_attributes)(int fd, termios* options);
    int (*set_attributes)(int fd, const termios* options);  // tcsetattr(fd, TCSANOW, options)
    int (*flush)(int fd);                                   // tcflush(fd, TCIOFLUSH)
    ssize_t (*write)(int fd, const void* bytes, std::size_t size);
    ssize_t (*read)(int fd, void* bytes, std::size_t size);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
};

// The table in use.
const SerialSystem& serial_system();
// Installs a table (null: the real one); returns the one it replaces.
const SerialSystem* serial_set_system(const SerialSystem* system);

struct SerialLine {
    speed_t speed = B115200;
    bool blocking = false;  // reads and writes block (reads bounded by read_tenths); else O_NONBLOCK
    int read_tenths = 0;    // VTIME: a blocking read returns after this many tenths without a byte
    bool set_8n1 = true;    // no parity, one stop bit; false leaves them (and flow control) as they are
    bool rts_cts = false;   // hardware flow control (with set_8n1)
};

// The set-up step that failed, and the descriptor it failed on (closed since), for messages.
enum class SerialStep { none, open, status_flags, get_attributes, input_speed, output_speed, set_attributes, flush };
struct SerialFailure {
    SerialStep step = SerialStep::none;
    int fd = -1;
};

// Opens path raw (no echo, no line editing, no translation, CLOCAL): the descriptor, or -1 with
// errno and *failed set.
int serial_open(const char* path, const SerialLine& line, SerialFailure* failed);
int serial_close(int fd);
// Waits at most timeout_ms for events (POLLIN, POLLOUT) on fd: the revents, 0 when the time ran
// out, -1 with errno.
int serial_wait(int fd, short events, int timeout_ms);
// One write (read): the bytes moved, or -1 with errno (EAGAIN: a non-blocking port has no room
// or nothing to read now).
ssize_t serial_write(int fd, const void* bytes, std::size_t size);
ssize_t serial_read(int fd, void* bytes, std::size_t size);
// Up to size bytes that come within ms (less when the port hangs up or fails, or a stop signal
// came): how many.
std::size_t serial_read_within(int fd, unsigned char* bytes, std::size_t size, int ms);
