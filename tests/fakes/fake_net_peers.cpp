/*
 * Builds session functions that carry out one side of a conversation through the TcpPeer they are
 * given. Each captures its script by value, so the caller's arguments need not outlive the call,
 * and login state is local to one run. The command-driven sessions end on their quit command or
 * when read_line() fails.
 */
#include "fakes/fake_net_peers.h"

#include <utility>

namespace fake {

TcpSession pop3_session(Pop3Mailbox mailbox) {
    return [mailbox = std::move(mailbox)](TcpPeer& peer) {
        peer.send("+OK POP3 server ready\r\n");
        std::string line;
        bool user_ok = false;
        while (peer.read_line(&line)) {
            if (line.rfind("USER ", 0) == 0) {
                // A wrong user still gets +OK; the refusal comes only with PASS.
                user_ok = line.substr(5) == mailbox.user;
                peer.send("+OK\r\n");
            } else if (line.rfind("PASS ", 0) == 0) {
                // The lock is tested first, so even the right password gets the locked reply.
                if (mailbox.locked) {
                    peer.send(std::string(POP3_LOCKED_REPLY) + "\r\n");
                } else if (user_ok && line.substr(5) == mailbox.password) {
                    peer.send("+OK logged in\r\n");
                } else {
                    peer.send("-ERR invalid user name or password\r\n");
                }
            } else if (line == "STAT") {
                // Every message counts as 1200 bytes: three give "+OK 3 3600". No login is
                // required.
                peer.send("+OK " + std::to_string(mailbox.messages) + " " + std::to_string(mailbox.messages * 1200) +
                          "\r\n");
            } else if (line == "QUIT") {
                peer.send("+OK bye\r\n");
                return;
            } else {
                peer.send("-ERR unknown command\r\n");
            }
        }
    };
}

TcpSession hddtemp_session(std::string report) {
    return [report = std::move(report)](TcpPeer& peer) { peer.send(report); };
}

TcpSession imon_session(std::map<std::string, std::string> answers) {
    return [answers = std::move(answers)](TcpPeer& peer) {
        std::string line;
        while (peer.read_line(&line)) {
            if (line == "quit") return;
            // Any password is accepted, and this test precedes the table, so an entry starting
            // with "pass " would not be used.
            if (line.rfind("pass ", 0) == 0) {
                peer.send("OK\r\n");
                continue;
            }
            const auto found = answers.find(line);
            peer.send((found == answers.end() ? std::string("ERR") : found->second) + "\r\n");
        }
    };
}

TcpSession telmon_session(std::string message) {
    return [message = std::move(message)](TcpPeer& peer) { peer.send(message); };
}

}  // namespace fake
