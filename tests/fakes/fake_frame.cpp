/*
 * Emulates a frame that takes commands over USB bulk transfers or SCSI generic requests, together
 * with the system table that leads to it. FakeSystem maps a handle or descriptor to a FakeFrame.
 * There usb_write and usb_read step through wrapper, data and status phases, while sg_io does a
 * whole command in one call. Both log the command with begin, compare lengths in check_length and
 * act on the same memory, flash and framebuffer through execute. Protocol mistakes are collected
 * as fault texts, and many of them leave the transfer's result successful, so a test has to look
 * at the faults as well.
 */
#include "fakes/fake_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fake {

namespace {

// Fifteen bytes of header and room for a command block of 16.
constexpr int WRAPPER_LEN = 31;
// Four bytes of signature, four of tag and five that stay zero in the answer.
constexpr int STATUS_LEN = 13;
constexpr int INQUIRY_LEN = 96;

// These readers check no bounds. Callers first make sure that the block has 16 bytes.
unsigned le16(const std::vector<std::uint8_t>& b, int at) { return b[at] | b[at + 1] << 8; }
// Bytes FF FF give 65535 in le16 and -1 here, which lets a rectangle reveal a negative corner.
int sle16(const std::vector<std::uint8_t>& b, int at) { return static_cast<std::int16_t>(le16(b, at)); }
unsigned be24(const std::vector<std::uint8_t>& b, int at) { return b[at] << 16 | b[at + 1] << 8 | b[at + 2]; }

// Byte 5 separates the two families that may both start with 0xCD: it is 0x06 here and 0 in a
// flash command, so no block matches both tests.
bool is_user_command(const std::vector<std::uint8_t>& cdb) {
    static constexpr std::uint8_t head[6] = {0xCD, 0, 0, 0, 0, 0x06};
    return cdb.size() == 16 && std::memcmp(cdb.data(), head, 6) == 0;
}

bool is_flash_command(const std::vector<std::uint8_t>& cdb) {
    static constexpr std::uint8_t zero[5] = {};
    return cdb.size() == 16 && (cdb[0] == 0xCB || cdb[0] == 0xCD) && std::memcmp(cdb.data() + 1, zero, 5) == 0;
}

bool is_inquiry(const std::vector<std::uint8_t>& cdb) { return cdb.size() == 6 && cdb[0] == 0x12; }

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

// Flash starts erased, all 0xFF, apart from the resolution stored low byte first. A width of 320
// is 0x0140 and is stored as 40 01.
FakeFrame::FakeFrame(int width, int height)
    : memory(MEMORY_SIZE, 0),
      flash(FLASH_SIZE, 0xFF),
      width_(width),
      height_(height),
      framebuffer_(static_cast<std::size_t>(width * height), 0) {
    flash[FLASH_RESOLUTION] = width & 0xFF;
    flash[FLASH_RESOLUTION + 1] = (width >> 8) & 0xFF;
    flash[FLASH_RESOLUTION + 2] = height & 0xFF;
    flash[FLASH_RESOLUTION + 3] = (height >> 8) & 0xFF;
}

std::string FakeFrame::faults_text() const {
    std::string text;
    for (const auto& f : faults_) text += f + "\n";
    return text;
}

// Empties the logs only. Memory, flash, pixels, counters and the link phase keep their state.
void FakeFrame::clear_log() {
    commands_.clear();
    faults_.clear();
    executed.clear();
    ff_codes.clear();
}

void FakeFrame::fault(std::string text) { faults_.push_back(std::move(text)); }

void FakeFrame::fill(std::uint16_t value) { std::fill(framebuffer_.begin(), framebuffer_.end(), value); }

// Drops a command that is halfway through, so the next bulk write is taken as a wrapper.
void FakeFrame::reset_link() {
    phase_ = Phase::wrapper;
    status_failed_ = false;
}

// A read that found nothing before its timeout: the host waited all of it.
int FakeFrame::time_out(int timeout_ms) {
    // The wait is added to a counter instead of being slept. errno is set after the hook, so
    // nothing the hook does can overwrite it.
    waited_ms += timeout_ms;
    if (on_timeout) on_timeout();
    errno = ETIMEDOUT;
    return -ETIMEDOUT;
}

// Logs a new command and returns the entry for the caller to complete. The USB data phases find it
// again through commands_.back(), so it must stay last in the log until its data has moved. With
// record off, the log is emptied first and holds just the current command.
FrameCommand& FakeFrame::begin(char transport, const std::uint8_t* cdb, int cdb_len) {
    FrameCommand command;
    command.transport = transport;
    command.cdb.assign(cdb, cdb + cdb_len);
    command.direction = direction_of(command.cdb);
    if (!record) commands_.clear();
    ++transfers;
    commands_.push_back(std::move(command));
    // The hook runs once the command is logged, but before its data length is filled in and before
    // it has any effect.
    if (on_command) on_command();
    return commands_.back();
}

// The firmware knows each command's direction itself: the wrapper's direction bit is never set.
Direction FakeFrame::direction_of(const std::vector<std::uint8_t>& cdb) {
    if (is_inquiry(cdb)) return Direction::from_frame;
    if (is_user_command(cdb)) {
        switch (cdb[6]) {
        case 0x01:
        case 0x11:
        case 0x12: return Direction::to_frame;
        case 0x04: return Direction::from_frame;
        case 0x02:
        case 0xFF: return Direction::none;
        default: fault("unknown user sub-command " + hex(cdb[6])); return Direction::none;
        }
    }
    // For 0xCB the 24-bit length in bytes 7 to 9 decides: 00 01 00 announces 256 bytes to the
    // frame, while zero, as for a plain write enable, means no data phase.
    if (is_flash_command(cdb)) {
        if (cdb[0] == 0xCD) return Direction::from_frame;
        return be24(cdb, 7) ? Direction::to_frame : Direction::none;
    }
    fault("unknown command block of " + std::to_string(cdb.size()) + " bytes, first " + hex(cdb.empty() ? 0 : cdb[0]));
    return Direction::none;
}

// Compares the announced data length with what the block itself says.
void FakeFrame::check_length(const std::vector<std::uint8_t>& cdb, std::uint32_t length) {
    // Stays -1 for a block of no known family, which switches off the final comparison;
    // direction_of has already reported that block.
    long expected = -1;
    if (is_inquiry(cdb)) {
        expected = cdb[4];
    } else if (is_user_command(cdb)) {
        switch (cdb[6]) {
        case 0x01: expected = le16(cdb, 9); break;
        case 0x04: expected = cdb[9]; break;
        // Both corners are inclusive: (10,20)-(19,24) is 10 by 5 pixels, so 100 bytes. An empty or
        // inverted rectangle must announce no data.
        case 0x12: {
            long w = sle16(cdb, 11) - sle16(cdb, 7) + 1;
            long h = sle16(cdb, 13) - sle16(cdb, 9) + 1;
            expected = w > 0 && h > 0 ? w * h * 2 : 0;
            break;
        }
        case 0x11: {
            // The count is cut to 16 bits, so only its agreement with the length can be checked.
            unsigned unit = cdb[7];
            // Unit 1 counts bytes and unit 2 counts pairs of bytes. For 153600 bytes the unit is 2
            // and there are 76800 pairs, of which the low 16 bits, 11264, appear in the block.
            unsigned count = le16(cdb, 9);
            bool good = (unit == 1 && length < 65536 && count == length) ||
                        (unit == 2 && length >= 65536 && count == ((length >> 1) & 0xFFFF));
            if (!good)
                fault("screen write: unit " + std::to_string(unit) + " count " + std::to_string(count) +
                      " does not describe " + std::to_string(length) + " bytes");
            // Makes the comparison at the end pass, so that a bad count is reported once and not
            // twice.
            expected = length;
            break;
        }
        default: expected = 0;
        }
    } else if (is_flash_command(cdb)) {
        expected = be24(cdb, 7);
    }
    if (expected >= 0 && static_cast<std::uint32_t>(expected) != length)
        fault("data length " + std::to_string(length) + " differs from the command's " + std::to_string(expected));
}

// The caller has to check that the rectangle lies inside the frame and that data holds w * h * 2
// bytes. With draw off, neither the pixels nor the two pixel counters move.
void FakeFrame::put_pixels(int x0, int y0, int w, int h, const std::uint8_t* data) {
    if (!draw) return;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint16_t& p = framebuffer_[static_cast<std::size_t>((y0 + y) * width_ + x0 + x)];
            // Pixels travel high byte first: F8 00 becomes 0xF800.
            const auto value = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
            // Adds one only where the new value differs, so redrawing the same picture raises
            // pixels_drawn but not pixels_changed.
            pixels_changed += p != value;
            p = value;
            data += 2;
        }
    }
    pixels_drawn += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
}

