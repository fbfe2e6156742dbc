/*
 * Allocates a pseudo-terminal pair, opens both ends and switches the slave to raw mode; the caller
 * then owns both descriptors.
 */
#include "fakes/raw_pty.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace fake {

RawPty open_raw_pty() {
    RawPty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty.master < 0 || grantpt(pty.master) < 0 || unlockpt(pty.master) < 0) {
        // RawPty has no destructor, so the master is closed by hand before throwing; it is
        // negative when posix_openpt itself failed.
        if (pty.master >= 0) close(pty.master);
        throw std::runtime_error("no pseudo-terminal");
    }
    pty.port = ptsname(pty.master);
    pty.slave = ::open(pty.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty.slave < 0) {
        close(pty.master);
        throw std::runtime_error("cannot open " + pty.port);
    }
    termios raw;
    tcgetattr(pty.slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(pty.slave, TCSANOW, &raw);
    return pty;
}

}  // namespace fake
