// A framebuffer for the real binary in the black-box tests, compiled into the daemon only when
// the build asks for test seams (TABLOTRON_TEST_SEAMS, never for an installed binary). A
// regular file given as Device is the framebuffer's memory when a sidecar "<Device>.layout"
// describes it; the console the driver switches is "<Device>.console", a line per mode.
// Everything else goes to the real system calls. See tests/fakes/README.md for the format.
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/fb_sys.h"

namespace {

struct Sidecar {
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    int index = 0;
    bool console_bound = false;
    unsigned console_on = 0;  // the framebuffer all consoles map to
    bool map_fails = false;
    bool mode_refused = false;  // KDSETMODE answers EPERM
};

bool parse_sidecar(const std::string& path, Sidecar* out);

// The sidecar of path, or false when there is none (the device is away). It is kept open and
// parsed again only when it changed, so that asking costs one fstat, a system call as the
// kernel's ioctl is: the whole-process benchmark's figure stays the driver's.
bool read_sidecar(const std::string& path, Sidecar* out) {
    struct Cached {
        std::string path;
        int fd = -1;
        struct stat status {};
        Sidecar sidecar;
    };
    static Cached* cache = new Cached;  // never destroyed, as files() below
    struct stat status {};
    if (cache->path == path && cache->fd >= 0 && ::fstat(cache->fd, &status) == 0 && status.st_nlink > 0) {
        if (status.st_size == cache->status.st_size && status.st_mtim.tv_sec == cache->status.st_mtim.tv_sec &&
            status.st_mtim.tv_nsec == cache->status.st_mtim.tv_nsec) {
            *out = cache->sidecar;
            return true;
        }
    } else {
        // Removed, or another framebuffer: the file at the path now, if any.
        if (cache->fd >= 0) ::close(cache->fd);
        cache->path.clear();
        cache->fd = ::open((path + ".layout").c_str(), O_RDONLY | O_CLOEXEC);
        if (cache->fd < 0 || ::fstat(cache->fd, &status) != 0) return false;
        cache->path = path;
    }
    if (!parse_sidecar(path, &cache->sidecar)) return false;
    cache->status = status;
    *out = cache->sidecar;
    return true;
}

bool parse_sidecar(const std::string& path, Sidecar* out) {
    std::ifstream in(path + ".layout");
    if (!in) return false;
    Sidecar s;
    fb_var_screeninfo& v = s.var;
    v.bits_per_pixel = 16;
    v.red = {11, 5, 0};
    v.green = {5, 6, 0};
    v.blue = {0, 5, 0};
    s.fix.type = FB_TYPE_PACKED_PIXELS;
    s.fix.visual = FB_VISUAL_TRUECOLOR;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        auto field = [&](fb_bitfield& f) { words >> f.offset >> f.length; };
        if (key == "size") words >> v.xres >> v.yres;
        else if (key == "virtual") words >> v.xres_virtual >> v.yres_virtual;
        else if (key == "offset") words >> v.xoffset >> v.yoffset;
        else if (key == "bits") words >> v.bits_per_pixel;
        else if (key == "red") field(v.red);
        else if (key == "green") field(v.green);
        else if (key == "blue") field(v.blue);
        else if (key == "transp") field(v.transp);
        else if (key == "line") words >> s.fix.line_length;
        else if (key == "memory") words >> s.fix.smem_len;
        else if (key == "visual") words >> s.fix.visual;
        else if (key == "index") words >> s.index;
        else if (key == "console") {
            s.console_bound = true;
            words >> s.console_on;
        } else if (key == "map_fails") s.map_fails = true;
        else if (key == "mode_refused") s.mode_refused = true;
    }
    if (v.xres_virtual == 0) v.xres_virtual = v.xres + v.xoffset;
    if (v.yres_virtual == 0) v.yres_virtual = v.yres + v.yoffset;
    if (s.fix.line_length == 0) s.fix.line_length = v.xres_virtual * v.bits_per_pixel / 8;
    if (s.fix.smem_len == 0) s.fix.smem_len = s.fix.line_length * v.yres_virtual;
    *out = s;
    return true;
}

struct Open {
    int fd;
    std::string path;  // the framebuffer file
    bool console;
};