void FakeFrame::user_command(const std::vector<std::uint8_t>& cdb, std::uint8_t* data, std::uint32_t length) {
    switch (cdb[6]) {
    case 0x12: {
        int x0 = sle16(cdb, 7), y0 = sle16(cdb, 9), xe = sle16(cdb, 11), ye = sle16(cdb, 13);
        int w = xe - x0 + 1, h = ye - y0 + 1;
        if (w <= 0 || h <= 0) return;  // an empty rectangle draws nothing
        if (x0 < 0 || y0 < 0 || xe >= width_ || ye >= height_) {
            fault("rectangle (" + std::to_string(x0) + "," + std::to_string(y0) + ")-(" + std::to_string(xe) + "," +
                  std::to_string(ye) + ") outside the frame");
            return;
        }
        // A wrong length was already reported by check_length. Drawing is skipped because
        // put_pixels would read past a shorter buffer.
        if (data && length == static_cast<std::uint32_t>(w * h * 2)) put_pixels(x0, y0, w, h, data);
        return;
    }
    case 0x11: {
        std::uint32_t screen = static_cast<std::uint32_t>(width_ * height_ * 2);
        if (cdb[7] != 1 && cdb[7] != 2) fault("screen write with unit " + std::to_string(cdb[7]));
        // A shorter write is accepted and fills the screen from the top left, leaving the
        // remaining pixels as they were.
        if (length > screen) {
            fault("screen write of " + std::to_string(length) + " bytes, more than the screen");
            return;
        }
        if (data && draw) {
            // The bound i + 1 keeps the pair inside the data: 5 bytes set two pixels and the last
            // byte is ignored.
            for (std::uint32_t i = 0; i + 1 < length; i += 2)
                framebuffer_[i / 2] = static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]);
        }
        return;
    }
    case 0x01: {
        unsigned address = le16(cdb, 7);
        // A range may end exactly at MEMORY_SIZE. The length is that of the transfer, not the
        // count in the block.
        if (address + length > static_cast<unsigned>(MEMORY_SIZE)) {
            fault("memory write past the end at " + hex(address));
            return;
        }
        if (data) std::memcpy(memory.data() + address, data, length);
        return;
    }
    case 0x04: {
        unsigned address = le16(cdb, 7);
        // The length of a read is taken from byte 9 alone, so at most 255 bytes, and a high byte
        // here would otherwise go unnoticed.
        if (cdb[10] != 0) fault("memory read with byte 10 set");
        if (address + length > static_cast<unsigned>(MEMORY_SIZE)) {
            fault("memory read past the end at " + hex(address));
            return;
        }
        if (data) std::memcpy(data, memory.data() + address, length);
        return;
    }
    // Nothing is run; the address is recorded for the test to examine.
    case 0x02: executed.push_back(static_cast<int>(le16(cdb, 7))); return;
    case 0xFF:
        if (le16(cdb, 9) != 0x2000) fault("0xFF command without 0x2000");
        // Two entries are added per command, byte 7 and then byte 8.
        ff_codes.push_back(cdb[7]);
        ff_codes.push_back(cdb[8]);
        return;
    default: return;  // reported when the direction was decided
    }
}

