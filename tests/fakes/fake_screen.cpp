/*
 * Plays a small serial display on a pseudo-terminal and keeps the picture it would show. A thread
 * reads the port and passes the bytes to feed(), which buffers them and has the decoder of the
 * screen's family take one command after another. The decoders update picture, settings and log,
 * and note protocol violations as faults, all under the mutex that the getters also take. A second
 * class builds a temporary device tree in which such screens can be found, and a replacement open
 * function can make one port refuse to open.
 */
#include "fakes/fake_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/serial_port.h"
#include "fakes/raw_pty.h"

namespace fake {

namespace {

// Monotonic, so a change of the wall clock cannot distort the measured gaps.
double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Refused opening: one port at a time, through the serial module's table.
std::mutex refused_mutex;
// Empty means that no port is refused and the replacement table is not installed.
std::string refused_port;
const SerialSystem* refused_previous = nullptr;

int refusing_open(const char* path, int flags) {
    {
        std::lock_guard lock(refused_mutex);
        char resolved[4096];
        // Resolves links, so the refusal also holds when the port is opened through a ScreenTree
        // entry that points to it.
        const std::string target = realpath(path, resolved) ? resolved : path;
        if (!refused_port.empty() && target == refused_port) {
            errno = EACCES;
            return -1;
        }
    }
    return ::open(path, flags);
}

SerialSystem refusing_table() {
    // A copy of the current table, so all entries but open keep working as before.
    SerialSystem table = serial_system();
    table.open = refusing_open;
    return table;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

}  // namespace

// The family follows from the order of the enumerators: family B models must stand at or after
// b_01 and family A models before it.
FakeScreen::FakeScreen(Model model) : model_(model), family_b_(model >= Model::b_01) {
    const RawPty pty = open_raw_pty();
    master_ = pty.master;
    slave_ = pty.slave;
    port_ = pty.port;
    // Until told otherwise the screen is in portrait.
    int w = 320, h = 480;
    if (model == Model::a_5) w = 480, h = 800;
    if (model == Model::a_7) w = 600, h = 1024;
    width_ = w;
    height_ = h;
    // Pixels nobody has drawn keep this value, which lets a test tell them from drawn ones.
    picture_.assign(static_cast<std::size_t>(w * h), SENTINEL);
    thread_ = std::thread([this] { run(); });
}

FakeScreen::~FakeScreen() {
    // The refusal is kept in globals and would outlive the screen. For a screen whose port is not
    // the refused one, this call changes nothing.
    refuse_opening(false);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close_all();
}

void FakeScreen::close_all() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    slave_ = master_ = -1;
}

void FakeScreen::vanish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // Taken only after the join, since the thread needs the same mutex in feed() and the join
    // would never end. It keeps drained() from using the master while it is being closed.
    std::lock_guard lock(mutex_);
    close_all();
}

void FakeScreen::refuse_opening(bool refuse) {
    std::lock_guard lock(refused_mutex);
    // Static because the serial module is given its address and uses it after this call returns.
    static SerialSystem table;
    if (refuse) {
        // Installs the table only for the first refusal. A second one just changes the port;
        // installing again would overwrite refused_previous with our own table.
        if (refused_port.empty()) {
            table = refusing_table();
            refused_previous = serial_set_system(&table);
        }
        refused_port = port_;
    } else if (refused_port == port_) {
        refused_port.clear();
        serial_set_system(refused_previous);
        refused_previous = nullptr;
    }
}

// The byte family B reports in its hello reply. take_b() reads features from it: low digit 2 means
// an LED, high digit 0 a brightness that is only on or off.
int FakeScreen::sub_revision() const {
    switch (model_) {
    case Model::b_01: return 0x01;
    case Model::b_02: return 0x02;
    case Model::b_11: return 0x11;
    case Model::b_12: return 0x12;
    default: return -1;
    }
}

// Each getter returns a copy made under the mutex, because the reading thread may change the
// original at any moment.
#define LOCKED_GETTER(type, name, expr) \
    type FakeScreen::name() const {     \
        std::lock_guard lock(mutex_);   \
        return expr;                    \
    }
