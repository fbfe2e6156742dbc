// A scripted TCP peer on 127.0.0.1: it listens on a free port and serves each connection, one
// after another in a thread of its own, with a session function written by the test (greet,
// read a line, answer, hang, close mid-line ...). Every wait is bounded and the server stops
// by itself after its lifetime, so a test that goes wrong cannot hang on it.
// No GoogleTest code: benchmarks use it too.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fake {

class FakeTcpServer;

// One accepted connection, seen from the server.
class TcpPeer {
public:
    TcpPeer(FakeTcpServer& server, int fd) : server_(server), fd_(fd) {}
    ~TcpPeer() { close(); }
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    // One line without its line end ("\r\n" or "\n"), also noted in the server's log.
    // false when the client closed, the wait ran out or the server stops.
    bool read_line(std::string* line);
    // Whatever arrives next (at most one read), "" when nothing came in time.
    std::string read_some();
    void send(std::string_view text);
    // Stays connected and silent until the client gives up and closes, or the server stops.
    void hang();
    void close();

private:
    bool wait_readable();

    FakeTcpServer& server_;
    int fd_;
    std::string pending_;
};

using TcpSession = std::function<void(TcpPeer&)>;

class FakeTcpServer {
public:
    static constexpr int DEFAULT_LIFETIME_MS = 30000;
    static constexpr int PEER_WAIT_MS = 10000;  // longest wait for a client's line

    // port 0: a free one. A fixed port that cannot be had leaves port() at 0.
    explicit FakeTcpServer(TcpSession session, int lifetime_ms = DEFAULT_LIFETIME_MS, int port = 0);
    ~FakeTcpServer();
    FakeTcpServer(const FakeTcpServer&) = delete;
    FakeTcpServer& operator=(const FakeTcpServer&) = delete;

    int port() const { return port_; }
    // Serves the connections accepted from now on with session.
    void set_session(TcpSession session);
    int connections() const { return connections_; }
    // Every line the sessions read, in order.
    std::vector<std::string> lines() const;
    // Every byte the sessions received, line ends included, in order.
    std::string received() const;
    // Closes the listener (later connects are refused) and ends the current session.
    void stop();
    bool stopping() const { return stopping_; }

private:
    friend class TcpPeer;
    void run();
    void note(const std::string& line);
    void note_bytes(const char* data, std::size_t size);

    int listener_ = -1;
    int port_ = 0;
    int lifetime_ms_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    TcpSession session_;
    std::vector<std::string> lines_;
    std::string received_;
    std::thread thread_;
};

}  // namespace fake