// Bytes from 10 on are what the flash chip itself would receive: an opcode and up to three
// argument bytes, highest first. Byte 6 says how many of them count, so 4 means an opcode with a
// full address and 1 an opcode alone.
void FakeFrame::flash_command(const std::vector<std::uint8_t>& cdb, std::uint8_t* data, std::uint32_t length) {
    unsigned command_len = cdb[6];
    unsigned opcode = cdb[10];
    unsigned argument = be24(cdb, 11);
    // Checks that an opcode came in the right kind of block, 0xCD for reading and 0xCB for the
    // rest, with the right number of command bytes. On a mismatch it reports a fault and the
    // opcode has no effect.
    auto expect = [&](unsigned kind, unsigned len) {
        if (cdb[0] != kind || command_len != len) {
            fault("flash opcode " + hex(opcode) + " with block " + hex(cdb[0]) + " and " + std::to_string(command_len) +
                  " command bytes");
            return false;
        }
        return true;
    };
    switch (opcode) {
    case 0x03:
        if (!expect(0xCD, 4)) return;
        if (argument + length > static_cast<unsigned>(FLASH_SIZE)) {
            fault("flash read past the end at " + hex(argument));
            return;
        }
        if (data) std::memcpy(data, flash.data() + argument, length);
        return;
    case 0x9F:
        if (!expect(0xCD, 1)) return;
        if (data) {
            // Clears the whole buffer first, since the identifier fills at most three bytes of it.
            std::memset(data, 0, length);
            std::memcpy(data, flash_id, std::min<std::size_t>(3, length));
        }
        return;
    case 0x06:
        if (expect(0xCB, 1)) write_enabled = true;
        return;
    case 0xAB: expect(0xCB, 1); return;
    case 0x01:
        if (!expect(0xCB, 2)) return;
        if (!write_enabled) fault("status write without write enable");
        else flash_status = static_cast<std::uint8_t>(argument >> 16);
        // Write enable is used up even when the operation was refused, so opcode 0x06 has to
        // precede each status write, erase and program.
        write_enabled = false;
        return;
    case 0xD8:
        if (!expect(0xCB, 4)) return;
        // The checks run in order and the first that fails is the one reported. An erase covers
        // the 64 KiB block around the address: 0x12345 clears 0x10000 to 0x1FFFF.
        if (!write_enabled) fault("sector erase without write enable");
        else if (flash_status & 0x1C) fault("sector erase while the flash is protected");
        else if (argument >= static_cast<unsigned>(FLASH_SIZE)) fault("sector erase past the end at " + hex(argument));
        else std::memset(flash.data() + (argument & ~0xFFFFu), 0xFF, 0x10000);
        write_enabled = false;
        return;
    case 0x02:
        if (!expect(0xCB, 4)) return;
        // New data is combined with the old by AND, so an area not erased first keeps its zero
        // bits: 0x0F written over 0xF0 leaves 0x00.
        if (!write_enabled) fault("page program without write enable");
        else if (flash_status & 0x1C) fault("page program while the flash is protected");
        else if (argument + length > static_cast<unsigned>(FLASH_SIZE)) fault("page program past the end at " + hex(argument));
        else if (data) {
            // Programming only clears bits, as on the real chip.
            for (std::uint32_t i = 0; i < length; ++i) flash[argument + i] &= data[i];
        }
        write_enabled = false;
        return;
    default: fault("unknown flash opcode " + hex(opcode)); return;
    }
}

