// Plugin 'isdn': the ISDN subsystem's status lines and the per-channel byte counters, with
// throughput computed from them.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/fmt.h"
#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/device_sys.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

SampleCache info_cache;  // keys name[position]
SampleCache rate_cache;  // keys i0..i63, o0..o63, i, o
// Opened at the first counter refresh and kept; after a failure the counters are not tried again.
DeviceFd counters;

constexpr const char* DEVICE = "/dev/isdninfo";
constexpr int CHANNELS = 64;
// The counters request of the ISDN device.
constexpr unsigned long IIOCGETCPS = _IO('I', 21);
constexpr const char* BLANKS = " \t\n";

// ---- refresh

int fail_info(const char* operation) {
    log_error("%s failed: %s", operation, std::strerror(errno));
    return -1;
}

void store_info_line(char* line) {
    line[std::strcspn(line, "\n")] = 0;
    char* colon = std::strchr(line, ':');
    if (!colon) {
        log_error("Huh? no colon found in <%s>", line);
        return;
    }
    *colon = 0;
    char* rest = colon + 1;
    for (int position = 0;; ++position) {
        rest += std::strspn(rest, BLANKS);
        if (!*rest) return;
        std::size_t length = std::strcspn(rest, BLANKS);
        bool last = rest[length] == 0;
        rest[length] = 0;
        char key[16];
        fmt_bounded(key, sizeof key, "%s[%d]", line, position);
        cache_put(&info_cache, key, rest);
        if (last) return;
        rest += length + 1;
    }
}

int refresh_info() {
    if (is_fresh(cache_age(&info_cache, nullptr), 10)) return 0;
    DeviceFd device;
    if (!device.open(DEVICE, O_RDONLY)) return fail_info("open(/dev/isdninfo)");
    ProcFile stream(::fdopen(device.get(), "r"));
    if (!stream) return fail_info("open(/dev/isdninfo)");
    device.release();
    // The device keeps the stream open and waits for news: reading stops at the first read
    // that finds nothing.
    int fd = ::fileno(stream.get());
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return fail_info("fcntl(/dev/isdninfo, F_GETFL)");
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return fail_info("fcntl(/dev/isdninfo, F_SETFL, O_NONBLOCK)");
    char line[4096];
    while (read_line(stream.get(), line, sizeof line)) store_info_line(line);
    return 0;
}

// Key format "i%d" or "o%d" with the channel; the sums have plain keys "i" and "o".
void store_count(const char* format, int channel, std::uint32_t value) {
    char key[8];
    char text[16];
    fmt_bounded(key, sizeof key, format, channel);
    fmt_bounded(text, sizeof text, "%u", value);
    cache_put_delta(&rate_cache, key, text);
}

int refresh_cps() {
    if (is_fresh(cache_age(&rate_cache, nullptr), 10)) return 0;
    if (counters.get() == DeviceFd::FAILED) return -1;
    if (counters.get() == DeviceFd::NOT_OPENED && !counters.open(DEVICE, O_RDONLY | O_NONBLOCK)) {
        log_error("open(/dev/isdninfo) failed: %s", std::strerror(errno));
        return -1;
    }
    // Received and sent per channel, in the device's native words (32 bits on the target; a
    // 32-bit buffer would be overrun where they are wider).
    unsigned long counts[CHANNELS][2] = {};
    if (device_system().ioctl(counters.get(), IIOCGETCPS, counts) < 0) {
        log_error("ioctl(IIOCGETCPS) failed: %s", std::strerror(errno));
        counters.reset(DeviceFd::FAILED);
        return -1;
    }
    // The sums wrap at 32 bits like the counters.
    std::uint32_t in = 0, out = 0;
    for (int channel = 0; channel < CHANNELS; ++channel) {
        auto received = static_cast<std::uint32_t>(counts[channel][0]);
        auto sent = static_cast<std::uint32_t>(counts[channel][1]);
        store_count("i%d", channel, received);
        store_count("o%d", channel, sent);
        in += received;
        out += sent;
    }
    store_count("i", 0, in);
    store_count("o", 0, out);
    return 0;
}

// ---- functions

void my_isdn_info(ExprValue* result, ExprValue* name, ExprValue* position) {
    if (refresh_info() < 0) {
        expr_set_string(result, "");
        return;
    }
    char key[16];
    fmt_bounded(key, sizeof key, "%s[%d]", arg_string(name), arg_int(position));
    const char* text = cache_get(&info_cache, key, nullptr);
    expr_set_string(result, text ? text : "");
}

void my_isdn_cps(ExprValue* result, ExprValue* key, ExprValue* delay) {
    if (refresh_cps() < 0) {
        expr_set_string(result, "");
        return;
    }
    expr_set_number(result, cache_get_delta(&rate_cache, arg_string(key), nullptr, arg_int(delay)));
}

}  // namespace

// ---- init

int plugin_init_isdn() {
    cache_init(&info_cache);
    cache_init(&rate_cache);
    counters.reset();
    expr_register_function("isdn::info", 2, my_isdn_info);
    expr_register_function("isdn::cps", 2, my_isdn_cps);
    return 0;
}

// ---- exit

void plugin_exit_isdn() {
    counters.reset();
    cache_release(&info_cache);
    cache_release(&rate_cache);
}