LOCKED_GETTER(std::vector<std::uint16_t>, picture, picture_)
LOCKED_GETTER(int, width, width_)
LOCKED_GETTER(int, height, height_)
LOCKED_GETTER(int, orientation, orientation_)
LOCKED_GETTER(int, brightness, brightness_)
LOCKED_GETTER(bool, screen_on, on_)
LOCKED_GETTER(std::uint32_t, led, led_)
LOCKED_GETTER(int, hellos, hellos_)
LOCKED_GETTER(int, bitmaps, static_cast<int>(boxes_.size()))
LOCKED_GETTER(std::vector<FakeScreen::Box>, boxes, boxes_)
LOCKED_GETTER(std::vector<std::string>, commands, commands_)
LOCKED_GETTER(std::uint64_t, bytes, bytes_)
LOCKED_GETTER(std::uint64_t, pixel_bytes, pixel_bytes_)
LOCKED_GETTER(std::uint64_t, changed_pixels, changed_)
LOCKED_GETTER(double, least_gap_ms, least_gap_ms_)
LOCKED_GETTER(std::vector<std::string>, faults, faults_)
#undef LOCKED_GETTER

std::string FakeScreen::faults_text() const {
    std::string text;
    // Takes no lock here, as faults() locks for itself and returns a copy.
    for (const std::string& f : faults()) text += f + "\n";
    return text;
}

// Keeps the picture, the faults and the end time of the last bitmap, so the next family B bitmap
// is still measured against one from before the call.
void FakeScreen::clear_log() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
    commands_.clear();
    hellos_ = 0;
    bytes_ = pixel_bytes_ = changed_ = 0;
    least_gap_ms_ = -1;
}

// True needs 30 ms without a break in which nothing is queued and the thread is idle, so a limit
// of 30 ms or less leaves hardly any chance. An unfinished command that has already been read
// counts as drained.
bool FakeScreen::drained(int ms) const {
    const double end = now_ms() + ms;
    double quiet_since = now_ms();
    while (now_ms() < end) {
        int queued = 0;
        {
            std::lock_guard lock(mutex_);
            if (master_ < 0 || ioctl(master_, FIONREAD, &queued) < 0) return false;
        }
        // The kernel hands bytes to the master's side a little later than they were
        // written: quiet for a while, not at one look.
        if (queued != 0 || !idle_) quiet_since = now_ms();
        else if (now_ms() - quiet_since >= 30) return true;
        poll(nullptr, 0, 2);
    }
    return false;
}

void FakeScreen::fault(const std::string& text) {
    // Limited to 20 entries, since a stream that is out of step could produce faults without end.
    // Callers already hold the mutex through feed().
    if (faults_.size() < 20) faults_.push_back(text);
}

void FakeScreen::answer(const unsigned char* bytes, std::size_t size) {
    // Runs with the mutex held, so a host that never reads its replies blocks the getters too;
    // setting stop_ ends the wait.
    for (std::size_t done = 0; done < size && !stop_;) {
        const ssize_t n = ::write(master_, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd room{master_, POLLOUT, 0};
        poll(&room, 1, 10);
    }
}

void FakeScreen::set_orientation(int orientation, int width, int height) {
    orientation_ = orientation;
    width_ = width;
    height_ = height;
    // The row length may have changed, so the old pixels are dropped, even when the same
    // orientation is set again.
    picture_.assign(static_cast<std::size_t>(width * height), SENTINEL);
}

// Both corners belong to the box. The caller has checked that it lies inside the picture and that
// all its pixels have arrived.
void FakeScreen::draw(int x0, int y0, int x1, int y1, const unsigned char* pixels, bool low_first) {
    boxes_.push_back({x0, y0, x1, y1});
    commands_.push_back("bitmap");
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x, pixels += 2) {
            // The families differ in byte order: 0x34 0x12 is 0x1234 with the low byte first (A)
            // and 0x3412 otherwise (B).
            const auto value = static_cast<std::uint16_t>(low_first ? pixels[0] | pixels[1] << 8 : pixels[0] << 8 | pixels[1]);
            std::uint16_t& p = picture_[static_cast<std::size_t>(y * width_ + x)];
            changed_ += p != value;
            p = value;
        }
    }
    pixel_bytes_ += static_cast<std::uint64_t>(x1 - x0 + 1) * static_cast<std::uint64_t>(y1 - y0 + 1) * 2;
}

