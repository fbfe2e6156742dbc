/*
 * Accepts loopback connections on one thread and runs the current session function on each, one
 * after another, so a lingering session delays the next client. The session talks through a
 * TcpPeer, which reports raw bytes to the server as they arrive and lines as they are completed.
 * Waits for input are cut into short polls that check the stop flag, so stop() need not sit out
 * their deadlines. The session and both logs are shared under a mutex.
 */
#include "fakes/fake_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <utility>

namespace fake {

namespace {

constexpr int STEP_MS = 20;  // how often waits look at the stop flag

// The steady clock keeps deadlines in place when the system time is changed.
long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// True may also mean that the client closed or the socket failed, which the following recv() then
// finds out.
bool TcpPeer::wait_readable() {
    const long long until = now_ms() + FakeTcpServer::PEER_WAIT_MS;
    while (fd_ >= 0 && !server_.stopping() && now_ms() < until) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, STEP_MS) > 0) return true;
    }
    return false;
}

// Bytes after the newline stay in pending_: from "a\r\nb\r\nc" two calls return "a" and "b", and
// "c" waits for its newline. A last line cut off by the end of the connection is not noted as a
// line, though its bytes are recorded.
bool TcpPeer::read_line(std::string* line) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            server_.note(*line);
            return true;
        }
        if (!wait_readable()) return false;
        char chunk[4096];
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        server_.note_bytes(chunk, static_cast<std::size_t>(got));
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string TcpPeer::read_some() {
    // Bytes left over from read_line() were recorded when they arrived, so they are not noted
    // again.
    if (!pending_.empty()) return std::exchange(pending_, std::string());
    if (!wait_readable()) return "";
    char chunk[4096];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return "";
    server_.note_bytes(chunk, static_cast<std::size_t>(got));
    return std::string(chunk, static_cast<std::size_t>(got));
}

void TcpPeer::send(std::string_view text) {
    while (fd_ >= 0 && !text.empty()) {
        const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the client went away; the session goes on regardless
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Input is read and thrown away, so the client can go on writing without ever getting an answer.
// The lifetime is counted from this call.
void TcpPeer::hang() {
    const long long until = now_ms() + server_.lifetime_ms_;
    char chunk[4096];
    while (fd_ >= 0 && !server_.stopping() && now_ms() < until) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, STEP_MS) <= 0) continue;
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return;  // the client closed
        server_.note_bytes(chunk, static_cast<std::size_t>(got));
    }
}

void TcpPeer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FakeTcpServer::FakeTcpServer(TcpSession session, int lifetime_ms, int port)
    : lifetime_ms_(lifetime_ms), session_(std::move(session)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // A test that restarts a peer on the port of a stopped one must not meet TIME_WAIT.
    if (listener_ >= 0) setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The thread is not started after a failure, and an opened socket stays in listener_ until
        // stop() closes it.
        if (port == 0) std::perror("fake tcp server");
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

FakeTcpServer::~FakeTcpServer() { stop(); }

// The thread polls the listener, so it is joined before the close. A second call finds nothing
// left to do.
void FakeTcpServer::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
}

// Takes effect with the next accepted connection; a running session keeps its own copy.
void FakeTcpServer::set_session(TcpSession session) {
    std::lock_guard<std::mutex> hold(mutex_);
    session_ = std::move(session);
}

std::vector<std::string> FakeTcpServer::lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
}

std::string FakeTcpServer::received() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
}

void FakeTcpServer::note_bytes(const char* data, std::size_t size) {
    std::lock_guard<std::mutex> hold(mutex_);
    received_.append(data, size);
}

void FakeTcpServer::note(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back(line);
}

void FakeTcpServer::run() {
    const long long until = now_ms() + lifetime_ms_;
    // The lifetime is checked between connections, so its end does not by itself cut off a running
    // session.
    while (!stopping_ && now_ms() < until) {
        pollfd entry{listener_, POLLIN, 0};
        if (poll(&entry, 1, STEP_MS) <= 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        TcpSession session;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Copied so that the session runs without the lock: its reads call note() and
            // note_bytes(), which take the same mutex and would deadlock.
            session = session_;
        }
        TcpPeer peer(*this, fd);
        if (session) session(peer);
    }
    stopping_ = true;
}

}  // namespace fake
