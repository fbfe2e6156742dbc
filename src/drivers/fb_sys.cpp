// The real system calls behind the framebuffer driver's table.
#include "drivers/fb_sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int real_open(const char* path, int flags) { return ::open(path, flags); }
int real_get_var(int fd, fb_var_screeninfo* var) { return ioctl(fd, FBIOGET_VSCREENINFO, var); }
int real_get_fix(int fd, fb_fix_screeninfo* fix) { return ioctl(fd, FBIOGET_FSCREENINFO, fix); }
int real_get_con2fb(int fd, fb_con2fbmap* map) { return ioctl(fd, FBIOGET_CON2FBMAP, map); }
int real_blank(int fd, int level) { return ioctl(fd, FBIOBLANK, level); }
// Gives the N of fbN from the device number of the open descriptor, not from its path. A
// descriptor that is no character device fails like a system call would, with -1 and errno set, so
// a caller can report both failures the same way.
int real_minor(int fd) {
    struct stat status {};
    if (fstat(fd, &status) < 0) return -1;
    if (!S_ISCHR(status.st_mode)) {
        errno = ENOTTY;
        return -1;
    }
    return static_cast<int>(minor(status.st_rdev));
}
// Maps from offset 0. MAP_SHARED is what makes stores reach the device instead of a private copy.
// Failure is MAP_FAILED, not null.
void* real_map(int fd, std::size_t length) { return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); }
int real_set_console_mode(int fd, int mode) { return ioctl(fd, KDSETMODE, mode); }

// Keeps the newline and cuts at 127 characters; a file that cannot be opened or read gives an
// empty string, which matches neither test in real_console_bound.
std::string first_line(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return {};
    char line[128] = "";
    if (!std::fgets(line, sizeof line, file)) line[0] = '\0';
    std::fclose(file);
    return line;
}

// The consoles the virtual terminals can draw with are listed in /sys/class/vtconsole; the
// framebuffer one names itself "frame buffer device" and is in use when bound.
int real_console_bound() {
    DIR* dir = opendir("/sys/class/vtconsole");
    if (!dir) return 0;
    int bound = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "vtcon", 5) != 0) continue;
        const std::string base = std::string("/sys/class/vtconsole/") + entry->d_name;
        // The name may hold the phrase anywhere, but the bind state is judged by its first
        // character alone, so "1" followed by a newline counts as bound.
        if (first_line(base + "/name").find("frame buffer") != std::string::npos &&
            first_line(base + "/bind").rfind('1', 0) == 0)
            bound = 1;
    }
    closedir(dir);
    return bound;
}

// Filled by position: the order must follow the members of FbSystem.
constexpr FbSystem REAL = {real_open,  ::close,  real_get_var, real_get_fix,          real_get_con2fb,   real_blank,
                           real_minor, real_map, ::munmap,     real_set_console_mode, real_console_bound};

const FbSystem* installed = &REAL;

}  // namespace

const FbSystem& fb_system() { return *installed; }

// Only the pointer is kept, so the table must outlive its use. Passing the returned pointer back
// later restores the earlier table.
const FbSystem* fb_set_system(const FbSystem* system) {
    const FbSystem* replaced = installed;
    installed = system ? system : &REAL;
    return replaced;
}