// Family A: six-byte commands, the orientation sixteen, a bitmap its pixels after the six.
// Returns the bytes used, 0 while the command is incomplete.
std::size_t FakeScreen::take_a(const unsigned char* b, std::size_t n, double now) {
    (void)now;
    if (n < 6) return 0;
    // Four ten-bit numbers are packed into five bytes, highest bits first. The bytes 75, 12, 132,
    // 253, 223 give x = 300, y = 200, ex = 319, ey = 479.
    const int x = b[0] << 2 | b[1] >> 6, y = (b[1] & 63) << 4 | b[2] >> 4;
    const int ex = (b[2] & 15) << 6 | b[3] >> 2, ey = (b[3] & 3) << 8 | b[4];
    const bool zero_box = x == 0 && y == 0 && ex == 0 && ey == 0;
    const std::string box = std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(ex) + "," + std::to_string(ey);
    switch (b[5]) {
    case 69: {
        if (!std::all_of(b, b + 6, [](unsigned char c) { return c == 69; })) fault("A: hello not six bytes of 69");
        commands_.push_back("hello");
        ++hellos_;
        const unsigned char code = model_ == Model::a_35 ? 1 : model_ == Model::a_5 ? 2 : model_ == Model::a_7 ? 3 : 0;
        // Models with code 0 stay silent, so the host has to cope with a missing reply.
        if (code != 0) {
            const unsigned char reply[6] = {code, code, code, code, code, code};
            answer(reply, sizeof reply);
        }
        return 6;
    }
    case 121: {
        // Returns before anything is logged: an incomplete command is decoded again from its first
        // byte on the next read and would otherwise be logged twice.
        if (n < 16) return 0;
        commands_.push_back("orientation");
        if (!zero_box) fault("A: orientation with a box " + box);
        // Sent with 100 added: 102 means orientation 2, a landscape one, for which model a_5 must
        // announce 800x480 instead of 480x800.
        const int o = b[6] - 100;
        const int w = b[7] << 8 | b[8], h = b[9] << 8 | b[10];
        const int pw = model_ == Model::a_5 ? 480 : model_ == Model::a_7 ? 600 : 320;
        const int ph = model_ == Model::a_5 ? 800 : model_ == Model::a_7 ? 1024 : 480;
        const bool landscape = o == 2 || o == 3;
        if (o < 0 || o > 3) fault("A: orientation " + std::to_string(b[6]));
        if (w != (landscape ? ph : pw) || h != (landscape ? pw : ph))
            fault("A: orientation size " + std::to_string(w) + "x" + std::to_string(h));
        if (!std::all_of(b + 11, b + 16, [](unsigned char c) { return c == 0; })) fault("A: orientation not zero-padded");
        // Uses the model's own size, not the announced one, so later boxes are checked against the
        // real panel even after a wrong announcement.
        set_orientation(o, landscape ? ph : pw, landscape ? pw : ph);
        return 16;
    }
    case 110:
        commands_.push_back("brightness");
        // The level travels in the x field: 200 arrives as the bytes 50 and 0, because 50 << 2 is
        // 200.
        if (y != 0 || ex != 0 || ey != 0 || x > 255) fault("A: brightness box " + box);
        brightness_ = x;
        return 6;
    case 108:
    case 109:
        commands_.push_back(b[5] == 109 ? "on" : "off");
        if (!zero_box) fault("A: on/off with a box " + box);
        on_ = b[5] == 109;
        return 6;
    case 102:
        commands_.push_back("clear");
        if (orientation_ > 0) fault("A: clear outside portrait");
        picture_.assign(picture_.size(), 0xFFFF);
        return 6;
    case 101:
        commands_.push_back("reset");
        fault("A: reset");
        return 6;
    case 197: {
        // Must come before the size is computed and the pixels are drawn, as draw() writes without
        // checking bounds.
        if (x > ex || y > ey || ex >= width_ || ey >= height_) {
            fault("A: bitmap box " + box + " outside " + std::to_string(width_) + "x" + std::to_string(height_));
            return n;  // nothing after it can be understood
        }
        // The corners are inclusive: a box from 0,0 to 9,4 has 10 * 5 pixels and needs 6 + 100 =
        // 106 bytes.
        const std::size_t size = 6 + static_cast<std::size_t>((ex - x + 1) * (ey - y + 1)) * 2;
        if (n < size) return 0;
        draw(x, y, ex, ey, b + 6, true);
        return size;
    }
    default:
        fault("A: unknown command " + std::to_string(b[5]));
        return n;
    }
}

