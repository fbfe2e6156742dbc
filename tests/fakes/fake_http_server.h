// A scripted web server on 127.0.0.1, for plugins that fetch pages. It reads each request
// (the header lines and as much body as Content-Length announces), records it, and answers
// with the next reply of its script. It misbehaves on request: answers nothing, stops
// halfway, keeps the connection open, sends far more than a client buffer holds, or stops
// taking connections. One connection at a time, in a thread of its own; no GoogleTest code.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct HttpReply {
    std::string text;   // sent exactly as it stands, status line and headers included
    bool hold = false;  // then keep the connection open, writing nothing more, until the server stops
};

class FakeHttpServer {
public:
    // replies[i] answers the i-th connection; the last one answers every later one. port 0
    // lets the system choose. Returns once the server waits for its first connection.
    explicit FakeHttpServer(std::vector<HttpReply> replies, int port = 0);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    bool listening() const { return listen_fd_ >= 0; }  // false when the port could not be bound
    int port() const { return port_; }

    // Every request received so far, in order of arrival.
    std::vector<std::string> requests() const;
    // True once count requests have arrived; false after timeout_s seconds.
    bool wait_for_requests(std::size_t count, int timeout_s) const;
    // Refuses every later connection, also through copies of the listening socket that
    // forked children inherited. Returns when it is done.
    void stop_listening();

private:
    void serve();
    void answer(int fd);

    std::vector<HttpReply> replies_;
    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};  // the test's thread tells the server's thread what to do
    std::vector<int> held_;
    std::size_t connections_ = 0;
    bool started_ = false;
    bool refusing_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace fake
