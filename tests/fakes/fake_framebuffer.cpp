// The fake framebuffer and its seam: see fake_framebuffer.h.
#include "fakes/fake_framebuffer.h"

#include <sys/mman.h>

#include <bit>
#include <cerrno>
#include <cstring>

namespace fake {

namespace {
// The seam's functions are static and get no object, so they reach their state through this
// pointer to the FakeFbSystem installed last.
FakeFbSystem* installed = nullptr;
}

FakeFramebuffer::FakeFramebuffer(int width, int height, int bits, bool red_high, int pad, int xoffset, int yoffset)
    : con2fb(63, 0) {
    var.xres = static_cast<std::uint32_t>(width);
    var.yres = static_cast<std::uint32_t>(height);
    // The virtual screen exceeds the visible one by just the offset, so the visible area ends at
    // its right and bottom edges.
    var.xres_virtual = static_cast<std::uint32_t>(width + xoffset);
    var.yres_virtual = static_cast<std::uint32_t>(height + yoffset);
    var.xoffset = static_cast<std::uint32_t>(xoffset);
    var.yoffset = static_cast<std::uint32_t>(yoffset);
    var.bits_per_pixel = static_cast<std::uint32_t>(bits);
    if (bits == 16) {
        var.red = {red_high ? 11u : 0u, 5, 0};
        var.green = {5, 6, 0};
        var.blue = {red_high ? 0u : 11u, 5, 0};
    } else {
        var.red = {red_high ? 16u : 0u, 8, 0};
        var.green = {8, 8, 0};
        var.blue = {red_high ? 0u : 16u, 8, 0};
        if (bits == 32) var.transp = {24, 8, 0};
    }
    std::strncpy(fix.id, "fake", sizeof fix.id - 1);
    fix.type = FB_TYPE_PACKED_PIXELS;
    fix.visual = FB_VISUAL_TRUECOLOR;
    // Offset and padding both lengthen the line: width 320, xoffset 0 and pad 8 at 16 bits give
    // 328 * 16 / 8 = 656 bytes.
    fix.line_length = static_cast<std::uint32_t>((width + xoffset + pad) * bits / 8);
    fix.smem_len = fix.line_length * var.yres_virtual;
    memory.assign(fix.smem_len, 0);
}

std::uint32_t FakeFramebuffer::pixel(int x, int y) const {
    // Hidden lines and columns are skipped first. With 656-byte lines, 2 bytes per pixel and
    // offset (2, 1), pixel (3, 0) lies at 656 + 5 * 2 = 666. The caller keeps x and y inside the
    // visible area.
    const std::size_t at = (var.yoffset + static_cast<std::size_t>(y)) * fix.line_length +
                           (var.xoffset + static_cast<std::size_t>(x)) * static_cast<std::size_t>(bytes());
    const unsigned char* p = memory.data() + at;
    if (bytes() == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    if (bytes() == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    // No integer type has three bytes, so the value is put together in the order the machine would
    // read it, which keeps it comparable with value_of().
    if constexpr (std::endian::native == std::endian::little) return p[0] | p[1] << 8 | p[2] << 16;
    return static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
}

std::uint32_t FakeFramebuffer::value_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    // Keeps the top f.length bits and drops the rest without rounding: red 0xFF in five bits at
    // offset 11 becomes 31 << 11 = 0xF800.
    auto part = [](std::uint8_t v, const fb_bitfield& f) { return static_cast<std::uint32_t>(v >> (8 - f.length)) << f.offset; };
    const std::uint32_t transp = var.transp.length ? ((1u << var.transp.length) - 1u) << var.transp.offset : 0;
    return part(r, var.red) | part(g, var.green) | part(b, var.blue) | transp;
}

void FakeFramebuffer::fill(unsigned char byte) { std::memset(memory.data(), byte, memory.size()); }

// The entries are matched to the table's members by position, so their order matters.
const FbSystem FakeFbSystem::table = {open, close, get_var, get_fix, get_con2fb, blank,
                                      minor, map, unmap, set_console_mode, is_console_bound};

// Remembers both the table and the object it displaces. Nested objects must go in reverse order of
// creation, because each destructor puts back what it found here.
FakeFbSystem::FakeFbSystem() : previous_(fb_set_system(&table)), outer_(installed) { installed = this; }

FakeFbSystem::~FakeFbSystem() {
    fb_set_system(previous_);
    installed = outer_;
}

FakeFbSystem* FakeFbSystem::current() { return installed; }

void FakeFbSystem::add(const std::string& path, FakeFramebuffer* framebuffer) { paths_.emplace_back(path, framebuffer); }

// The pointer leads into open_, so it holds only until the next open or close.
FakeFbSystem::Open* FakeFbSystem::find(int fd) {
    for (Open& o : open_)
        if (o.fd == fd) return &o;
    return nullptr;
}

int FakeFbSystem::open(const char* path, int) {
    FakeFbSystem* s = current();
    s->note("open");
    // The terminal is checked before the registered paths, so a framebuffer added under this path
    // would not be reached.
    if (std::strcmp(path, FB_CONSOLE_PATH) == 0) {
        if (s->console_open_errno) {
            errno = s->console_open_errno;
            return -1;
        }
        s->open_.push_back({s->next_fd_, nullptr, true});
        // Numbers only grow, so a closed descriptor is not handed out again and late use of it
        // ends in EBADF.
        return s->next_fd_++;
    }
    for (auto& [name, framebuffer] : s->paths_) {
        if (name != path) continue;
        if (framebuffer->gone || framebuffer->open_errno) {
            errno = framebuffer->gone ? ENOENT : framebuffer->open_errno;
            return -1;
        }
        s->open_.push_back({s->next_fd_, framebuffer, false});
        return s->next_fd_++;
    }
    errno = ENOENT;
    return -1;
}

// Does not ask device(), so a descriptor can still be closed after its framebuffer has gone.
int FakeFbSystem::close(int fd) {
    FakeFbSystem* s = current();
    s->note("close");
    for (auto it = s->open_.begin(); it != s->open_.end(); ++it)
        if (it->fd == fd) {
            s->open_.erase(it);
            return 0;
        }
    errno = EBADF;
    return -1;
}

int FakeFbSystem::console_open() const {
    int n = 0;
    for (const Open& o : open_) n += o.console;
    return n;
}

FakeFramebuffer* FakeFbSystem::device(int fd) {
    Open* o = find(fd);
    if (o == nullptr || o->console) {
        errno = o ? ENOTTY : EBADF;
        return nullptr;
    }
    // Looked up afresh on each call: setting gone makes descriptors that are already open fail,
    // and clearing it revives them.
    if (o->framebuffer->gone) {
        errno = ENODEV;
        return nullptr;
    }
    return o->framebuffer;
}

int FakeFbSystem::get_var(int fd, fb_var_screeninfo* var) {
    FakeFbSystem* s = current();
    s->note("get_var");
    FakeFramebuffer* f = s->device(fd);
    if (!f) return -1;
    *var = f->var;
    return 0;
}

int FakeFbSystem::get_fix(int fd, fb_fix_screeninfo* fix) {
    FakeFbSystem* s = current();
    s->note("get_fix");
    FakeFramebuffer* f = s->device(fd);
    if (!f) return -1;
    *fix = f->fix;
    return 0;
}

int FakeFbSystem::get_con2fb(int fd, fb_con2fbmap* map) {
    FakeFbSystem* s = current();
    s->note("get_con2fb");
    FakeFramebuffer* f = s->device(fd);
    if (!f) return -1;
    // Consoles count from 1: console 1 reads entry 0 and console 63 entry 62, while 0 and 64 give
    // EINVAL.
    if (map->console < 1 || map->console > f->con2fb.size()) {
        errno = EINVAL;
        return -1;
    }
    map->framebuffer = f->con2fb[map->console - 1];
    return 0;
}

int FakeFbSystem::blank(int fd, int level) {
    FakeFbSystem* s = current();
    s->note("blank");
    FakeFramebuffer* f = s->device(fd);
    if (!f) return -1;
    f->blanks.push_back(level);
    return 0;
}

int FakeFbSystem::minor(int fd) {
    FakeFbSystem* s = current();
    s->note("minor");
    FakeFramebuffer* f = s->device(fd);
    return f ? f->index : -1;
}

void* FakeFbSystem::map(int fd, std::size_t length) {
    FakeFbSystem* s = current();
    s->note("map");
    FakeFramebuffer* f = s->device(fd);
    if (!f) return MAP_FAILED;
    if (f->map_fails || length > f->memory.size()) {
        errno = f->map_fails ? ENOMEM : EINVAL;
        return MAP_FAILED;
    }
    ++f->maps;
    ++s->mappings_;
    // Hands out the vector's own storage, so what the driver draws shows up in pixel() at once.
    // The vector must not be resized while it is mapped.
    return f->memory.data();
}

int FakeFbSystem::unmap(void*, std::size_t) {
    FakeFbSystem* s = current();
    s->note("unmap");
    --s->mappings_;
    return 0;
}

int FakeFbSystem::set_console_mode(int fd, int mode) {
    FakeFbSystem* s = current();
    s->note("set_console_mode");
    Open* o = s->find(fd);
    // The reverse of device(): here a framebuffer's descriptor gets ENOTTY and the terminal's is
    // accepted.
    if (o == nullptr || !o->console) {
        errno = o ? ENOTTY : EBADF;
        return -1;
    }
    if (s->console_mode_errno) {
        errno = s->console_mode_errno;
        return -1;
    }
    // Reached only on success, so refused modes leave no entry.
    s->console_modes.push_back(mode);
    return 0;
}

int FakeFbSystem::is_console_bound() {
    FakeFbSystem* s = current();
    s->note("console_bound");
    return s->console_bound ? 1 : 0;
}

}  // namespace fake
