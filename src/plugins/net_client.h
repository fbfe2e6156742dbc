// TCP client pieces of the network plugins that talk to their peers from the main loop
// (pop3, hddtemp, imon): name lookup, and a connection whose connect and every reply wait
// at most NET_WAIT_MS, so that a peer that accepts and then stays silent cannot freeze the
// display.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <string_view>

// One bound for the connect and for each reply, the same for every plugin.
constexpr int NET_WAIT_MS = 3000;

// The bound in use: NET_WAIT_MS unless a test shortened it.
int net_wait_ms();
// Test seam: ms <= 0 restores NET_WAIT_MS. Returns the bound that was in use.
int net_set_wait_ms(int ms);

// A dotted IPv4 address as it stands, else the name's first IPv4 address. 0, or -1 with
// *reason set to a text for messages.
int net_resolve(const char* host, in_addr* address, const char** reason);

// One TCP connection, closed by its destructor. Operations return -1 with errno set on
// failure; a wait that ran out gives ETIMEDOUT, a pending shutdown signal EINTR.
class NetConnection {
public:
    NetConnection() = default;
    ~NetConnection() { close(); }
    NetConnection(const NetConnection&) = delete;
    NetConnection& operator=(const NetConnection&) = delete;

    // Creates the socket; no_delay switches off the send delay. 0 or -1.
    int create(bool no_delay = false);
    // Connects the created socket. 0 or -1.
    int connect(const in_addr& address, int port);
    bool is_open() const { return fd_ >= 0; }
    void close();

    // Sends all of text. 0 or -1.
    int send_text(std::string_view text);
    // One line into *line, line end excluded; a longer line keeps its first max bytes and
    // the rest up to the line end is skipped, so the exchange stays in step.
    // 1 a line, 0 the peer closed before the line end, -1 failure.
    int read_line(std::string* line, std::size_t max);
    // One read of at most size bytes: the count, 0 when the peer closed, -1 failure.
    long read_once(char* buffer, std::size_t size);
    // Reads until the peer closes or size bytes have arrived: the count, -1 failure.
    long read_to_close(char* buffer, std::size_t size);
    // Drops what has already arrived unasked (the tail of an overlong answer), so that it
    // is not taken for the answer to the next command.
    void discard_pending();

private:
    // Waits for the events on the socket until the deadline (steady clock, ms). 0 or -1.
    int wait_for(short events, long long deadline_ms);

    int fd_ = -1;
    std::string pending_;  // read past the last line end
};