struct FileSystem {
    const FbSystem* real = nullptr;
    std::vector<Open> open;
    std::string last;  // the last framebuffer file opened: the console is its neighbour
    bool console_bound = false;

    Open* find(int fd) {
        for (Open& o : open)
            if (o.fd == fd) return &o;
        return nullptr;
    }
};

FileSystem& files() {
    static FileSystem* s = new FileSystem;  // never destroyed: the daemon closes in its last destructors
    return *s;
}

// The sidecar of fd's framebuffer; false with ENODEV when it went away.
bool sidecar_of(const Open& o, Sidecar* s) {
    if (read_sidecar(o.path, s)) return true;
    errno = ENODEV;
    return false;
}

int file_open(const char* path, int flags) {
    FileSystem& fs = files();
    if (std::strcmp(path, FB_CONSOLE_PATH) == 0 && !fs.last.empty()) {
        const int fd = ::open((fs.last + ".console").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) fs.open.push_back({fd, fs.last, true});
        return fd;
    }
    struct stat status {};
    Sidecar s;
    if (::stat(path, &status) != 0 || !S_ISREG(status.st_mode) || !read_sidecar(path, &s))
        return fs.real->open(path, flags);
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        fs.open.push_back({fd, path, false});
        fs.last = path;
        fs.console_bound = s.console_bound;
    }
    return fd;
}

int file_close(int fd) {
    FileSystem& fs = files();
    for (auto it = fs.open.begin(); it != fs.open.end(); ++it)
        if (it->fd == fd) {
            fs.open.erase(it);
            break;
        }
    return ::close(fd);
}

int file_get_var(int fd, fb_var_screeninfo* var) {
    const Open* o = files().find(fd);
    if (!o) return files().real->get_var(fd, var);
    Sidecar s;
    if (!sidecar_of(*o, &s)) return -1;
    *var = s.var;
    return 0;
}

int file_get_fix(int fd, fb_fix_screeninfo* fix) {
    const Open* o = files().find(fd);
    if (!o) return files().real->get_fix(fd, fix);
    Sidecar s;
    if (!sidecar_of(*o, &s)) return -1;
    *fix = s.fix;
    return 0;
}

int file_get_con2fb(int fd, fb_con2fbmap* map) {
    const Open* o = files().find(fd);
    if (!o) return files().real->get_con2fb(fd, map);
    Sidecar s;
    if (!sidecar_of(*o, &s)) return -1;
    map->framebuffer = s.console_on;
    return 0;
}

// Each level as a line "blank N" after the console's modes.
int file_blank(int fd, int level) {
    const Open* o = files().find(fd);
    if (!o) return files().real->blank(fd, level);
    std::ofstream(o->path + ".console", std::ios::app) << "blank " << level << "\n";
    return 0;
}

int file_minor(int fd) {
    const Open* o = files().find(fd);
    if (!o) return files().real->minor(fd);
    Sidecar s;
    return sidecar_of(*o, &s) ? s.index : -1;
}

void* file_map(int fd, std::size_t length) {
    const Open* o = files().find(fd);
    if (!o) return files().real->map(fd, length);
    Sidecar s;
    if (!sidecar_of(*o, &s)) return MAP_FAILED;
    if (s.map_fails) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

int file_set_console_mode(int fd, int mode) {
    const Open* o = files().find(fd);
    if (!o) return files().real->set_console_mode(fd, mode);
    Sidecar s;
    if (read_sidecar(o->path, &s) && s.mode_refused) {
        errno = EPERM;
        return -1;
    }
    const std::string line = mode == KD_GRAPHICS ? "graphics\n" : mode == KD_TEXT ? "text\n" : "other\n";
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : -1;
}

int file_console_bound() {
    FileSystem& fs = files();
    return fs.last.empty() ? fs.real->console_bound() : fs.console_bound ? 1 : 0;
}

constexpr FbSystem FILE_TABLE = {file_open,  file_close, file_get_var, file_get_fix,          file_get_con2fb,   file_blank,
                                 file_minor, file_map,   ::munmap,     file_set_console_mode, file_console_bound};

// Installed before main runs.
[[maybe_unused]] const bool installed = [] {
    files().real = fb_set_system(&FILE_TABLE);
    return true;
}();

}  // namespace
