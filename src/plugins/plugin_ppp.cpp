// Plugin 'ppp': byte rates of the PPP links ppp0 to ppp7.
#include <linux/if_ppp.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/fmt.h"
#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

SampleCache cache;
// Any datagram socket carries the interface requests; made once and kept to process end.
// After a failure it stays -1 and the links read as idle.
ProcFd socket_fd;

constexpr int UNITS = 8;

// ---- refresh

void store(const char* format, int unit, unsigned value) {
    char key[16];
    char text[16];
    fmt_bounded(key, sizeof key, format, unit);
    // Unsigned: the kernel's counters are 32-bit unsigned, and a signed text would turn
    // negative after 2 GiB.
    fmt_bounded(text, sizeof text, "%u", value);
    cache_put_delta(&cache, key, text);
}

int update() {
    int age = cache_age(&cache, nullptr);
    if (is_fresh(age, 10)) return 0;
    if (socket_fd.fd == ProcFd::NOT_OPENED) {
        socket_fd.fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (socket_fd.fd < 0) {
            log_error("socket() failed: %s", std::strerror(errno));
            socket_fd.fd = -1;
            return -1;
        }
    }
    for (int unit = 0; unit < UNITS; ++unit) {
        unsigned rx = 0, tx = 0;
        if (socket_fd.fd >= 0) {
            ppp_stats stats{};
            ifreq request{};
            fmt_bounded(request.ifr_name, sizeof request.ifr_name, "ppp%d", unit);
            request.ifr_data = reinterpret_cast<char*>(&stats);
            if (::ioctl(socket_fd.fd, SIOCGPPPSTATS, &request) >= 0) {
                rx = stats.p.ppp_ibytes;
                tx = stats.p.ppp_obytes;
            }
        }
        store("Rx:%d", unit, rx);
        store("Tx:%d", unit, tx);
    }
    return 0;
}

// ---- functions

void my_ppp(ExprValue* result, ExprValue* key, ExprValue* delay) {
    if (update() < 0) {
        expr_set_string(result, "");
        return;
    }
    expr_set_number(result, cache_get_delta(&cache, arg_string(key), nullptr, arg_int(delay)));
}

}  // namespace

// ---- init

int plugin_init_ppp() {
    cache_init(&cache);
    expr_register_function("ppp", 2, my_ppp);
    return 0;
}

// ---- exit

void plugin_exit_ppp() { cache_release(&cache); }
