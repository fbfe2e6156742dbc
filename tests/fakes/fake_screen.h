// A USB serial smart screen on the master side of a pseudo-terminal: the daemon opens the slave
// side as the screen's CDC-ACM port. It decodes every command of its family into its own
// picture (RGB 5-6-5 values as the screen shows them), answers hello as its model does (the
// original 3.5" of family A not at all), and records as a fault every command of the wrong
// shape, a box outside the screen, a short or long bitmap and, for family B, a bitmap that
// starts sooner than the gap after the last. It misbehaves on request: it stops reading (the
// port fills up, as when flow control holds it), vanishes (the master closes, the slave node
// goes), or has its port refused at open. No GoogleTest code.
//
// ScreenTree is the device and sysfs roots that the driver's port discovery reads: ttyACM links
// to the fakes' slave nodes and the USB devices behind them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

class FakeScreen {
public:
    enum class Model {
        a_original,  // family A, the original 3.5": no answer to hello, 320 x 480
        a_35,        // family A answering 1: 3.5" 320 x 480
        a_5,         // 2: 5" 480 x 800
        a_7,         // 3: 7" 600 x 1024
        b_01,        // family B, sub-revision 0x01: brightness on/off
        b_02,        // flagship, on/off, LED
        b_11,        // brightness 0-255
        b_12,        // flagship, 0-255, LED
    };
    struct Box {
        int x0, y0, x1, y1;  // inclusive, as sent
    };

    explicit FakeScreen(Model model);
    ~FakeScreen();
    FakeScreen(const FakeScreen&) = delete;
    FakeScreen& operator=(const FakeScreen&) = delete;

    const std::string& port() const { return port_; }
    bool family_b() const { return family_b_; }
    int sub_revision() const;  // family B's, else -1

    // The picture in the orientation the screen was last told (family B: portrait or landscape
    // only), width() x height() values; SENTINEL where nothing was drawn since the orientation.
    static constexpr std::uint16_t SENTINEL = 0x1234;
    std::vector<std::uint16_t> picture() const;
    int width() const;
    int height() const;
    int orientation() const;  // A: 0..3; B: 0 portrait, 1 landscape; -1 not told
    int brightness() const;   // the last level received; -1 none
    bool screen_on() const;   // family A: the last on/off command (on before any)
    std::uint32_t led() const;  // 0xRRGGBB last set; 0xFFFFFFFF none

    int hellos() const;
    int bitmaps() const;
    std::vector<Box> boxes() const;  // of the bitmaps, in order
    // Names of the commands received, in order: hello, orientation, brightness, on, off, led,
    // bitmap, clear, reset.
    std::vector<std::string> commands() const;
    std::uint64_t bytes() const;           // all bytes received
    std::uint64_t pixel_bytes() const;     // of those, bitmap pixels
    std::uint64_t changed_pixels() const;  // bitmap pixels that differed from the picture
    double least_gap_ms() const;           // family B: shortest time between two bitmaps; -1 none
    void clear_log();

    std::vector<std::string> faults() const;
    std::string faults_text() const;
    // Family B: a bitmap starting sooner than this after the last is a fault. Times are seen
    // at the reading end, a little after the writer: the default allows a few milliseconds.
    void set_least_gap_ms(double ms) { least_gap_ms_wanted_ = ms; }

    // Stops (or resumes) reading: what the daemon writes piles up until the port has no room.
    void stop_reading(bool stop) {
        if (stop) backlog_ = true;
        deaf_ = stop;
    }
    // The screen is unplugged: the master closes and the slave node disappears.
    void vanish();
    // Opening the port fails with EACCES (through the serial port module's system-call table),
    // as for a user without the udev rule. Only one fake screen at a time.
    void refuse_opening(bool refuse);

    // Waits (at most ms) until the reader has taken every byte in the port; false if not.
    bool drained(int ms) const;

private:
    void run();
    void feed(const unsigned char* bytes, std::size_t size, double now_ms);
    std::size_t take_a(const unsigned char* b, std::size_t n, double now_ms);
    std::size_t take_b(const unsigned char* b, std::size_t n, double now_ms);
    void fault(const std::string& text);
    void answer(const unsigned char* bytes, std::size_t size);
    void draw(int x0, int y0, int x1, int y1, const unsigned char* pixels, bool low_first);
    void set_orientation(int orientation, int width, int height);
    void close_all();

    Model model_;
    bool family_b_;
    std::string port_;
    int master_ = -1;
    int slave_ = -1;  // held open so that the master never sees a hang-up between the daemon's opens
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> deaf_{false};
    std::atomic<bool> idle_{true};
    std::atomic<bool> backlog_{false};  // bytes piled up while not reading are still coming
    double least_gap_ms_wanted_ = 40;

    mutable std::mutex mutex_;
    std::vector<unsigned char> pending_;
    double command_start_ms_ = -1;  // when the first byte of the command in pending_ came
    double last_bitmap_end_ms_ = -1;
    int width_ = 0;
    int height_ = 0;
    int orientation_ = -1;
    std::vector<std::uint16_t> picture_;
    int brightness_ = -1;
    bool on_ = true;
    std::uint32_t led_ = 0xFFFFFFFF;
    int hellos_ = 0;
    std::vector<Box> boxes_;
    std::vector<std::string> commands_;
    std::uint64_t bytes_ = 0;
    std::uint64_t pixel_bytes_ = 0;
    std::uint64_t changed_ = 0;
    double least_gap_ms_ = -1;
    std::vector<std::string> faults_;
};

// A folder with dev/ (ttyACM links) and sys/ (class/tty and the USB devices behind them).
class ScreenTree {
public:
    ScreenTree();
    ~ScreenTree();
    ScreenTree(const ScreenTree&) = delete;
    ScreenTree& operator=(const ScreenTree&) = delete;

    std::string dev() const { return root_ + "/dev"; }
    std::string sys() const { return root_ + "/sys"; }
    // name (ttyACM0) links to target (a fake's port) and belongs to a USB device of these ids.
    void add(const std::string& name, const std::string& target, unsigned vendor, unsigned product,
             const std::string& serial, const std::string& product_name = "");
    // A screen of the model's family with its real identity.
    void add_screen(const std::string& name, const FakeScreen& screen);
    void remove(const std::string& name);

private:
    std::string root_;
    int devices_ = 0;
};

}  // namespace fake
