// A pseudo-terminal in raw mode, as a serial peer's end of the line.
#pragma once

#include <string>

namespace fake {

struct RawPty {
    int master = -1;
    int slave = -1;  // kept open by the fake so that the master never sees a hang-up between opens
    std::string port;
};

// Both ends non-blocking, the slave raw (a serial line does not echo); throws when none is had.
RawPty open_raw_pty();

}  // namespace fake
