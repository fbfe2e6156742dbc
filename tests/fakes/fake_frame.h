// A photo frame behind the library's system seam: the USB buses with their devices, SCSI
// generic nodes, and the frame's firmware. It decodes bulk-only wrappers and command blocks,
// keeps a 5-6-5 framebuffer, controller memory and a serial flash, records every command, and
// notes as a fault anything a real frame would reject. No GoogleTest code: benchmarks link it.
#pragma once

#include <usb.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dpf/dpf_sys.h"

namespace fake {

enum class Direction { none, to_frame, from_frame };

// One command as the frame received it.
struct FrameCommand {
    char transport = 'U';             // 'U' USB bulk-only, 'S' SCSI generic
    std::vector<std::uint8_t> wrapper;  // the 31 wrapper bytes (USB only)
    std::vector<std::uint8_t> cdb;
    Direction direction = Direction::none;  // as the frame understands the block
    std::uint32_t data_length = 0;          // bytes the host announced for the data phase
    std::vector<std::uint8_t> data;         // bytes sent to the frame (when keep_data)
};

class FakeFrame {
public:
    static constexpr int MEMORY_SIZE = 0x10000;
    static constexpr int FLASH_SIZE = 0x100000;
    static constexpr int FLASH_RESOLUTION = 0x23;  // where the firmware keeps width and height

    explicit FakeFrame(int width = 320, int height = 240);

    int width() const { return width_; }
    int height() const { return height_; }
    std::uint16_t pixel(int x, int y) const { return framebuffer_[static_cast<std::size_t>(y * width_ + x)]; }
    const std::vector<std::uint16_t>& framebuffer() const { return framebuffer_; }
    // What the panel shows after power-up or another program: anything but the daemon's picture.
    void fill(std::uint16_t value);
    // Power lost: a command in progress is forgotten.
    void reset_link();

    const std::vector<FrameCommand>& commands() const { return commands_; }
    const std::vector<std::string>& faults() const { return faults_; }
    std::string faults_text() const;  // one fault per line, for assertion messages
    void clear_log();

    std::vector<std::uint8_t> memory;  // controller memory
    std::vector<std::uint8_t> flash;   // serial flash, erased (0xFF) but for the resolution
    std::uint8_t flash_id[3] = {0xEF, 0x30, 0x14};
    std::uint8_t flash_status = 0x1C;  // the chip starts with its protection bits set
    bool write_enabled = false;
    std::vector<int> executed;         // addresses of exec_applet
    std::vector<std::uint8_t> ff_codes;  // the two bytes of each 0xFF command, in order
    std::string identity = "buildwin Photo Frame    1.01";  // INQUIRY bytes 8 to 35

    // Misbehaviour on request.
    int fail_status_reads = 0;  // the next n status reads time out
    bool hang_status = false;   // every status read times out: the firmware stopped answering
    int short_data_read = 0;    // the next data read from the frame comes back this many bytes short
    int short_data_write = -1;  // >= 0: the next data write to the frame moves only this many bytes
    int fail_wrapper_write = 0; // the next n wrapper writes fail
    int fail_ioctl = 0;         // the next n SG_IO calls fail
    bool keep_data = true;      // copy the data of each to-frame phase into the log
    bool record = true;         // keep every command (false: only the one in progress)
    bool draw = true;           // apply pixels to the framebuffer

    // Time the host spent waiting: the timeouts of the reads that timed out, in milliseconds.
    long waited_ms = 0;
    std::function<void()> on_timeout;  // called after every read that timed out
    std::function<void()> on_command;  // called as each command begins, to misbehave from then on

    // Link traffic: every transfer counted, even with record off.
    std::uint64_t transfers = 0;       // commands begun
    std::uint64_t link_bytes = 0;      // wrappers, data phases and status blocks moved
    std::uint64_t pixels_drawn = 0;    // pixels that reached the framebuffer
    std::uint64_t pixels_changed = 0;  // of those, the ones that took a new value