// Common end of both transports. data is null when a USB command has no data phase, and the
// handlers then skip the copying but still make their checks. A block of no known family does
// nothing here.
void FakeFrame::execute(const std::vector<std::uint8_t>& cdb, std::uint8_t* data, std::uint32_t length) {
    if (is_inquiry(cdb)) {
        if (!data) return;
        std::vector<std::uint8_t> answer(INQUIRY_LEN, 0);
        // This byte counts what follows it, hence 96 - 5 = 91.
        answer[4] = INQUIRY_LEN - 5;
        // The identity takes bytes 8 to 35. A longer text is cut, a shorter one is followed by
        // zeros, and a request for fewer bytes gets just the start of the answer.
        std::memcpy(answer.data() + 8, identity.data(), std::min<std::size_t>(identity.size(), 28));
        std::memcpy(data, answer.data(), std::min<std::size_t>(length, INQUIRY_LEN));
    } else if (is_user_command(cdb)) {
        user_command(cdb, data, length);
    } else if (is_flash_command(cdb)) {
        flash_command(cdb, data, length);
    }
}

// --- USB bulk-only side -------------------------------------------------------------------

int FakeFrame::usb_write(int endpoint, const std::uint8_t* bytes, int size) {
    if (endpoint != 0x01) fault("bulk write to endpoint " + hex(static_cast<unsigned>(endpoint)));
    // Without this, a host that goes on after a failed status read would have its next wrapper
    // reported as a write in the wrong phase.
    if (phase_ == Phase::status && status_failed_) phase_ = Phase::wrapper;  // the host gave up on it
    if (phase_ == Phase::wrapper) {
        // The injected failure comes before any parsing, so the command is not logged and the
        // frame still waits for a wrapper.
        if (fail_wrapper_write > 0) {
            --fail_wrapper_write;
            errno = EIO;
            return -EIO;
        }
        // A malformed wrapper is reported but acknowledged in full. The phase does not change, so
        // whatever is written next is again read as a wrapper.
        if (size != WRAPPER_LEN) {
            fault("wrapper of " + std::to_string(size) + " bytes");
            return size;
        }
        if (std::memcmp(bytes, "USBC", 4) != 0) {
            fault("bad wrapper signature");
            return size;
        }
        if (bytes[12] != 0) fault("wrapper flags " + hex(bytes[12]));
        if (bytes[13] != 0) fault("wrapper logical unit " + hex(bytes[13]));
        int cdb_len = bytes[14];
        // Sixteen is the limit because the block starts at byte 15 of a 31-byte wrapper.
        if (cdb_len < 1 || cdb_len > 16) {
            fault("wrapper command length " + std::to_string(cdb_len));
            return size;
        }
        // Kept for the status answer, which must repeat the tag of its command.
        std::memcpy(tag_, bytes + 4, 4);
        link_bytes += WRAPPER_LEN;
        // Lowest byte first: 00 58 02 00 is 0x25800, or 153600. The last byte is made unsigned
        // before the shift so that it cannot run into a sign bit.
        std::uint32_t length = bytes[8] | bytes[9] << 8 | bytes[10] << 16 | static_cast<std::uint32_t>(bytes[11]) << 24;
        FrameCommand& command = begin('U', bytes + 15, cdb_len);
        command.wrapper.assign(bytes, bytes + WRAPPER_LEN);
        command.data_length = length;
        check_length(command.cdb, length);
        status_failed_ = false;
        // Without data the command takes effect at once. Otherwise it waits for the data phase,
        // where usb_write has the bytes or usb_read has the buffer to fill.
        if (length == 0) {
            execute(command.cdb, nullptr, 0);
            phase_ = Phase::status;
        } else if (command.direction == Direction::from_frame) {
            phase_ = Phase::data_in;
        } else {
            // The phase is entered all the same, so the host's data write is consumed and not
            // mistaken for a wrapper.
            if (command.direction == Direction::none) fault("data phase for a command without data");
            phase_ = Phase::data_out;
        }
        return size;
    }
    if (phase_ != Phase::data_out) {
        fault(std::string("bulk write of ") + std::to_string(size) + " bytes while the frame waits for a " +
              (phase_ == Phase::data_in ? "data read" : "status read"));
        return size;
    }
    FrameCommand& command = commands_.back();
    // A value of 0 or more cuts one data write short; -1 means off and is restored at once. The
    // command stays in the log but is never executed.
    if (short_data_write >= 0) {
        int moved = std::min(size, short_data_write);
        short_data_write = -1;
        phase_ = Phase::wrapper;  // the frame drops the command
        errno = EIO;
        return moved;
    }
    link_bytes += static_cast<std::uint64_t>(size);
    // Data of the wrong size is not executed, yet the status phase still follows, so the host can
    // finish the exchange.
    if (static_cast<std::uint32_t>(size) != command.data_length) {
        fault("data phase of " + std::to_string(size) + " bytes, the wrapper announced " +
              std::to_string(command.data_length));
    } else {
        if (keep_data) command.data.assign(bytes, bytes + size);
        // Dropping const is harmless to the host's bytes: the commands that fill the buffer are
        // run from usb_read when they come over USB.
        execute(command.cdb, const_cast<std::uint8_t*>(bytes), static_cast<std::uint32_t>(size));
    }
    phase_ = Phase::status;
    return size;
}

