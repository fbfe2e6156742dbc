/*
 * Resolves a host to an IPv4 address and talks to it over a non-blocking TCP socket. Each send or
 * read tries its system call first; when that would block, it polls until a deadline fixed at its
 * start and tries again. Reading a line may take in bytes beyond the line end; they stay in a
 * buffer that later line reads and single reads use up before they touch the socket. A socket has
 * to be created before it can be connected.
 */
#include "plugins/net_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>

#include "core/globals.h"

namespace {

int wait_ms = NET_WAIT_MS;

long long now_ms() {
    using namespace std::chrono;
    // The steady clock keeps deadlines right when the system time is set during a wait.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

long long deadline() { return now_ms() + wait_ms; }

}  // namespace

int net_wait_ms() { return wait_ms; }

int net_set_wait_ms(int ms) {
    const int previous = wait_ms;
    wait_ms = ms > 0 ? ms : NET_WAIT_MS;
    return previous;
}

int net_resolve(const char* host, in_addr* address, const char** reason) {
    // A numeric address is taken without a resolver lookup; inet_aton returns nonzero on success,
    // unlike the 0 used here.
    if (inet_aton(host, address) != 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host, nullptr, &hints, &found);
    if (status != 0 || !found) {
        *reason = status == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(status);
        return -1;
    }
    *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

int NetConnection::create(bool no_delay) {
    // Creating again drops the old socket together with its unread bytes, which would otherwise
    // pass for the new peer's first answer.
    close();
    // Non-blocking from the start: every wait goes through poll with a deadline.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return -1;
    if (no_delay) {
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return 0;
}

void NetConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

int NetConnection::wait_for(short events, long long until) {
    for (;;) {
        // Worked out anew in each round, so an interrupted poll goes on with the time left: 3000
        // ms interrupted after 1200 continues with 1800.
        const long long left = until - now_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        // An error or hang-up also counts as ready; the caller's next system call on the socket
        // brings out the actual cause.
        if (ready > 0) return 0;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (errno != EINTR) return -1;
        // A shutdown signal ends the wait at once; any other interruption waits on.
        if (got_signal) return -1;
    }
}

int NetConnection::connect(const in_addr& address, int port) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr = address;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
    if (errno != EINPROGRESS) return -1;
    if (wait_for(POLLOUT, deadline()) != 0) return -1;
    // The socket turns writable when the connect fails as well, so only SO_ERROR tells a
    // connection from a refusal.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int NetConnection::send_text(std::string_view text) {
    // One deadline covers the whole text, however many partial sends it takes.
    const long long until = deadline();
    while (!text.empty()) {
        // MSG_NOSIGNAL: a peer that went away gives EPIPE instead of killing the daemon.
        const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            text.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (wait_for(POLLOUT, until) != 0) return -1;
    }
    return 0;
}

long NetConnection::read_once(char* buffer, std::size_t size) {
    if (!pending_.empty()) {
        const std::size_t count = pending_.size() < size ? pending_.size() : size;
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        return static_cast<long>(count);
    }
    const long long until = deadline();
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, size, 0);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (wait_for(POLLIN, until) != 0) return -1;
    }
}

int NetConnection::read_line(std::string* line, std::size_t max) {
    line->clear();
    // One deadline for the whole line: a peer that trickles a byte now and then cannot
    // stretch the wait.
    const long long until = deadline();
    bool overlong = false;
    char chunk[4096];
    for (;;) {
        const std::size_t end = pending_.find('\n');
        const std::size_t take = end == std::string::npos ? pending_.size() : end;
        const std::size_t room = max - line->size();
        // Never more than room is appended, so the line stays within max and the subtraction above
        // cannot wrap. With max 5 and "abcdefgh\n", take is 8 and room 5: "abcde" is kept and the
        // line is marked overlong.
        line->append(pending_, 0, take < room ? take : room);
        overlong = overlong || take > room;
        if (end != std::string::npos) {
            pending_.erase(0, end + 1);
            // In an overlong line the last kept byte comes from the middle of the text, so a '\r'
            // there is no part of the line end.
            if (!overlong && !line->empty() && line->back() == '\r') line->pop_back();
            return 1;
        }
        // All of it has been copied or skipped by now; what the next recv brings simply replaces
        // it.
        pending_.clear();
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got > 0) {
            pending_.assign(chunk, static_cast<std::size_t>(got));
            continue;
        }
        // The unfinished text stays in *line, but the 0 tells the caller that no line end came.
        if (got == 0) return 0;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (wait_for(POLLIN, until) != 0) return -1;
    }
}

long NetConnection::read_to_close(char* buffer, std::size_t size) {
    const long long until = deadline();
    std::size_t count = 0;
    while (count < size) {
        const ssize_t got = ::recv(fd_, buffer + count, size - count, 0);
        if (got > 0) {
            count += static_cast<std::size_t>(got);
            continue;
        }
        if (got == 0) break;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        if (wait_for(POLLIN, until) != 0) return -1;
    }
    // Reached on a close or a full buffer alike; no terminator is added. A timeout returns -1 even
    // if some bytes have arrived.
    return static_cast<long>(count);
}

void NetConnection::discard_pending() {
    pending_.clear();
    char chunk[4096];
    // Ends at the first empty read, close or error, so it never waits for more.
    while (fd_ >= 0 && ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
}
