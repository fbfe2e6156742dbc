// Plugin 'i2c_sensors': hardware monitoring values (temperatures, voltages, currents, fans)
// from the kernel's sensor files under /sys or /proc.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/cfg.h"
#include "core/log.h"
#include "expr/cfg_lookup.h"
#include "expr/sample_cache.h"
#include "plugins/device_sys.h"
#include "plugins/plugins.h"
#include "plugins/proc_reader.h"

namespace {

// ---- state

int state = 0;  // 0 not set up yet, 1 ready, -1 failed for good
std::string directory;  // ends in "/"
void (*reader)(const char* name) = nullptr;
SampleCache cache;

// A sensor file is read as one line of at most this many characters.
constexpr int LINE_SIZE = 32;

// A value is read again once it is older than this.
constexpr int FRESH_MS = 250;

// The trees autodetection searches, in this order.
struct Tree {
    const char* name;
    const char* base;
};
constexpr Tree TREES[] = {
    {"sysfs", "/sys/class/hwmon/"},
    {"sysfs-old", "/sys/bus/i2c/devices/"},
    {"procfs", "/proc/sys/dev/sensors/"},
};

// A procfs sensor file holds up to three values; their names come from the kind of the
// argument (found by its prefix, tested in this order) and the argument's last character.
struct ProcKind {
    const char* prefix;
    const char* file;
    const char* names[3];  // "" where the file has no such value
    bool suffixed;
};
constexpr ProcKind PROC_KINDS[] = {
    {"temp_", "temp", {"temp_hyst", "temp_max", "temp_input"}, true},
    {"in_", "in", {"in_min", "in_max", "in_input"}, true},
    {"fan_div", "fan_div", {"fan_div1", "fan_div2", "fan_div3"}, false},
    {"fan_", "fan", {"fan_min", "fan_input", ""}, true},
};

// sysfs values with these prefixes are in thousandths (millidegrees, millivolts, milliamperes).
constexpr const char* SCALED_PREFIXES[] = {"temp", "curr", "in", "vid"};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

bool starts_with(const std::string& text, const char* prefix) { return text.compare(0, std::strlen(prefix), prefix) == 0; }

// ---- readers

// The first line of the sensor file (with its line end, if it has one in reach). Other programs'
// files, so: opened without waiting for a writer, and one bounded read, however large or
// endless the file is.
bool read_sensor_line(const std::string& path, char (&line)[LINE_SIZE]) {
    DeviceFd file;
    if (!file.open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
        log_error("i2c_sensors: fopen(%s) failed: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    ssize_t n = ::read(file.get(), line, sizeof line - 1);
    if (n <= 0) {
        log_error("i2c_sensors: %s empty ?!", path.c_str());
        return false;
    }
    line[n] = 0;
    if (char* end = std::strchr(line, '\n')) end[1] = 0;
    return true;
}

std::string format_fixed(double value) {
    int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

void read_sysfs(const char* name) {
    char line[LINE_SIZE];
    if (!read_sensor_line(directory + name, line)) return;
    const std::string key = name;
    for (const char* prefix : SCALED_PREFIXES) {
        if (starts_with(key, prefix)) {
            cache_put(&cache, name, format_fixed(std::strtod(line, nullptr) / 1000.0).c_str());
            return;
        }
    }
    // Only a line end is cut: a file without one keeps its last character.
    std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = 0;
    cache_put(&cache, name, line);
}

void read_procfs(const char* name) {
    const std::string key = name;
    const ProcKind* kind = nullptr;
    for (const ProcKind& k : PROC_KINDS) {
        if (starts_with(key, k.prefix)) {
            kind = &k;
            break;
        }
    }
    if (!kind) return;
    const std::string suffix = kind->suffixed ? key.substr(key.size() - 1) : "";
    const std::string path = directory + kind->file + suffix;
    char line[LINE_SIZE];
    if (!read_sensor_line(path, line)) return;
    if (line[0] == '\n') {
        log_error("i2c_sensors: %s empty ?!", path.c_str());
        return;
    }
    char* rest = line;
    for (const char* value_name : kind->names) {
        if (!rest || !*value_name) break;
        char* piece = strsep(&rest, " \n");
        if (!*piece) break;
        cache_put(&cache, (value_name + suffix).c_str(), piece);
    }
}

// ---- setting up

bool is_dir_or_link(const std::string& path, const dirent* entry) {
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat info {};
    return ::lstat(device_path(path).c_str(), &info) == 0 && (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode));
}

// Whether candidate (ending in "/") holds sensor files, directly or in its device folder;
// sets the sensor directory if so.
bool holds_sensors(const std::string& candidate) {
    Dir dir(::opendir(device_path(candidate).c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, "temp_input1") || !std::strcmp(name, "temp1_input") || !std::strcmp(name, "temp1")) {
            directory = candidate;
            return true;
        }
        if (!std::strcmp(name, "device") &&
            ::access(device_path(candidate + "device/temp1_input").c_str(), R_OK) == 0) {
            directory = candidate + "device/";
            return true;
        }
    }
    return false;
}

bool autodetect(const Tree& tree) {
    Dir dir(::opendir(device_path(tree.base).c_str()));
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        const std::string candidate = std::string(tree.base) + name + "/";
        if (!is_dir_or_link(std::string(tree.base) + name, entry)) continue;
        if (holds_sensors(candidate)) return true;
    }
    return false;
}

// Settles the sensor directory and its reader at the first call; the outcome holds for the run.
int resolve_path() {
    if (state != 0) return state;
    std::string path = cfg_lookup(nullptr, "i2c_sensors-path", "").value_or("");
    if (!path.empty()) {
        if (path.back() != '/') {
            log_error("i2c_sensors: please add a trailing slash to %s from %s", path.c_str(), cfg_file_path());
            path += '/';
        }
        log_debug("plugin_i2c_sensors: using i2c sensors at %s (from %s)", path.c_str(), cfg_file_path());
        directory = path;
    } else {
        for (const Tree& tree : TREES)
            if (autodetect(tree)) break;
        if (directory.empty()) {
            log_error("i2c_sensors: unable to autodetect i2c sensors!");
            state = -1;
            return state;
        }
        log_debug("plugin_i2c_sensors: using i2c sensors at %s (autodetected)", directory.c_str());
    }
    if (starts_with(directory, "/sys")) {
        reader = read_sysfs;
    } else if (starts_with(directory, "/proc")) {
        reader = read_procfs;
    } else {
        log_error("i2c_sensors: unknown path %s, should start with /sys or /proc", directory.c_str());
        state = -1;
        return state;
    }
    cache_init(&cache);
    state = 1;
    return state;
}

// ---- functions

void my_i2c_sensors(ExprValue* result, ExprValue* arg) {
    if (resolve_path() < 0) {
        expr_set_string(result, "??");
        return;
    }
    const char* name = arg_string(arg);
    if (!is_fresh(cache_age(&cache, name), FRESH_MS)) reader(name);
    const char* text = cache_get(&cache, name, nullptr);
    expr_set_string(result, text ? text : "??");
}

}  // namespace

// ---- init

int plugin_init_i2c_sensors() {
    state = 0;
    directory.clear();
    reader = nullptr;
    expr_register_function("i2c_sensors", 1, my_i2c_sensors);
    return 0;
}

// ---- exit

void plugin_exit_i2c_sensors() { cache_release(&cache); }
