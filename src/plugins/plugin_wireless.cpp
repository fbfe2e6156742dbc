// Plugin 'wireless': state of a wireless network interface (signal, link, network name, mode,
// security) through the wireless-extensions requests; each answer serves for 100 ms.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/wireless.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "core/fmt.h"
#include "core/log.h"
#include "expr/sample_cache.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"
#include "plugins/wireless_sys.h"

namespace {

constexpr WirelessSystem real_system = {
    [] { return ::socket(AF_INET, SOCK_DGRAM, 0); },
    [](int fd) { return ::close(fd); },
    [](int fd, unsigned long request, iwreq* data) { return ::ioctl(fd, request, data); },
};
const WirelessSystem* current_system = &real_system;

const WirelessSystem& sys() { return *current_system; }

// ---- state

// Any datagram socket carries the requests. Made at the first call and kept to the stop;
// a creation that failed is not tried again in this run.
struct WifiSocket {
    static constexpr int NOT_CREATED = -2;
    static constexpr int FAILED = -3;
    int fd = NOT_CREATED;
    WifiSocket() = default;
    WifiSocket(const WifiSocket&) = delete;
    WifiSocket& operator=(const WifiSocket&) = delete;
    ~WifiSocket() { reset(); }
    void reset() {
        if (fd >= 0) sys().close_socket(fd);
        fd = NOT_CREATED;
    }
};

WifiSocket wifi_socket;
SampleCache cache;

constexpr int FRESH_MS = 100;
// Stored keys are cut to 31 characters. Answers look their key up uncut, so that a name too
// long for the stored keys answers empty instead of the text of another field.
constexpr std::size_t KEY_SIZE = 32;
constexpr std::size_t ANSWER_KEY_SIZE = 64;

// The range is asked for with room for twice the structure this build knows, since drivers of
// later extension versions write more; only the known part is used.
constexpr std::size_t RANGE_SIZE = 568;
constexpr std::size_t RANGE_BUFFER_SIZE = 2 * RANGE_SIZE;
static_assert(sizeof(iw_range) == RANGE_SIZE);
static_assert(sizeof(iw_statistics) == 32);

constexpr const char* MODE_NAMES[] = {"Auto", "Ad-Hoc", "Managed", "Master", "Repeater", "Secondary", "Monitor", "n/a"};
constexpr unsigned MODE_UNKNOWN = 7;

// ---- requests

int wifi_open_socket() {
    if (wifi_socket.fd == WifiSocket::FAILED) return -1;
    if (wifi_socket.fd == WifiSocket::NOT_CREATED) {
        const int fd = sys().open_socket();
        if (fd < 0) {
            log_error("Error opening socket for reading wireless stats");
            wifi_socket.fd = WifiSocket::FAILED;
            return -1;
        }
        wifi_socket.fd = fd;
    }
    return 0;
}

int wifi_ioctl(const char* interface, unsigned long request, iwreq* data) {
    // Cut to what an interface name can be, always terminated.
    fmt_bounded(data->ifr_ifrn.ifrn_name, IFNAMSIZ, "%s", interface);
    const int result = sys().ioctl(wifi_socket.fd, request, data);
    if (result < 0) {
        const int error = errno;
        log_debug("plugin_wireless: ioctl(0x%04x) failed: %d '%s'", static_cast<unsigned>(request), error,
                  std::strerror(error));
    }
    return result;
}

void report_failure(int line) { log_error("IOCTL call to wireless extensions in line %d returned error", line); }

void store(const char* interface, const char* field, const char* text) {
    char key[KEY_SIZE];
    fmt_bounded(key, sizeof key, "%s.%s", interface, field);
    cache_put(&cache, key, text);
}

// 0 and the range, or -1 and a range of zeros.
int wifi_get_range(const char* interface, iw_range* range) {
    std::memset(range, 0, sizeof *range);
    unsigned char buffer[RANGE_BUFFER_SIZE] = {};
    iwreq data{};
    data.u.data.pointer = buffer;
    data.u.data.length = RANGE_BUFFER_SIZE;
    data.u.data.flags = 0;
    if (wifi_ioctl(interface, SIOCGIWRANGE, &data) < 0) return -1;
    std::memcpy(range, buffer, RANGE_SIZE);
    return 0;
}

// The interface is a wireless one when it tells its protocol name, which is kept as well.
int wifi_check_interface(const char* interface) {
    iwreq data{};
    if (wifi_ioctl(interface, SIOCGIWNAME, &data) < 0) {
        log_debug("plugin_wireless: %s isn't a wirelesss interface !", interface);
        return -1;
    }
    // The kernel fills all 16 bytes; a name that uses them all has no terminator.
    const std::string name(data.u.name, strnlen(data.u.name, sizeof data.u.name));
    store(interface, "proto", name.c_str());
    return 0;
}

// ---- queries (run after the freshness test and the interface check)

// One request serves level, noise and quality.
int query_statistics(const char* interface) {
    iw_statistics stats{};
    iwreq data{};
    data.u.data.pointer = &stats;
    data.u.data.length = sizeof stats;
    data.u.data.flags = 1;  // lets the driver clear its "updated" marks
    if (wifi_ioctl(interface, SIOCGIWSTATS, &data) < 0) {
        report_failure(471);
        return -1;
    }
    iw_range range;
    wifi_get_range(interface, &range);
    const iw_quality& qual = stats.qual;
    const iw_quality& max = range.max_qual;
    char level[1024], noise[1024], quality[1024];
    // A level above the relative scale's maximum is a dBm value, sent as an unsigned byte.
    if (qual.level > max.level) {
        fmt_bounded(level, sizeof level, "%d", qual.level - 256);
        fmt_bounded(noise, sizeof noise, "%d", qual.noise - 256);
    } else {
        fmt_bounded(level, sizeof level, "%d/%d", qual.level, max.level);
        fmt_bounded(noise, sizeof noise, "%d/%d", qual.noise, max.noise);
    }
    fmt_bounded(quality, sizeof quality, "%d/%d", qual.qual, max.qual);
    store(interface, "level", level);
    store(interface, "noise", noise);
    store(interface, "quality", quality);
    return 0;
}

int query_frequency(const char* interface) {
    iwreq data{};
    data.u.freq.e = 0;
    data.u.freq.i = 1;
    if (wifi_ioctl(interface, SIOCGIWFREQ, &data) < 0) {
        report_failure(214);
        return -1;
    }
    char text[1024];
    std::snprintf(text, sizeof text, "%g", data.u.freq.m * std::pow(10.0, data.u.freq.e));
    store(interface, "frequency", text);
    return 0;
}

int query_bitrate(const char* interface) {
    iwreq data{};
    if (wifi_ioctl(interface, SIOCGIWRATE, &data) < 0) {
        report_failure(329);
        return -1;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(data.u.bitrate.value));
    store(interface, "bit_rate", text);
    return 0;
}

int query_essid(const char* interface) {
    char name[IW_ESSID_MAX_SIZE + 1] = {};
    iwreq data{};
    data.u.essid.pointer = name;
    data.u.essid.length = sizeof name;
    data.u.essid.flags = 0;
    if (wifi_ioctl(interface, SIOCGIWESSID, &data) < 0) {
        report_failure(262);
        return -1;
    }
    // A network name is at most 32 bytes, whatever the driver wrote.
    const std::string text(name, strnlen(name, IW_ESSID_MAX_SIZE));
    store(interface, "essid", text.c_str());
    return 0;
}

int query_op_mode(const char* interface) {
    iwreq data{};
    if (wifi_ioctl(interface, SIOCGIWMODE, &data) < 0) {
        report_failure(291);
        return -1;
    }
    store(interface, "op_mode", MODE_NAMES[data.u.mode < MODE_UNKNOWN ? data.u.mode : MODE_UNKNOWN]);
    return 0;
}

// Without an answer there is no value to show: the query fails (empty text) and an earlier
// text is kept for a later success to replace.
int query_sensitivity(const char* interface) {
    iwreq data{};
    if (wifi_ioctl(interface, SIOCGIWSENS, &data) < 0) return -1;
    const int value = data.u.sens.value;
    iw_range range;
    char text[64];
    if (wifi_get_range(interface, &range) < 0)
        fmt_bounded(text, sizeof text, "%d", value);
    else if (value < 0)
        fmt_bounded(text, sizeof text, "%d dBm", value);
    else
        fmt_bounded(text, sizeof text, "%d/%d", value, range.sensitivity);
    store(interface, "sens", text);
    return 0;
}

int query_sec_mode(const char* interface) {
    // With the right to, the kernel writes the network key here; only the flags are used,
    // and the key does not stay in memory.
    unsigned char key[IW_ENCODING_TOKEN_MAX] = {};
    iwreq data{};
    data.u.encoding.pointer = key;
    data.u.encoding.length = sizeof key;
    data.u.encoding.flags = 0;
    const int result = wifi_ioctl(interface, SIOCGIWENCODE, &data);
    explicit_bzero(key, sizeof key);
    if (result < 0) return -1;
    // Neither flag: nothing new to say, an earlier text stays.
    if (data.u.encoding.flags & IW_ENCODE_RESTRICTED)
        store(interface, "sec_mode", "restricted");
    else if (data.u.encoding.flags & IW_ENCODE_OPEN)
        store(interface, "sec_mode", "open");
    return 0;
}

// ---- functions

struct WifiFunction {
    const char* name;
    const char* field;             // cache field of the answer
    int (*query)(const char* interface);  // nullptr: the interface check alone, on every call
};

constexpr WifiFunction FUNCTIONS[] = {
    {"wifi::level", "level", query_statistics},
    {"wifi::noise", "noise", query_statistics},
    {"wifi::quality", "quality", query_statistics},
    {"wifi::protocol", "proto", nullptr},
    {"wifi::frequency", "frequency", query_frequency},
    {"wifi::bitrate", "bit_rate", query_bitrate},
    {"wifi::essid", "essid", query_essid},
    {"wifi::op_mode", "op_mode", query_op_mode},
    {"wifi::sensitivity", "sens", query_sensitivity},
    {"wifi::sec_mode", "sec_mode", query_sec_mode},
};

int run_query(const WifiFunction& function, const char* interface) {
    if (!function.query) return wifi_check_interface(interface);
    char key[KEY_SIZE];
    fmt_bounded(key, sizeof key, "%s.%s", interface, function.field);
    if (is_fresh(cache_age(&cache, key), FRESH_MS)) return 0;
    if (wifi_check_interface(interface) < 0) return -1;
    return function.query(interface);
}

void wifi_answer(ExprValue* result, const char* interface, const char* field, int outcome) {
    char key[ANSWER_KEY_SIZE];
    fmt_bounded(key, sizeof key, "%s.%s", interface, field);
    const char* text = outcome < 0 ? nullptr : cache_get(&cache, key, nullptr);
    expr_set_string(result, text ? text : "");
}

void call(const WifiFunction& function, ExprValue* result, ExprValue* argument) {
    const char* interface = arg_string(argument);
    if (wifi_open_socket() < 0) {
        expr_set_string(result, "");
        return;
    }
    wifi_answer(result, interface, function.field, run_query(function, interface));
}

template <std::size_t N>
void my_wifi(ExprValue* result, ExprValue* interface) {
    call(FUNCTIONS[N], result, interface);
}

template <std::size_t... N>
void register_functions(std::index_sequence<N...>) {
    (expr_register_function(FUNCTIONS[N].name, 1, my_wifi<N>), ...);
}

}  // namespace

const WirelessSystem* wireless_set_system(const WirelessSystem* system) {
    const WirelessSystem* previous = current_system;
    current_system = system ? system : &real_system;
    return previous;
}

// ---- init

int plugin_init_wireless() {
    cache_init(&cache);
    register_functions(std::make_index_sequence<std::size(FUNCTIONS)>());
    return 0;
}

// ---- exit

void plugin_exit_wireless() {
    wifi_socket.reset();
    cache_release(&cache);
}
