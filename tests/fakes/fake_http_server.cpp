/*
 * Serves a loopback port from one thread that polls two descriptors: the listening socket and a
 * pipe on which other threads send one-byte orders. Each connection is read, logged and answered
 * before the next accept, so replies follow connection order. The request log and the started and
 * refusing flags are set under one mutex, and one condition variable announces their changes. The
 * destructor joins the thread before it closes the descriptors the thread uses.
 */
#include "fakes/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {

constexpr int READ_WAIT_MS = 2000;          // a client that stops sending its request
constexpr std::size_t MAX_REQUEST = 65536;  // more is not a request worth keeping

// Length of the whole request once its header and announced body are in text, else 0.
std::size_t complete_length(const std::string& text) {
    // The earlier blank line ends the header, so a body that contains the other form cannot move
    // the boundary.
    std::size_t header_end = text.find("\n\n");
    std::size_t separator = 2;
    const std::size_t crlf = text.find("\r\n\r\n");
    if (crlf != std::string::npos && (header_end == std::string::npos || crlf < header_end)) {
        header_end = crlf;
        separator = 4;
    }
    if (header_end == std::string::npos) return 0;
    std::size_t body = 0;
    const std::size_t field = text.find("Content-Length:");
    // The field counts only inside the header and in this exact spelling; 15 is the length of its
    // name with the colon. With the blank line at offset 40, CRLF ends and a length of 5, the
    // request is complete at 40 + 4 + 5 = 49 bytes.
    if (field != std::string::npos && field < header_end) body = std::strtoul(text.c_str() + field + 15, nullptr, 10);
    const std::size_t total = header_end + separator + body;
    return text.size() >= total ? total : 0;
}

}  // namespace

FakeHttpServer::FakeHttpServer(std::vector<HttpReply> replies, int port) : replies_(std::move(replies)) {
    // An empty script becomes one empty reply, which closes the connection without a byte and
    // keeps size() - 1 in answer() from wrapping.
    if (replies_.empty()) replies_.push_back({});
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    listen_fd_ = fd;
    port_ = ntohs(address.sin_port);
    // If the pipe fails, port_ keeps its number, so listening() is what tells success.
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    // Started before anything forks: a child made while this thread is waiting in poll()
    // inherits no lock held halfway.
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { serve(); });
    // Waiting releases the mutex, which serve() needs to set started_.
    changed_.wait(lock, [this] { return started_; });
}

FakeHttpServer::~FakeHttpServer() {
    if (thread_.joinable()) {
        const char quit = 'q';
        (void)!write(wake_[1], &quit, 1);
        thread_.join();
    }
    for (const int fd : held_) close(fd);
    if (listen_fd_ >= 0) {
        shutdown(listen_fd_, SHUT_RDWR);
        close(listen_fd_);
    }
    for (const int fd : wake_)
        if (fd >= 0) close(fd);
}

std::vector<std::string> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// A request is logged before its reply is sent, so true does not mean that the client has been
// answered.
bool FakeHttpServer::wait_for_requests(std::size_t count, int timeout_s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(timeout_s), [&] { return requests_.size() >= count; });
}

void FakeHttpServer::stop_listening() {
    // Without a thread nobody would set refusing_, and the wait below would not end.
    if (!thread_.joinable()) return;
    const char refuse = 'r';
    (void)!write(wake_[1], &refuse, 1);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return refusing_; });
}

void FakeHttpServer::serve() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        changed_.notify_all();
    }
    for (;;) {
        // poll() ignores a negative descriptor. Once refusing, the shut-down listener would
        // otherwise report an event on every round and the loop would spin.
        pollfd watched[2] = {{wake_[0], POLLIN, 0}, {refusing_ ? -1 : listen_fd_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[0].revents) {
            char order = 0;
            if (read(wake_[0], &order, 1) != 1 || order == 'q') return;
            // A listening socket that is shut down stops listening for every descriptor
            // that refers to it; closing only ours would leave children's copies listening.
            shutdown(listen_fd_, SHUT_RDWR);
            std::lock_guard lock(mutex_);
            refusing_ = true;
            changed_.notify_all();
            continue;
        }
        if (watched[1].revents) {
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) answer(fd);
        }
    }
}

void FakeHttpServer::answer(int fd) {
    std::string request;
    char chunk[4096];
    // The wait starts anew with each piece received. On silence, a closed connection or too much
    // data, what has arrived so far is still logged and answered.
    while (request.size() < MAX_REQUEST && complete_length(request) == 0) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, READ_WAIT_MS) <= 0) break;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    // With three replies, connections 0, 1 and 2 get their own and connection 5 gets reply 2.
    const HttpReply& reply = replies_[connections_ < replies_.size() ? connections_ : replies_.size() - 1];
    ++connections_;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        changed_.notify_all();
    }
    // A client that stops reading must not stall the server for the next connection.
    const timeval send_wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_wait, sizeof send_wait);
    std::size_t sent = 0;
    while (sent < reply.text.size()) {
        // MSG_NOSIGNAL turns a vanished client into an error return; SIGPIPE would by default end
        // the whole test process.
        const ssize_t n = send(fd, reply.text.data() + sent, reply.text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    if (reply.hold)
        held_.push_back(fd);
    else
        close(fd);
}

}  // namespace fake
