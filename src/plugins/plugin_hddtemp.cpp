// Plugin 'hddtemp': the temperature of one disk, asked of a disk temperature daemon that
// sends its whole report on every connection and then closes it.
#include "plugins/plugin_hddtemp.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "expr/value.h"
#include "plugins/net_client.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state: none kept between calls

constexpr const char* DEFAULT_HOST = "localhost";
constexpr int DEFAULT_PORT = 7634;
constexpr std::size_t MAX_REPLY = 4095;
constexpr std::size_t MAX_FIELD = 255;
constexpr int RECORD_FIELDS = 5;

// ---- asking the daemon

// The daemon's report, or false when asking failed (reported here).
bool ask(const char* host, int port, std::string* reply) {
    NetConnection connection;
    const char* reason = nullptr;
    bool failed = false;
    if (connection.create() != 0) {
        reason = std::strerror(errno);
        log_error("[hddtemp] failed to create socket: %s", reason);
        failed = true;
    } else {
        in_addr address{};
        if (net_resolve(host, &address, &reason) != 0) {
            log_error("[hddtemp] Unknown server: %s", host);
            failed = true;
        } else if (connection.connect(address, port) != 0) {
            reason = std::strerror(errno);
            log_error("[hddtemp] can't connect to server %s: %s", host, reason);
            failed = true;
        }
    }
    if (failed) {
        log_error("[hddtemp] Error accessing %s:%d: %s", host, port, reason);
        return false;
    }
    std::vector<char> buffer(MAX_REPLY);
    const long got = connection.read_to_close(buffer.data(), buffer.size());
    if (got < 0) {
        log_error("[hddtemp] couldn't read from socket: %s", std::strerror(errno));
        return false;
    }
    reply->assign(buffer.data(), static_cast<std::size_t>(got));
    return got > 0;
}

// ---- functions

// hddtemp(), hddtemp(device), hddtemp(host, device), hddtemp(host, port, device).
void my_hddtemp(ExprValue* result, int argc, ExprValue** argv) {
    const char* host = DEFAULT_HOST;
    int port = DEFAULT_PORT;
    const char* device = "";
    switch (argc) {
    case 0:
        break;
    case 1:
        device = arg_string(argv[0]);
        break;
    case 2:
        host = arg_string(argv[0]);
        device = arg_string(argv[1]);
        break;
    case 3:
        host = arg_string(argv[0]);
        port = arg_int(argv[1]);
        device = arg_string(argv[2]);
        break;
    default:
        log_error("hddtemp(): too many parameters");
        expr_set_string(result, "");
        return;
    }
    std::string reply;
    if (!ask(host, port, &reply)) {
        expr_set_string(result, "err");
        return;
    }
    expr_set_string(result, hddtemp_find(reply, device).c_str());
}

}  // namespace

// ---- reply reader

std::string hddtemp_find(std::string_view reply, std::string_view device) {
    // Field 0 is the text before the first "|"; devices stand at 1, 6, 11, ... and each
    // temperature two fields after its device.
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t bar = reply.find('|', start);
        fields.push_back(reply.substr(start, bar == std::string_view::npos ? bar : bar - start).substr(0, MAX_FIELD));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    for (std::size_t k = 1; k < fields.size(); k += RECORD_FIELDS) {
        if (fields[k] != device) continue;
        return k + 2 < fields.size() ? std::string(fields[k + 2]) : "n/a";
    }
    return "n/a";
}

// ---- init

int plugin_init_hddtemp() {
    expr_register_function("hddtemp", -1, my_hddtemp);
    return 0;
}
