// Plugin 'dvb': reception statistics of the first DVB frontend.
#include <fcntl.h>
#include <linux/dvb/frontend.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/device_sys.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

SampleCache cache;

constexpr const char* FRONTEND = "/dev/dvb/adapter0/frontend0";

// The statistics requests in the order they are made. Strength and SNR are 16-bit fractions
// of 65535; the error counts are 32-bit.
struct Request {
    const char* name;  // as the messages name it
    unsigned long code;
    const char* key;
    bool fraction;
};
constexpr Request REQUESTS[] = {
    {"FE_READ_SIGNAL_STRENGTH", FE_READ_SIGNAL_STRENGTH, "signal_strength", true},
    {"FE_READ_SNR", FE_READ_SNR, "snr", true},
    {"FE_READ_BER", FE_READ_BER, "ber", false},
    {"FE_READ_UNCORRECTED_BLOCKS", FE_READ_UNCORRECTED_BLOCKS, "uncorrected_blocks", false},
};
constexpr int REQUEST_COUNT = sizeof REQUESTS / sizeof REQUESTS[0];

// A frontend that does not support a request says so once; it is not asked again this run.
bool disabled[REQUEST_COUNT] = {};

// ---- refresh

// The request's value, 0 when it is disabled or fails.
unsigned long read_value(int fd, int index) {
    const Request& request = REQUESTS[index];
    if (disabled[index]) return 0;
    // Each request writes its own width.
    std::uint16_t narrow = 0;
    std::uint32_t wide = 0;
    void* target = request.fraction ? static_cast<void*>(&narrow) : static_cast<void*>(&wide);
    if (device_system().ioctl(fd, request.code, target) < 0) {
        int error = errno;
        log_error("ioctl(%s) failed: %s", request.name, std::strerror(error));
        if (error == ENOSYS) {
            disabled[index] = true;
            log_error("ioctl(%s) disabled.", request.name);
        }
        return 0;
    }
    return request.fraction ? narrow : wide;
}

int refresh() {
    if (is_fresh(cache_age(&cache, nullptr), 1000)) return 0;
    DeviceFd frontend;
    if (!frontend.open(FRONTEND, O_RDONLY)) {
        log_error("open(%s) failed: %s", FRONTEND, std::strerror(errno));
        return -1;
    }
    unsigned long values[REQUEST_COUNT];
    for (int i = 0; i < REQUEST_COUNT; ++i) values[i] = read_value(frontend.get(), i);
    frontend.reset();
    for (int i = 0; i < REQUEST_COUNT; ++i) {
        char text[32];
        if (REQUESTS[i].fraction)
            std::snprintf(text, sizeof text, "%f", static_cast<double>(values[i]) / 65535.0);
        else
            std::snprintf(text, sizeof text, "%lu", values[i]);
        cache_put(&cache, REQUESTS[i].key, text);
    }
    return 0;
}

// ---- functions

void my_dvb(ExprValue* result, ExprValue* key) { answer_cached_text(result, refresh(), &cache, key); }

}  // namespace

// ---- init

int plugin_init_dvb() {
    cache_init(&cache);
    for (bool& flag : disabled) flag = false;
    expr_register_function("dvb", 1, my_dvb);
    return 0;
}

// ---- exit

void plugin_exit_dvb() { cache_release(&cache); }