int FakeFrame::usb_read(int endpoint, std::uint8_t* bytes, int size, int timeout_ms) {
    if (endpoint != 0x81) fault("bulk read from endpoint " + hex(static_cast<unsigned>(endpoint)));
    if (phase_ == Phase::data_in) {
        FrameCommand& command = commands_.back();
        // Advanced before the size check, so even a refused read leaves the status to be fetched.
        phase_ = Phase::status;
        if (static_cast<std::uint32_t>(size) != command.data_length) {
            fault("data read of " + std::to_string(size) + " bytes, the wrapper announced " +
                  std::to_string(command.data_length));
            return -EIO;
        }
        execute(command.cdb, bytes, static_cast<std::uint32_t>(size));
        // short_data_read is the number of bytes withheld, once: a read of 512 with 100 withheld
        // returns 412. The buffer itself has been filled completely.
        int moved = size - std::min(size, short_data_read);
        short_data_read = 0;
        link_bytes += static_cast<std::uint64_t>(moved);
        return moved;
    }
    if (phase_ == Phase::status) {
        if (size != STATUS_LEN) fault("status read of " + std::to_string(size) + " bytes");
        // hang_status lasts until the test clears it, while fail_status_reads counts down. The
        // phase stays at status, so the host may read again or start over with a new wrapper.
        if (hang_status || fail_status_reads > 0) {
            if (!hang_status) --fail_status_reads;
            status_failed_ = true;
            return time_out(timeout_ms);
        }
        // The bytes after the tag stay zero, which in bulk-only transport means no residue and a
        // passed command, even when a fault was recorded.
        std::uint8_t status[STATUS_LEN] = {'U', 'S', 'B', 'S'};
        std::memcpy(status + 4, tag_, 4);
        std::memcpy(bytes, status, std::min(size, STATUS_LEN));
        link_bytes += STATUS_LEN;
        phase_ = Phase::wrapper;
        return std::min(size, STATUS_LEN);
    }
    fault("bulk read of " + std::to_string(size) + " bytes with no command pending");
    errno = EIO;
    return -EIO;
}