    // Wire side, called by FakeSystem.
    int usb_write(int endpoint, const std::uint8_t* bytes, int size);
    int usb_read(int endpoint, std::uint8_t* bytes, int size, int timeout_ms = 0);
    int sg_io(sg_io_hdr_t* header);

private:
    enum class Phase { wrapper, data_out, data_in, status };

    void fault(std::string text);
    int time_out(int timeout_ms);
    FrameCommand& begin(char transport, const std::uint8_t* cdb, int cdb_len);
    Direction direction_of(const std::vector<std::uint8_t>& cdb);
    void check_length(const std::vector<std::uint8_t>& cdb, std::uint32_t length);
    void execute(const std::vector<std::uint8_t>& cdb, std::uint8_t* data, std::uint32_t length);
    void user_command(const std::vector<std::uint8_t>& cdb, std::uint8_t* data, std::uint32_t length);
    void flash_command(const std::vector<std::uint8_t>& cdb, std::uint8_t* data, std::uint32_t length);
    void put_pixels(int x0, int y0, int w, int h, const std::uint8_t* data);

    int width_;
    int height_;
    std::vector<std::uint16_t> framebuffer_;
    std::vector<FrameCommand> commands_;
    std::vector<std::string> faults_;
    Phase phase_ = Phase::wrapper;
    bool status_failed_ = false;  // a status read of the pending command failed
    std::uint8_t tag_[4] = {};
};

// The library's system seam with a test machine behind it: installed while the object lives.
class FakeSystem {
public:
    FakeSystem();
    ~FakeSystem();
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // Buses and devices in list order. A device without a frame answers no transfer.
    int add_bus();
    void add_usb_device(int bus, std::uint16_t vendor, std::uint16_t product, FakeFrame* frame);
    void add_node(const std::string& path, FakeFrame* frame);
    // The frame's devices leave their buses; open handles on them fail with ENODEV from now
    // on. Plugging back is add_usb_device again, with this frame or another of a new size.
    void unplug(FakeFrame* frame);

    bool fail_usb_open = false;
    int usb_open_errno = 0;  // non-zero: usb_open fails with this errno (EACCES: no permission)
    // The device node is readable but not writable: usb_open falls back to a read-only
    // descriptor and succeeds, and every transfer on it then fails with EPERM.
    bool read_only_node = false;
    std::vector<std::string> calls;  // every seam call by name, in order (when log_calls)
    bool log_calls = true;
    int open_handles() const { return open_handles_; }
    int open_nodes() const { return open_nodes_; }
    FakeFrame* last_opened = nullptr;  // frame of the last usb_open or open_node

    // Entry points of the seam (static so they fit the function table).
    static const DpfSystem table;

private:
    struct Handle {
        FakeFrame* frame;
        bool gone = false;       // its device was unplugged
        bool read_only = false;  // opened without write access
        // What the kernel answers any transfer on this handle with, or 0 when it goes through.
        int refusal() const {
            const int error = gone ? ENODEV : read_only ? EPERM : 0;
            if (error) errno = error;
            return -error;
        }
    };
    struct Node {
        std::string path;
        FakeFrame* frame;
        int fd = -1;
    };
    static FakeSystem* current();
    void note(const char* call);

    static void usb_init();
    static int usb_find_busses();
    static int usb_find_devices();
    static usb_bus* usb_get_busses();
    static usb_dev_handle* usb_open(struct usb_device* device);
    static int usb_close(usb_dev_handle* handle);
    static int usb_bulk_write(usb_dev_handle* handle, int endpoint, const char* bytes, int size, int timeout);
    static int usb_bulk_read(usb_dev_handle* handle, int endpoint, char* bytes, int size, int timeout);
    static int open_node(const char* path, int flags);
    static int close_node(int fd);
    static int sg_io(int fd, sg_io_hdr_t* header);

    const DpfSystem* previous_;
    std::deque<std::unique_ptr<usb_bus>> buses_;
    std::deque<std::unique_ptr<struct usb_device>> devices_;
    std::vector<FakeFrame*> device_frames_;  // parallel to devices_
    std::deque<Handle> handles_;
    std::vector<Node> nodes_;
    int next_fd_ = 1000;
    int open_handles_ = 0;
    int open_nodes_ = 0;
};

}  // namespace fake
