// Sessions for FakeTcpServer that speak what the network plugins expect of their peers:
// a POP3 server, a disk temperature daemon, a router monitor and a telephone monitor.
// Misbehaving peers are written in the tests from the TcpPeer operations.
#pragma once

#include <map>
#include <string>

#include "fakes/fake_tcp_server.h"

namespace fake {

constexpr char POP3_LOCKED_REPLY[] = "-ERR account is locked by another session or for maintenance, try again.";

struct Pop3Mailbox {
    std::string user = "anna";
    std::string password = "s3cret";
    int messages = 0;
    bool locked = false;  // the login is answered with the locked reply
};

// Greeting, USER, PASS (-ERR for a wrong user or password), STAT, QUIT.
TcpSession pop3_session(Pop3Mailbox mailbox);

// Sends the report and closes.
TcpSession hddtemp_session(std::string report);

// Answers each command line with the text for it ("\r\n" added); "ERR" for unknown
// commands; "quit" ends the session. The password line ("pass ...") is answered with "OK".
TcpSession imon_session(std::map<std::string, std::string> answers);

// Sends the call message and closes.
TcpSession telmon_session(std::string message);

}  // namespace fake
