#include "plugins/status_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "plugins/proc_reader.h"

std::string read_bounded(int fd, std::size_t limit) {
    std::string text;
    char block[4096];
    while (text.size() < limit) {
        const std::size_t wanted = limit - text.size() < sizeof block ? limit - text.size() : sizeof block;
        const ssize_t got = ::read(fd, block, wanted);
        if (got < 0 && errno == EINTR) continue;
        // EAGAIN: a writer that keeps a FIFO open without writing; waiting would stall the loop.
        if (got <= 0) break;
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

bool read_status_file(const char* path, std::string& text, std::size_t limit) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, and reading it for data.
    ProcFd file;
    file.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd < 0) return false;
    text = read_bounded(file.fd, limit);
    return true;
}