// Family B: code, eight payload bytes, code; a bitmap's pixels after its ten.
std::size_t FakeScreen::take_b(const unsigned char* b, std::size_t n, double now) {
    if (n < 10) return 0;
    // The repeated code is the only sign that the stream is still in step. If it differs,
    // everything buffered is dropped.
    if (b[0] != b[9]) {
        fault("B: command " + std::to_string(b[0]) + " ends with " + std::to_string(b[9]));
        return n;
    }
    const int sub = sub_revision();
    switch (b[0]) {
    case 0xCA: {
        commands_.push_back("hello");
        if (std::memcmp(b + 1, "HELLO\0\0\0", 8) != 0) fault("B: hello payload");
        ++hellos_;
        const unsigned char reply[10] = {0xCA, 'H', 'E', 'L', 'L', 'O', 0x0A, static_cast<unsigned char>(sub), 0, 0xCA};
        answer(reply, sizeof reply);
        return 10;
    }
    case 0xCB:
        commands_.push_back("orientation");
        if (b[1] > 1 || !std::all_of(b + 2, b + 9, [](unsigned char c) { return c == 0; }))
            fault("B: orientation payload");
        // The payload byte is 0 for portrait and anything else for landscape, though values above
        // 1 have been noted as a fault.
        set_orientation(b[1], b[1] ? 480 : 320, b[1] ? 320 : 480);
        return 10;
    case 0xCD:
        commands_.push_back("led");
        if ((sub & 0x0F) != 0x02) fault("B: LED on a screen without one");
        // The first payload byte ends up highest: 1, 2, 3 become 0x010203.
        led_ = static_cast<std::uint32_t>(b[1] << 16 | b[2] << 8 | b[3]);
        return 10;
    case 0xCE:
        commands_.push_back("brightness");
        if ((sub & 0xF0) == 0 && b[1] > 1) fault("B: brightness " + std::to_string(b[1]) + " on an on/off screen");
        brightness_ = b[1];
        return 10;
    case 0xCC: {
        // Coordinates are 16 bits, high byte first: 0x01 0x3F is 319.
        const int x0 = b[1] << 8 | b[2], y0 = b[3] << 8 | b[4], x1 = b[5] << 8 | b[6], y1 = b[7] << 8 | b[8];
        if (x0 > x1 || y0 > y1 || x1 >= width_ || y1 >= height_) {
            fault("B: bitmap box " + std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," +
                  std::to_string(y1) + " outside " + std::to_string(width_) + "x" + std::to_string(height_));
            return n;
        }
        const std::size_t size = 10 + static_cast<std::size_t>((x1 - x0 + 1) * (y1 - y0 + 1)) * 2;
        if (n < size) return 0;
        // Bytes that piled up while the screen did not read arrive together: their times say
        // nothing about when they were written.
        if (last_bitmap_end_ms_ >= 0 && !backlog_) {
            // Measured from the read that completed the last bitmap to the first byte of this one,
            // not to its end: finished at 1000, begun at 1012 and complete at 1030 makes a gap of
            // 12 ms.
            const double gap = command_start_ms_ - last_bitmap_end_ms_;
            if (least_gap_ms_ < 0 || gap < least_gap_ms_) least_gap_ms_ = gap;
            if (gap < least_gap_ms_wanted_) fault("B: bitmap " + std::to_string(gap) + " ms after the last");
        }
        last_bitmap_end_ms_ = now;
        draw(x0, y0, x1, y1, b + 10, false);
        return size;
    }
    default:
        fault("B: unknown command " + std::to_string(b[0]));
        return n;
    }
}