// --- SCSI generic side --------------------------------------------------------------------

int FakeFrame::sg_io(sg_io_hdr_t* header) {
    if (fail_ioctl > 0) {
        --fail_ioctl;
        errno = EIO;
        return -1;
    }
    if (header->interface_id != 'S') fault("SG_IO without interface id 'S'");
    if (header->timeout != 5000) fault("SG_IO timeout " + std::to_string(header->timeout));
    if (!header->sbp || header->mx_sb_len != 32) fault("SG_IO without a 32-byte sense buffer");
    if (!header->cmdp || header->cmd_len < 1 || header->cmd_len > 16) {
        fault("SG_IO without a command block");
        errno = EINVAL;
        return -1;
    }
    FrameCommand& command = begin('S', header->cmdp, header->cmd_len);
    command.data_length = header->dxfer_len;
    Direction claimed = header->dxfer_direction == SG_DXFER_TO_DEV     ? Direction::to_frame
                        : header->dxfer_direction == SG_DXFER_FROM_DEV ? Direction::from_frame
                                                                       : Direction::none;
    if (header->dxfer_direction == SG_DXFER_NONE && (header->dxferp || header->dxfer_len))
        fault("SG_DXFER_NONE with a data buffer");
    // A block without data may come with either direction and no bytes.
    if (claimed != command.direction && header->dxfer_len != 0) fault("SG_IO data direction differs from the command's");
    check_length(command.cdb, header->dxfer_len);
    auto* data = static_cast<std::uint8_t*>(header->dxferp);
    if (keep_data && data && claimed == Direction::to_frame) command.data.assign(data, data + header->dxfer_len);
    execute(command.cdb, data, header->dxfer_len);
    // Reports success whatever the command did, so rejected requests show up only as faults.
    header->status = 0;
    header->resid = 0;
    return 0;
}

