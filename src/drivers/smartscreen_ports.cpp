// The ports of the smart screens through sysfs: see smartscreen_ports.h.
#include "drivers/smartscreen_ports.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

ScreenRoots roots;

// The first line of a small sysfs attribute, without its line end; empty when unreadable.
std::string read_attribute(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return {};
    char line[256];
    std::string text;
    if (std::fgets(line, sizeof line, file)) text = line;
    std::fclose(file);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string base_name(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_port_name(const std::string& name, long* number) {
    if (name.rfind("ttyACM", 0) != 0 || name.size() == 6) return false;
    char* end = nullptr;
    *number = std::strtol(name.c_str() + 6, &end, 10);
    return *end == '\0';
}

// The USB device of a tty: its "device" link is the USB interface, whose parent folder is the
// device with the ids. Empty when the tty has no USB device behind it.
std::string usb_device_folder(const std::string& tty) {
    const std::string link = roots.sys + "/class/tty/" + tty + "/device";
    char resolved[PATH_MAX];
    if (!realpath(link.c_str(), resolved)) return {};
    std::string folder = resolved;
    const auto slash = folder.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {};
    folder.resize(slash);
    return folder;
}

unsigned hex_attribute(const std::string& path) {
    return static_cast<unsigned>(std::strtoul(read_attribute(path).c_str(), nullptr, 16));
}

ScreenIdentity identity_of_tty(const std::string& tty) {
    ScreenIdentity id;
    const std::string folder = usb_device_folder(tty);
    if (folder.empty() || read_attribute(folder + "/idVendor").empty()) return id;
    id.usb = true;
    id.vendor = hex_attribute(folder + "/idVendor");
    id.product = hex_attribute(folder + "/idProduct");
    id.serial = read_attribute(folder + "/serial");
    id.product_name = read_attribute(folder + "/product");
    if (id.vendor == SCREEN_VENDOR && id.product == SCREEN_PRODUCT) id.family = screen_family_of_serial(id.serial);
    return id;
}

}  // namespace

const ScreenRoots& screen_roots() { return roots; }

void screen_set_roots(const ScreenRoots& replacement) {
    roots = ScreenRoots{};
    if (!replacement.dev.empty()) roots.dev = replacement.dev;
    if (!replacement.sys.empty()) roots.sys = replacement.sys;
}

ScreenIdentity screen_port_identity(const std::string& path) {
    // The name as given first (a ttyACM node, or a link named like one), then the node it
    // leads to (a link of another name, such as a udev alias).
    const std::string given = base_name(path);
    ScreenIdentity id = identity_of_tty(given);
    if (id.usb) return id;
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved)) return id;
    const std::string target = base_name(resolved);
    return target == given ? id : identity_of_tty(target);
}

ScreenPort screen_find_port(ScreenFamily want) {
    std::vector<std::pair<long, std::string>> ports;
    if (DIR* dir = opendir(roots.dev.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            long number = 0;
            if (is_port_name(entry->d_name, &number)) ports.emplace_back(number, entry->d_name);
        }
        closedir(dir);
    }
    std::sort(ports.begin(), ports.end());
    for (const auto& [number, name] : ports) {
        const ScreenIdentity id = identity_of_tty(name);
        if (id.vendor != SCREEN_VENDOR || id.product != SCREEN_PRODUCT) continue;
        if (want == ScreenFamily::unknown && id.family == ScreenFamily::unknown) continue;
        return ScreenPort{roots.dev + "/" + name, want == ScreenFamily::unknown ? id.family : want};
    }
    return {};
}
