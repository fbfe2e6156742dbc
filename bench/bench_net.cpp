// CPU of the daemon's side of one network exchange against a peer on loopback: a full POP3
// check (connect, greeting, login, STAT, QUIT) and one router monitor query on the open
// connection. The peers run in threads of their own, so the per-thread CPU time shown is the
// daemon's alone.
#include <benchmark/benchmark.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/cfg.h"
#include "expr/sample_cache.h"
#include "expr/value.h"
#include "fakes/fake_net_peers.h"
#include "plugins/plugins.h"

namespace {

timeval fake_now{1000000, 0};
void fake_clock(timeval* now) { *now = fake_now; }

double call_number(const char* name, ExprValue* argument) {
    ExprValue* result = expr_new_value();
    ExprValue* argv[] = {argument};
    expr_call_function(expr_find_function(name), result, 1, argv);
    const double number = expr_to_number(result);
    expr_free_value(result);
    return number;
}

// Reads a configuration made of text from a private file, removed again at once.
void read_config(const std::string& text) {
    char path[] = "/tmp/tablotron-bench-XXXXXX";
    const int fd = mkstemp(path);  // mode 0600, as the security check wants
    if (fd < 0) return;
    if (write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) cfg_read_file(path);
    close(fd);
    unlink(path);
}

void BM_Pop3Check(benchmark::State& state) {
    fake::FakeTcpServer server(fake::pop3_session({.messages = 4}), 600000);
    read_config("Plugin POP3 {\n server1 '127.0.0.1'\n user1 'anna'\n password1 's3cret'\n port1 " +
                         std::to_string(server.port()) + "\n}\n");
    plugin_init_pop3();
    ExprValue* account = expr_new_value();
    expr_set_number(&account, 1);
    for (auto _ : state) {
        if (call_number("POP3check", account) != 4) state.SkipWithError("check failed");
    }
    expr_free_value(account);
    plugin_exit_pop3();
    cfg_release();
}
BENCHMARK(BM_Pop3Check);

void BM_ImonQuery(benchmark::State& state) {
    fake::FakeTcpServer server(fake::imon_session({{"cpu", "OK 42"}}), 600000);
    read_config("Plugin Imon {\n Host '127.0.0.1'\n Port " + std::to_string(server.port()) + "\n}\n");
    cache_set_clock(fake_clock);
    plugin_init_imon();
    ExprValue* command = expr_new_value();
    expr_set_string(&command, "cpu");
    for (auto _ : state) {
        ++fake_now.tv_sec;  // past the freshness window, so every call asks the daemon
        if (call_number("imon", command) != 42) state.SkipWithError("query failed");
    }
    expr_free_value(command);
    plugin_exit_imon();
    cache_set_clock(nullptr);
    cfg_release();
}
BENCHMARK(BM_ImonQuery);

}  // namespace
