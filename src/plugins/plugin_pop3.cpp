// Plugin 'pop3': the number of messages in up to three POP3 mailboxes, each checked by a
// full login whenever it is asked for.
#include "plugins/plugin_pop3.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/cfg_lookup.h"
#include "expr/value.h"
#include "plugins/net_client.h"
#include "plugins/plugins.h"

namespace {

// ---- state

struct Pop3Account {
    int number = 0;
    std::string user;
    std::string password;
    std::string server;
    int port = 110;
    int count = POP3_FAILED;
};

constexpr const char* SECTION = "Plugin:POP3";
constexpr int DEFAULT_PORT = 110;
constexpr std::size_t MAX_REPLY = 8192;
constexpr char LOCKED_REPLY[] = "-ERR account is locked by another session or for maintenance, try again.";
static_assert(sizeof LOCKED_REPLY - 1 == 72);

// New accounts go to the front.
std::forward_list<Pop3Account> accounts;
int state = 0;  // 0 not set up, 1 at least one account, -1 none

// ---- set-up

void setup() {
    int defined = 0;
    for (int n = 1; n <= 3; ++n) {
        Pop3Account account;
        account.number = n;
        std::string* fields[] = {&account.server, &account.user, &account.password};
        const char* formats[] = {"server%d", "user%d", "password%d"};
        bool complete = true;
        for (int i = 0; i < 3 && complete; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, formats[i], n);
            *fields[i] = cfg_lookup(SECTION, key, "").value_or("");
            if (fields[i]->empty()) {
                log_info("[POP3] No '%s.%s' entry from %s, disabling POP3 account #%d", SECTION, key, cfg_file_path(), n);
                complete = false;
            }
        }
        if (!complete) continue;
        char key[16];
        std::snprintf(key, sizeof key, "port%d", n);
        if (cfg_lookup_number(SECTION, key, DEFAULT_PORT, 1, 65536, &account.port) != 1) {
            log_info("[POP3] No '%s.%s' entry from %s, %d will be used for account #%d", SECTION, key, cfg_file_path(),
                     DEFAULT_PORT, n);
            account.port = DEFAULT_PORT;
        }
        accounts.push_front(std::move(account));
        ++defined;
    }
    if (defined > 0) {
        log_info("[POP3] %d POP3 accounts have been successfully defined", defined);
        state = 1;
    } else {
        state = -1;
    }
}

// ---- check

// Sends one command (empty: none, for the greeting) and reads its reply line. false when
// the exchange broke off; a reply that did not come in time is reported.
bool exchange(NetConnection& connection, const Pop3Account& account, const std::string& command, std::string* reply) {
    if (!command.empty() && connection.send_text(command) != 0) return false;
    const int got = connection.read_line(reply, MAX_REPLY);
    if (got < 0 && errno == ETIMEDOUT)
        log_error("[POP3] %s:%d did not answer within %d ms", account.server.c_str(), account.port, net_wait_ms());
    return got == 1;
}

int check(const Pop3Account& account) {
    in_addr address{};
    const char* reason = nullptr;
    if (net_resolve(account.server.c_str(), &address, &reason) != 0) {
        log_error("[POP3] Failed to lookup %s\n", account.server.c_str());
        return POP3_FAILED;
    }
    NetConnection connection;
    if (connection.create() != 0) {
        log_error("socket(): %s", std::strerror(errno));
        return POP3_FAILED;
    }
    if (connection.connect(address, account.port) != 0) {
        log_error("connect(): %s", std::strerror(errno));
        return POP3_FAILED;
    }
    std::string reply;
    if (!exchange(connection, account, "", &reply)) return POP3_FAILED;
    if (!exchange(connection, account, "USER " + account.user + "\r\n", &reply)) return POP3_FAILED;
    // The password goes to the server and nowhere else: no message carries it.
    if (!exchange(connection, account, "PASS " + account.password + "\r\n", &reply)) return POP3_FAILED;
    const int login = pop3_login_result(reply.c_str());
    if (login == POP3_LOCKED) return POP3_LOCKED;
    if (login != 0) {
        log_error("[POP3] error logging into %s\n", account.server.c_str());
        log_error("[POP3] server responded: %s\n", reply.c_str());
        return POP3_FAILED;
    }
    if (!exchange(connection, account, "STAT\r\n", &reply)) return POP3_FAILED;
    const int count = pop3_stat_count(reply.c_str());
    if (!exchange(connection, account, "QUIT\r\n", &reply)) return POP3_FAILED;
    return count;
}

// ---- functions

// POP3check(account number): its message count, -1 undefined or failed, -2 locked.
void my_pop3check(ExprValue* result, ExprValue* number_arg) {
    if (state == 0) setup();
    const double number = expr_to_number(number_arg);
    if (state == 1) {
        for (Pop3Account& account : accounts) {
            if (account.number != number) continue;
            account.count = check(account);
            expr_set_number(result, account.count);
            return;
        }
    }
    expr_set_number(result, POP3_FAILED);
}

}  // namespace

// ---- reply readers

int pop3_login_result(const char* reply) {
    if (std::strncmp(reply, LOCKED_REPLY, sizeof LOCKED_REPLY - 1) == 0) return POP3_LOCKED;
    if (std::strncmp(reply, "-ERR", 4) == 0) return POP3_FAILED;
    return 0;
}

int pop3_stat_count(const char* reply) {
    // A refusal or a reply without a count is a failed check, not an empty mailbox.
    if (std::strncmp(reply, "+OK", 3) != 0) return POP3_FAILED;
    const char* p = reply + 3;
    if (*p != ' ' && *p != '\t') return POP3_FAILED;
    p += std::strspn(p, " \t");
    if (*p < '0' || *p > '9') return POP3_FAILED;
    errno = 0;
    const long count = std::strtol(p, nullptr, 10);
    return count > INT_MAX || errno == ERANGE ? INT_MAX : static_cast<int>(count);
}

// ---- init

int plugin_init_pop3() {
    expr_register_function("POP3check", 1, my_pop3check);
    return 0;
}

// ---- exit

void plugin_exit_pop3() {
    accounts.clear();
    state = 0;
}
