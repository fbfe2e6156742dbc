/*
 * Keeps one replaceable table through which devices are opened, closed and controlled, and whose
 * root prefixes their paths. A descriptor is closed through the table in use at that moment, so
 * swap tables only while none is open.
 */
#include "plugins/device_sys.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr DeviceSystem real_system = {
    "",
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int fd) { return ::close(fd); },
    [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); },
};

const DeviceSystem* current_system = &real_system;

}  // namespace

const DeviceSystem& device_system() { return *current_system; }

const DeviceSystem* device_set_system(const DeviceSystem* system) {
    const DeviceSystem* previous = current_system;
    current_system = system ? system : &real_system;
    return previous;
}

std::string device_path(const std::string& path) { return current_system->root + path; }

void DeviceFd::reset(int state) {
    if (fd_ >= 0) current_system->close(fd_);
    fd_ = state;
}

bool DeviceFd::open(const char* path, int flags) {
    reset();
    fd_ = current_system->open(device_path(path).c_str(), flags | O_CLOEXEC);
    if (fd_ >= 0) return true;
    int saved = errno;
    // Any negative result becomes FAILED; a stored -2 would read as not opened yet and invite a
    // retry.
    fd_ = FAILED;
    errno = saved;
    return false;
}