// --- The seam -------------------------------------------------------------------------------

namespace {
// The table holds static functions, which reach their object through this pointer.
FakeSystem* installed = nullptr;
}

// Filled by position, so the order must follow the members of DpfSystem.
const DpfSystem FakeSystem::table = {
    &FakeSystem::usb_init,   &FakeSystem::usb_find_busses, &FakeSystem::usb_find_devices, &FakeSystem::usb_get_busses,
    &FakeSystem::usb_open,   &FakeSystem::usb_close,       &FakeSystem::usb_bulk_write,   &FakeSystem::usb_bulk_read,
    &FakeSystem::open_node,  &FakeSystem::close_node,      &FakeSystem::sg_io,
};

FakeSystem::FakeSystem() : previous_(dpf_set_system(&table)) { installed = this; }

// Puts back the table that was in use before. Calls through this one must have ended, as the
// static functions use current() without a check.
FakeSystem::~FakeSystem() {
    dpf_set_system(previous_);
    installed = nullptr;
}

FakeSystem* FakeSystem::current() { return installed; }

void FakeSystem::note(const char* call) {
    if (log_calls) calls.emplace_back(call);
}

// Returns the index that add_usb_device expects, one less than the number in the name: the first
// bus is "001" with index 0. Buses are held by pointer, so the links between them survive growth
// of the list.
int FakeSystem::add_bus() {
    auto bus = std::make_unique<usb_bus>();
    std::snprintf(bus->dirname, sizeof bus->dirname, "%03zu", buses_.size() + 1);
    if (!buses_.empty()) {
        buses_.back()->next = bus.get();
        bus->prev = buses_.back().get();
    }
    buses_.push_back(std::move(bus));
    return static_cast<int>(buses_.size()) - 1;
}

// Appends the device to the end of its bus's list; a bus index that does not exist throws. Names
// are numbered across all buses. devices_ and device_frames_ share their indexes, so both must
// grow together.
void FakeSystem::add_usb_device(int bus, std::uint16_t vendor, std::uint16_t product, FakeFrame* frame) {
    auto device = std::make_unique<struct usb_device>();
    usb_bus* owner = buses_.at(static_cast<std::size_t>(bus)).get();
    device->bus = owner;
    device->descriptor.idVendor = vendor;
    device->descriptor.idProduct = product;
    std::snprintf(device->filename, sizeof device->filename, "%03zu", devices_.size() + 1);
    struct usb_device** link = &owner->devices;
    struct usb_device* prev = nullptr;
    while (*link) {
        prev = *link;
        link = &(*link)->next;
    }
    device->prev = prev;
    *link = device.get();
    devices_.push_back(std::move(device));
    device_frames_.push_back(frame);
}

void FakeSystem::add_node(const std::string& path, FakeFrame* frame) { nodes_.push_back(Node{path, frame}); }

// Takes the frame's devices out of the bus lists and marks its open handles as gone. SCSI nodes
// are not touched. The link is reset so that a command cut off here does not linger when the frame
// is attached again.
void FakeSystem::unplug(FakeFrame* frame) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (device_frames_[i] != frame) continue;
        struct usb_device* device = devices_[i].get();
        // A device without a predecessor is the head, so the bus itself has to point to the next
        // one.
        if (device->prev) device->prev->next = device->next;
        else if (device->bus && device->bus->devices == device) device->bus->devices = device->next;
        if (device->next) device->next->prev = device->prev;
        device->next = device->prev = nullptr;
        device_frames_[i] = nullptr;  // the entry stays, so old pointers remain valid
    }
    for (Handle& handle : handles_)
        if (handle.frame == frame) handle.gone = true;
    if (frame) frame->reset_link();
}

