// Plugin 'asterisk': status of the telephone exchange, from what its command-line client
// prints. Every call runs the client anew; nothing is kept between calls.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/log.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"
#include "plugins/status_parsers.h"
#include "plugins/status_reader.h"
#include "sched/worker.h"

namespace {

// An exchange with thousands of peers still fits; an endless answer is cut here.
constexpr std::size_t OUTPUT_LIMIT = 1024 * 1024;

constexpr const char* SHOW_CHANNELS = "asterisk -rx \"show channels\"";
constexpr const char* CORE_SHOW_CHANNELS = "asterisk -rx 'core show channels'";
constexpr const char* SIP_SHOW_PEERS = "asterisk -rx 'sip show peers'";
constexpr const char* CORE_SHOW_UPTIME = "asterisk -rx 'core show uptime'";

// ---- the client

// Runs command through the shell and returns what it prints on standard output. The output
// comes through a pipe, not a file: any local user could create a fixed name under /tmp
// first, as a link for the daemon to write through or with contents it would then trust.
std::string run_client(const char* command) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        log_error("plugin_asterisk: could not run '%s': %s", command, std::strerror(errno));
        return "";
    }
    ProcFd reader;
    ProcFd writer;
    reader.fd = ends[0];
    writer.fd = ends[1];
    const pid_t child = fork();
    if (child < 0) {
        log_error("plugin_asterisk: could not run '%s': %s", command, std::strerror(errno));
        return "";
    }
    if (child == 0) {
        restore_child_signals();
        // With standard output closed the pipe may already be descriptor 1; dup2 would then
        // leave it close-on-exec.
        if (writer.fd == STDOUT_FILENO)
            fcntl(writer.fd, F_SETFD, 0);
        else if (dup2(writer.fd, STDOUT_FILENO) < 0)
            _exit(127);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        _exit(127);
    }
    writer.reset();
    std::string output = read_bounded(reader.fd, OUTPUT_LIMIT);
    // Closed before the wait: a client still writing ends on SIGPIPE instead of blocking.
    reader.reset();
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return output;
}

// ---- functions

// asterisk::zapstatus(channel): "<name> -> <peer>", "<name>: inactive" or "Invalid ZAP #".
void my_zapstatus(ExprValue* result, ExprValue* channel) {
    const ZapSlots slots = zap_parse_channels(run_client(SHOW_CHANNELS));
    expr_set_string(result, zap_channel_text(slots, arg_int(channel)).c_str());
}

void my_corecalls(ExprValue* result) { expr_set_number(result, parse_core_calls(run_client(CORE_SHOW_CHANNELS))); }

void my_sippeers(ExprValue* result) { expr_set_number(result, parse_sip_peers(run_client(SIP_SHOW_PEERS)).peers); }

void my_siponline(ExprValue* result) { expr_set_number(result, parse_sip_peers(run_client(SIP_SHOW_PEERS)).online); }

void my_uptime(ExprValue* result) { expr_set_number(result, static_cast<double>(parse_uptime(run_client(CORE_SHOW_UPTIME)))); }

}  // namespace

// ---- init

int plugin_init_asterisk() {
    expr_register_function("asterisk::zapstatus", 1, my_zapstatus);
    expr_register_function("asterisk::corecalls", 0, my_corecalls);
    expr_register_function("asterisk::sippeers", 0, my_sippeers);
    expr_register_function("asterisk::siponline", 0, my_siponline);
    expr_register_function("asterisk::uptime", 0, my_uptime);
    return 0;
}

// ---- exit

void plugin_exit_asterisk() {}