void FakeScreen::feed(const unsigned char* bytes, std::size_t size, double now) {
    std::lock_guard lock(mutex_);
    bytes_ += size;
    // With bytes still pending, the command began in an earlier read and keeps that time.
    if (pending_.empty()) command_start_ms_ = now;
    pending_.insert(pending_.end(), bytes, bytes + size);
    std::size_t at = 0;
    for (;;) {
        const std::size_t used = family_b_ ? take_b(pending_.data() + at, pending_.size() - at, now)
                                           : take_a(pending_.data() + at, pending_.size() - at, now);
        // Zero means the rest is an incomplete command; it stays in pending_ until more bytes
        // arrive.
        if (used == 0) break;
        at += used;
        // The next command begins in this read: its first byte came now.
        command_start_ms_ = now;
        if (at == pending_.size()) break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void FakeScreen::run() {
    std::vector<unsigned char> buffer(1 << 16);
    while (!stop_) {
        if (deaf_) {
            poll(nullptr, 0, 5);
            continue;
        }
        pollfd input{master_, POLLIN, 0};
        if (poll(&input, 1, 5) <= 0) {
            // Nothing came for 5 ms, so any backlog has been read and bitmap times mean something
            // again.
            idle_ = true;
            backlog_ = false;
            continue;
        }
        // Cleared before the read empties the queue; otherwise drained() could see an empty queue
        // and an idle screen while these bytes are not yet decoded.
        idle_ = false;
        const ssize_t n = ::read(master_, buffer.data(), buffer.size());
        // Taken before feed() waits for the mutex, so a slow getter does not add to the measured
        // gap.
        const double now = now_ms();
        if (n > 0) feed(buffer.data(), static_cast<std::size_t>(n), now);
        else poll(nullptr, 0, 2);
    }
}

ScreenTree::ScreenTree() {
    // An array, not a pointer to a literal, because mkdtemp() writes the final name into it.
    char name[] = "/tmp/tablotron-screens-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("no temporary folder");
    root_ = name;
    std::filesystem::create_directories(root_ + "/dev");
    std::filesystem::create_directories(root_ + "/sys/class/tty");
    std::filesystem::create_directories(root_ + "/sys/devices");
}

ScreenTree::~ScreenTree() {
    // With an error code remove_all() reports failure without throwing a filesystem error, which
    // must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// Lays out a USB device as sysfs does: the identity files lie in the device's folder, the
// interface is a folder below it, and the tty's "device" link leads to the interface. A search
// thus goes from the tty name through the link and one level up to the identity.
void ScreenTree::add(const std::string& name, const std::string& target, unsigned vendor, unsigned product,
                     const std::string& serial, const std::string& product_name) {
    namespace fs = std::filesystem;
    // Creating a link that already exists would throw, so an earlier entry of this name goes
    // first.
    remove(name);
    // The number is not reused, so a device plugged in again gets a fresh folder without old
    // identity files.
    const int n = ++devices_;
    const std::string device = root_ + "/sys/devices/pci0000:00/usb1/1-" + std::to_string(n);
    const std::string interface = device + "/1-" + std::to_string(n) + ":1.0";
    fs::create_directories(interface + "/tty/" + name);
    auto write = [](const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; };
    write(device + "/idVendor", hex4(vendor));
    write(device + "/idProduct", hex4(product));
    // An empty text leaves the file out altogether, as for a device that reports no such string.
    if (!serial.empty()) write(device + "/serial", serial);
    if (!product_name.empty()) write(device + "/product", product_name);
    fs::create_directories(root_ + "/sys/class/tty/" + name);
    fs::create_symlink(interface, root_ + "/sys/class/tty/" + name + "/device");
    fs::create_symlink(target, root_ + "/dev/" + name);
}

void ScreenTree::add_screen(const std::string& name, const FakeScreen& screen) {
    // Both families carry the same vendor and product numbers; only the serial and product texts
    // tell them apart.
    if (screen.family_b())
        add(name, screen.port(), 0x1a86, 0x5722, "2017-2-25", "XFZX");
    else
        add(name, screen.port(), 0x1a86, 0x5722, "USB35INCHIPSV2", "USB35INCHIPSV2");
}

// Removes the links but not the pseudo-terminal behind them. The folder under sys/devices stays
// until the tree is destroyed, and an unknown name is no error.
void ScreenTree::remove(const std::string& name) {
    std::error_code ignored;
    std::filesystem::remove(root_ + "/dev/" + name, ignored);
    std::filesystem::remove_all(root_ + "/sys/class/tty/" + name, ignored);
}

}  // namespace fake