void FakeSystem::usb_init() { current()->note("usb_init"); }
int FakeSystem::usb_find_busses() {
    current()->note("usb_find_busses");
    return static_cast<int>(current()->buses_.size());
}
int FakeSystem::usb_find_devices() {
    current()->note("usb_find_devices");
    return static_cast<int>(current()->devices_.size());
}
usb_bus* FakeSystem::usb_get_busses() {
    FakeSystem* self = current();
    self->note("usb_get_busses");
    return self->buses_.empty() ? nullptr : self->buses_.front().get();
}

// Offers two failures: usb_open_errno sets errno, fail_usb_open leaves it as it was. Devices are
// matched by address, so an unplugged one can still be opened; its handle has no frame.
usb_dev_handle* FakeSystem::usb_open(struct usb_device* device) {
    FakeSystem* self = current();
    self->note("usb_open");
    if (self->usb_open_errno != 0) {
        errno = self->usb_open_errno;
        return nullptr;
    }
    if (self->fail_usb_open) return nullptr;
    for (std::size_t i = 0; i < self->devices_.size(); ++i) {
        if (self->devices_[i].get() != device) continue;
        self->handles_.push_back(Handle{self->device_frames_[i], false, self->read_only_node});
        ++self->open_handles_;
        self->last_opened = self->device_frames_[i];
        return reinterpret_cast<usb_dev_handle*>(&self->handles_.back());
    }
    return nullptr;
}

int FakeSystem::usb_close(usb_dev_handle* handle) {
    FakeSystem* self = current();
    self->note("usb_close");
    // Only the count of open handles drops. The entry stays in handles_, and a null handle changes
    // nothing.
    if (handle) --self->open_handles_;
    return 0;
}

int FakeSystem::usb_bulk_write(usb_dev_handle* handle, int endpoint, const char* bytes, int size, int) {
    current()->note("usb_bulk_write");
    const Handle* h = reinterpret_cast<Handle*>(handle);
    // Asked before the frame is used, and any nonzero answer is returned to the host as it is. A
    // handle without a frame then gives -EPIPE.
    if (const int refused = h->refusal()) return refused;
    FakeFrame* frame = h->frame;
    if (!frame) return -EPIPE;
    return frame->usb_write(endpoint, reinterpret_cast<const std::uint8_t*>(bytes), size);
}

int FakeSystem::usb_bulk_read(usb_dev_handle* handle, int endpoint, char* bytes, int size, int timeout) {
    current()->note("usb_bulk_read");
    const Handle* h = reinterpret_cast<Handle*>(handle);
    if (const int refused = h->refusal()) return refused;
    FakeFrame* frame = h->frame;
    if (!frame) return -EPIPE;
    return frame->usb_read(endpoint, reinterpret_cast<std::uint8_t*>(bytes), size, timeout);
}

// Descriptors come from a rising counter and not from the kernel, so they have meaning only for
// close_node and sg_io. The flags are ignored.
int FakeSystem::open_node(const char* path, int) {
    FakeSystem* self = current();
    self->note("open_node");
    for (Node& node : self->nodes_) {
        if (node.path != path) continue;
        node.fd = self->next_fd_++;
        ++self->open_nodes_;
        self->last_opened = node.frame;
        return node.fd;
    }
    errno = ENOENT;
    return -1;
}

int FakeSystem::close_node(int fd) {
    FakeSystem* self = current();
    self->note("close_node");
    for (Node& node : self->nodes_) {
        // Closed nodes hold -1, so without the test for negative numbers closing -1 would match
        // one of them and lower the count again.
        if (node.fd != fd || fd < 0) continue;
        node.fd = -1;
        --self->open_nodes_;
        return 0;
    }
    errno = EBADF;
    return -1;
}

int FakeSystem::sg_io(int fd, sg_io_hdr_t* header) {
    FakeSystem* self = current();
    self->note("sg_io");
    for (Node& node : self->nodes_) {
        // A node registered without a frame is passed over and ends in EBADF, like an unknown
        // descriptor.
        if (node.fd == fd && fd >= 0 && node.frame) return node.frame->sg_io(header);
    }
    errno = EBADF;
    return -1;
}

}  // namespace fake
