/*
 * Plays a modem on a pseudo-terminal from a thread of its own. The thread collects bytes from the
 * master side, cuts them into commands at each carriage return, logs them and sends the reply
 * found in a table. The mutex guards the table, the command log, the echo setting and the hang-up
 * command, while the stop flag, the mode and the stray byte count are atomic. Outside the thread,
 * the descriptors are closed only after it has been stopped and joined.
 */
#include "fakes/fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "fakes/raw_pty.h"

namespace fake {

FakeModem::FakeModem() {
    const RawPty pty = open_raw_pty();
    master_ = pty.master;
    slave_ = pty.slave;
    port_ = pty.port;

    table_ = {
        {"ATE1 ^CURC=0;^DSFLOWCLR", {"OK"}},
        {"ATE1 +CSQ", {"+CSQ: 17,99", "OK"}},
        {"ATE1 ^SYSINFO", {"^SYSINFO:2,3,0,5,1,,4", "OK"}},
        {"ATE1 +GMI", {"Example Devices", "OK"}},
        {"ATE1 +GMM", {"E0000", "OK"}},
        {"ATE1 +CGMR", {"11.608.12.02.00", "OK"}},
        {"ATE1 +COPS=3,0;+COPS?", {"+COPS: 0,0,\"Some Net\",2", "OK"}},
        {"ATE1 ^DSFLOWQRY",
         {"^DSFLOWQRY:00000064,00000000000007D0,0000000000000BB8,000001F4,0000000000002710,0000000000004E20", "OK"}},
    };
    // Started last, because run() uses the descriptor and the table at once.
    thread_ = std::thread([this] { run(); });
}

FakeModem::~FakeModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close_all();
}

void FakeModem::answer(const std::string& command, std::vector<std::string> lines) {
    std::lock_guard lock(mutex_);
    table_[command] = std::move(lines);
}

void FakeModem::set_echo(bool echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
}

void FakeModem::set_mode(Mode mode) { mode_ = mode; }

void FakeModem::hang_up_on(const std::string& command) {
    std::lock_guard lock(mutex_);
    hang_up_command_ = command;
}

// Joins before closing, so the thread cannot use a descriptor number that has been closed. The
// destructor may follow: nothing is left to join and the descriptors are -1.
void FakeModem::hang_up() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close_all();
}

void FakeModem::fill_port_output() {
    // The kernel moves queued bytes on towards the master in the background, which frees
    // room again: fill until a pause leaves no room at all.
    const char filler[256] = {};
    // Ends after three rounds in a row, 20 ms apart, in which not a single byte fitted; one
    // successful write starts the count again. This relies on writes to a full slave_ failing
    // instead of blocking.
    for (int quiet = 0; quiet < 3;) {
        bool wrote = false;
        while (::write(slave_, filler, sizeof filler) > 0) wrote = true;
        while (::write(slave_, filler, 1) > 0) wrote = true;
        quiet = wrote ? 0 : quiet + 1;
        poll(nullptr, 0, 20);
    }
}

std::vector<std::string> FakeModem::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

int FakeModem::count(const std::string& command) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Compares the whole command text, prefix included.
    for (const std::string& c : commands_) n += c == command;
    return n;
}

void FakeModem::clear_commands() {
    std::lock_guard lock(mutex_);
    commands_.clear();
}

void FakeModem::close_all() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    // The value -1 marks both as closed, so a second call does nothing.
    slave_ = master_ = -1;
}

// Writes all bytes, waiting for room; false once stopping.
bool FakeModem::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (stop_) return false;
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd room{master_, POLLOUT, 0};
        // Waits at most 10 ms at a time so that stop_ is noticed even if nobody ever reads the
        // port.
        poll(&room, 1, 10);
    }
    return true;
}

void FakeModem::handle(const std::string& command) {
    std::string out;
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
        // This runs on the modem's own thread, which therefore cannot join itself: it sets stop_,
        // and the loops in run() end without touching the closed master.
        if (!hang_up_command_.empty() && command == hang_up_command_) {
            stop_ = true;
            close_all();
            return;
        }
        // A silent modem gets this far, so its commands are logged though nothing is sent.
        if (mode_ != Mode::normal) return;
        if (echo_) out = command + "\r";
        const auto entry = table_.find(command);
        static const std::vector<std::string> unknown = {"ERROR"};
        // With echo on, "ATE1 +GMI" yields the echo and CR, then CR LF "Example Devices" CR LF,
        // then CR LF "OK" CR LF.
        for (const std::string& line : entry != table_.end() ? entry->second : unknown)
            out += "\r\n" + line + "\r\n";
    }
    // Sent after the lock is released: a full port can hold this up, and commands() or answer()
    // would otherwise wait with it.
    send(out);
}

void FakeModem::run() {
    std::string pending;
    while (!stop_) {
        const Mode mode = mode_;
        if (mode == Mode::deaf) {
            poll(nullptr, 0, 5);
            continue;
        }
        if (mode == Mode::endless || mode == Mode::trickle) {
            const std::string bytes(mode == Mode::endless ? 64 : 1, 'x');
            if (!send(bytes)) break;
            stray_bytes_ += bytes.size();
            if (mode == Mode::trickle) poll(nullptr, 0, 10);
        }
        pollfd input{master_, POLLIN, 0};
        // The endless and trickle modes only glance at the input, since waiting here would slow
        // their output.
        if (poll(&input, 1, mode == Mode::normal || mode == Mode::silent ? 10 : 0) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            poll(nullptr, 0, 5);
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read may bring several commands or part of one; what follows the last carriage
        // return stays in pending for the next read.
        for (std::size_t end; !stop_ && (end = pending.find('\r')) != std::string::npos;) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            handle(command);
        }
    }
}

}  // namespace fake
