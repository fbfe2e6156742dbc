// A mobile-broadband modem on the master side of a pseudo-terminal: the daemon opens the slave
// side as the modem's serial port. It echoes every command ended by a carriage return and
// answers from a table with CR LF lines, as the modem's AT interface does, and misbehaves on
// request: silence, endless bytes without a line end, a port that takes nothing, and removal
// (the master closes, so the slave node disappears). No GoogleTest code.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

class FakeModem {
public:
    enum class Mode {
        normal,   // echo and answer
        silent,   // read commands, send nothing
        deaf,     // read nothing: what the daemon writes piles up
        endless,  // send bytes without a line end as fast as the port takes them
        trickle,  // send one byte without a line end every 10 ms
    };

    // A healthy modem: the initialisation is acknowledged, every query answered.
    FakeModem();
    ~FakeModem();
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    // The slave node, for HUAWEI_PORT.
    const std::string& port() const { return port_; }

    // The lines sent after the echo of command (each as CR LF, text, CR LF); replaces the
    // table entry. An unknown command is answered with "ERROR".
    void answer(const std::string& command, std::vector<std::string> lines);
    void set_echo(bool echo);
    void set_mode(Mode mode);
    // Closes the master as soon as command arrives, before any echo: the modem pulled out
    // in the middle of an exchange.
    void hang_up_on(const std::string& command);
    // Closes the master now.
    void hang_up();
    // Writes bytes to the port as the modem, outside any exchange.
    void send_raw(const std::string& bytes) { send(bytes); }
    // Fills the port's queue towards the modem (the modem should be deaf), so that the
    // daemon's next write finds no room.
    void fill_port_output();

    // Every command received, in order, and how often one was received.
    std::vector<std::string> commands() const;
    int count(const std::string& command) const;
    void clear_commands();
    // Bytes sent in endless or trickle mode.
    std::size_t stray_bytes() const { return stray_bytes_; }

private:
    void run();
    void handle(const std::string& command);
    bool send(const std::string& bytes);
    void close_all();

    std::string port_;
    int master_ = -1;
    int slave_ = -1;  // held open so that the master never sees a hang-up between the daemon's opens
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<Mode> mode_{Mode::normal};
    std::atomic<std::size_t> stray_bytes_{0};

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> table_;
    std::vector<std::string> commands_;
    std::string hang_up_command_;
    bool echo_ = true;
};

}  // namespace fake
