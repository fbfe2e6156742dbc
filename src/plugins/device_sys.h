// Device access of the sensor, DVB and ISDN plugins: the root under which their fixed kernel
// and device paths lie, and the calls that reach the devices. The plugins use the real system;
// tests put fixture trees and fake devices behind it.
#pragma once

#include <string>

struct DeviceSystem {
    const char* root;  // put in front of every fixed path; "" for the real file system
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);
};

// The table in use.
const DeviceSystem& device_system();
// Installs a table (null: the real one); returns the one it replaces.
const DeviceSystem* device_set_system(const DeviceSystem* system);

// Where a fixed path is found: the path under the table's root.
std::string device_path(const std::string& path);

// A descriptor opened through the table, closed through it when the owner goes.
// -2 not opened yet, -1 failed (not retried), else open.
class DeviceFd {
public:
    static constexpr int NOT_OPENED = -2;
    static constexpr int FAILED = -1;
    DeviceFd() = default;
    explicit DeviceFd(int fd) : fd_(fd) {}
    DeviceFd(const DeviceFd&) = delete;
    DeviceFd& operator=(const DeviceFd&) = delete;
    ~DeviceFd() { reset(); }
    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes an open descriptor and takes the given state.
    void reset(int state = NOT_OPENED);
    // Hands the descriptor to a new owner (a stream that closes it).
    int release() {
        int fd = fd_;
        fd_ = NOT_OPENED;
        return fd;
    }
    // Opens the fixed path under the root; false (state FAILED, errno kept) on failure.
    bool open(const char* path, int flags);

private:
    int fd_ = NOT_OPENED;
};
