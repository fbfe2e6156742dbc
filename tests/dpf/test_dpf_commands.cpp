// Command blocks of the frame's user and flash commands, byte for byte, against the fake frame.
#include <cstring>
#include <string>
#include <vector>

#include "dpf/dpf_maint.h"
#include "dpf_test_util.h"
#include "support/test_support.h"

using dpf_test::DeviceHandle;
using dpf_test::FrameTest;
using Bytes = std::vector<std::uint8_t>;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Copies bytes from up to but not including to, so 7, 15 gives eight bytes. Both bounds must lie
// within the command block, as nothing checks them.
Bytes args_of(const fake::FrameCommand& command, int from, int to) {
    return Bytes(command.cdb.begin() + from, command.cdb.begin() + to);
}

}  // namespace

// Starts each test with an open frame and an empty command log. The handle is a member of the
// derived class, so it is destroyed, and the frame closed, while the fakes in the base class still
// exist.
class CommandTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        device = open_usb();
    }
    // Needs at least one logged command. Use the result at once, since the next command or
    // clear_log may invalidate the reference.
    const fake::FrameCommand& last() { return frame.commands().back(); }
    DeviceHandle device;
};

// --- Blit ----------------------------------------------------------------------------------

TEST_F(CommandTest, FullScreenBlit) {
    std::vector<unsigned char> pixels(320 * 240 * 2);
    // Gives each pixel its own index modulo 65536, high byte first, so a shifted or swapped
    // transfer shows. The last pixel has index 76799, or 0x12BFF, and holds 0x2BFF.
    for (std::size_t i = 0; i < pixels.size(); i += 2) {
        pixels[i] = static_cast<unsigned char>(i >> 9);
        pixels[i + 1] = static_cast<unsigned char>(i >> 1);
    }
    DpfRect rect{0, 0, 320, 240};
    // A command that succeeds returns 13 here, not 0.
    EXPECT_EQ(dpf_blit_rect(device.get(), pixels.data(), &rect), 13);
    ASSERT_EQ(frame.commands().size(), 1u);
    EXPECT_EQ(args_of(last(), 0, 7), (Bytes{0xCD, 0, 0, 0, 0, 0x06, 0x12}));
    // The rectangle's right and bottom edges are exclusive, but the block carries the last column
    // and row, low byte first: 320 becomes 319, sent as 3F 01, and 240 becomes 239, sent as EF 00.
    EXPECT_EQ(args_of(last(), 7, 16), (Bytes{0x00, 0x00, 0x00, 0x00, 0x3F, 0x01, 0xEF, 0x00, 0x00}));
    EXPECT_EQ(last().data_length, 153600u);
    EXPECT_EQ(last().data, Bytes(pixels.begin(), pixels.end()));
    EXPECT_EQ(frame.pixel(0, 0), 0x0000);
    EXPECT_EQ(frame.pixel(319, 239), pixels[153598] << 8 | pixels[153599]);
}

TEST_F(CommandTest, RectangleCornersAndRowOrder) {
    unsigned char pixels[3 * 2 * 2] = {0x11, 0x01, 0x11, 0x02, 0x11, 0x03, 0x22, 0x01, 0x22, 0x02, 0x22, 0x03};
    // Three columns by two rows. The last column is 302, sent as 2E 01, and the last row 201, sent
    // as C9 00.
    DpfRect rect{300, 200, 303, 202};
    EXPECT_EQ(dpf_blit_rect(device.get(), pixels, &rect), 13);
    EXPECT_EQ(args_of(last(), 7, 15), (Bytes{0x2C, 0x01, 0xC8, 0x00, 0x2E, 0x01, 0xC9, 0x00}));
    EXPECT_EQ(frame.pixel(300, 200), 0x1101);
    EXPECT_EQ(frame.pixel(302, 200), 0x1103);
    EXPECT_EQ(frame.pixel(300, 201), 0x2201);
    // Column 303 is the exclusive edge and must stay untouched.
    EXPECT_EQ(frame.pixel(303, 200), 0x0000);
}

TEST_F(CommandTest, EmptyBlitAnnouncesNoData) {
    unsigned char pixel[2] = {};
    DpfRect rect{5, 0, 5, 10};
    system.calls.clear();
    EXPECT_EQ(dpf_blit_rect(device.get(), pixel, &rect), 13);
    EXPECT_EQ(last().data_length, 0u);
    EXPECT_EQ(args_of(last(), 7, 15), (Bytes{5, 0, 0, 0, 4, 0, 9, 0}));  // end column one less
    // One write for the command and one read for the status, with no data transfer between them.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"usb_bulk_write", "usb_bulk_read"}));
}

TEST_F(CommandTest, FakeFlagsARectangleOutsideTheFrame) {
    std::vector<unsigned char> pixels(2 * 2 * 2);
    // Columns 319 and 320 are asked for, but the frame ends at 319.
    DpfRect rect{319, 0, 321, 2};
    dpf_blit_rect(device.get(), pixels.data(), &rect);
    ASSERT_EQ(frame.faults().size(), 1u);
    EXPECT_NE(frame.faults()[0].find("outside the frame"), std::string::npos);
    // This fault is expected. Clearing the log also drops the faults, which TearDown would
    // otherwise report.
    frame.clear_log();
}

TEST_F(CommandTest, BacklightSendsNothing) {
    system.calls.clear();
    for (int value : {0, 1, 7}) dpf_set_property(device.get(), value);
    EXPECT_TRUE(frame.commands().empty());
    EXPECT_TRUE(system.calls.empty());
}

// --- The shared user block -------------------------------------------------------------------

TEST_F(CommandTest, UserCommandsKeepBytesTheyDoNotWrite) {
    // The steps below depend on their order, because the commands fill one shared block and each
    // expected tail is left over from an earlier call. The blit comes first and sets bytes 7 to 15
    // to known values.
    std::vector<unsigned char> pixels(4 * 4 * 2);
    DpfRect rect{0x0102, 0x0034, 0x0106, 0x0038};  // corners 0x0102,0x0034 .. 0x0105,0x0037
    ASSERT_EQ(dpf_blit_rect(device.get(), pixels.data(), &rect), 13);

    EXPECT_EQ(exec_applet(device.get(), 0xBEEF), 13);
    // exec writes 7-8; 9-15 still hold the blit's y0, x1-1, y1-1 and 0.
    EXPECT_EQ(args_of(last(), 6, 16), (Bytes{0x02, 0xEF, 0xBE, 0x34, 0x00, 0x05, 0x01, 0x37, 0x00, 0x00}));

    const unsigned char code[2] = {0x5A, 0xA5};
    EXPECT_EQ(send_ff_cmd(device.get(), code), 13);
    // This command writes bytes 6 to 10, so only 11 to 15 still come from the blit.
    EXPECT_EQ(args_of(last(), 6, 16), (Bytes{0xFF, 0x5A, 0xA5, 0x00, 0x20, 0x05, 0x01, 0x37, 0x00, 0x00}));
    EXPECT_EQ(frame.ff_codes, (Bytes{0x5A, 0xA5}));

    unsigned char buffer[16];
    EXPECT_EQ(read_blk(device.get(), buffer, 0x0400, 16), 13);
    // Address 0x0400 and length 16 each go low byte first into bytes 7 to 10, and the blit's tail
    // survives again.
    EXPECT_EQ(args_of(last(), 6, 16), (Bytes{0x04, 0x00, 0x04, 16, 0x00, 0x05, 0x01, 0x37, 0x00, 0x00}));
}

// --- Screen and memory -----------------------------------------------------------------------

TEST_F(CommandTest, WriteScreenUnitsAndCutCount) {
    // Lengths that fit in 16 bits are counted in single bytes, larger ones in pairs. At 65536 the
    // unit becomes 2 and the count 32768. For a full frame, 76800 less 65536 leaves 11264 in the
    // block.
    struct Case {
        int length;
        std::uint8_t unit;
        unsigned count;
    } cases[] = {
        {32768, 1, 32768},
        {65534, 1, 65534},
        {65536, 2, 32768},
        {153600, 2, 11264},  // 76,800 units cut to 16 bits
    };
    std::vector<unsigned char> pixels(153600, 0x5A);
    for (const auto& c : cases) {
        EXPECT_EQ(write_screen(device.get(), pixels.data(), c.length), 13) << c.length;
        EXPECT_EQ(last().cdb[6], 0x11);
        EXPECT_EQ(last().cdb[7], c.unit) << c.length;
        EXPECT_EQ(last().cdb[8], 0x00);
        EXPECT_EQ(static_cast<unsigned>(last().cdb[9] | last().cdb[10] << 8), c.count) << c.length;
        // Only the count inside the block is cut; the transfer itself still announces and carries
        // the full length.
        EXPECT_EQ(last().data_length, static_cast<unsigned>(c.length));
        EXPECT_EQ(last().data.size(), static_cast<std::size_t>(c.length));
    }
    EXPECT_EQ(frame.pixel(319, 239), 0x5A5A);
}

TEST_F(CommandTest, WriteScreenFullSendsTheWholeFrame) {
    std::vector<unsigned char> pixels(153600, 0xFF);
    EXPECT_EQ(write_screen_full(device.get(), pixels.data()), 13);
    EXPECT_EQ(last().data_length, 153600u);
    EXPECT_EQ(frame.pixel(100, 100), 0xFFFF);
}

TEST_F(CommandTest, ReadMemSplitsIntoBlocksOf64) {
    struct Case {
        int length;
        std::vector<unsigned> blocks;
    } cases[] = {
        {130, {64, 64, 2}},
        {128, {64, 64}},
        {64, {64}},
        {1, {1}},
        {0, {}},
    };
    // The stored value equals the offset, so a block placed wrongly in the caller's buffer is
    // noticed.
    for (int i = 0; i < 200; ++i) frame.memory[0x2000 + i] = static_cast<std::uint8_t>(i);
    for (const auto& c : cases) {
        frame.clear_log();
        // The 0xEE filling shows a read that goes past the requested length. The buffer must be
        // longer than the largest case, 130, because the byte just after the data is checked.
        std::vector<unsigned char> buffer(200, 0xEE);
        // With length 0 no block is sent, so the result is 0 rather than a command's 13.
        EXPECT_EQ(read_mem(device.get(), buffer.data(), 0x2000, c.length), c.length ? 13 : 0);
        std::vector<unsigned> blocks;
        for (std::size_t k = 0; k < frame.commands().size(); ++k) {
            const auto& command = frame.commands()[k];
            blocks.push_back(command.data_length);
            // Each block starts 64 bytes after the one before: a read of 130 asks at 0x2000,
            // 0x2040 and 0x2080.
            EXPECT_EQ(command.cdb[7] | command.cdb[8] << 8, static_cast<int>(0x2000 + 64 * k));
        }
        EXPECT_EQ(blocks, c.blocks) << c.length;
        for (int i = 0; i < c.length; ++i) ASSERT_EQ(buffer[static_cast<std::size_t>(i)], i) << c.length;
        EXPECT_EQ(buffer[static_cast<std::size_t>(c.length)], 0xEE);
    }
}

TEST_F(CommandTest, ReadMemStopsAtTheFirstFailingBlock) {
    std::vector<unsigned char> buffer(200);
    frame.fail_status_reads = 5;  // the first block's status never comes
    CaptureStderr();
    EXPECT_EQ(read_mem(device.get(), buffer.data(), 0, 130), DPF_ERR_ACK);
    GetCapturedStderr();
    // The two remaining blocks of the 130 bytes are not requested after the error.
    EXPECT_EQ(frame.commands().size(), 1u);
}

TEST_F(CommandTest, CopyWithoutAppletDeviceFails) {
    const unsigned char data[2] = {1, 2};
    // dpf_copy takes no device argument; it works through this global, so clearing it leaves the
    // copy without a target.
    applet_device = nullptr;
    EXPECT_EQ(dpf_copy(0, data, 2), DPF_ERR_IO);

    // Closing the applet's frame forgets it, so a later copy cannot reach a freed handle.
    test::TempDir dir;
    // A file with just an end record loads without sending data, yet still makes the device the
    // applet's target.
    test::write_file(dir.file("a.ihx"), ":00000001FF\n");
    // A second handle on the same fake frame, so the fixture's own handle stays open when this one
    // is closed.
    DeviceHandle other = open_usb();
    ASSERT_EQ(load_applet(other.get(), dir.file("a.ihx").c_str()), 1);
    EXPECT_EQ(applet_device, other.get());
    other.reset();
    EXPECT_EQ(applet_device, nullptr);
    EXPECT_EQ(dpf_copy(0, data, 2), DPF_ERR_IO);
    EXPECT_TRUE(frame.commands().empty());
}

// --- Applets ---------------------------------------------------------------------------------

TEST_F(CommandTest, LoadAppletCopiesRecordsRelocatedAndRunsIt) {
    test::TempDir dir;
    // Two records at 0x0800 and 0x0810, then the end record.
    test::write_file(dir.file("a.ihx"),
                     ":03080000020800EB\n"
                     ":02081000AA55E7\n"
                     ":00000001FF\n");
    // The load subtracts the base 0x0800 from each record address, so 0x0800 lands at 0x0000 and
    // 0x0810 at 0x0010. Each record becomes its own command, and the end record sends none.
    EXPECT_EQ(load_applet(device.get(), dir.file("a.ihx").c_str()), 1);
    EXPECT_EQ(applet_device, device.get());
    ASSERT_EQ(frame.commands().size(), 2u);
    // Byte 6 selects the command, then come the relocated address and the record length, both low
    // byte first.
    EXPECT_EQ(args_of(frame.commands()[0], 6, 11), (Bytes{0x01, 0x00, 0x00, 0x03, 0x00}));
    EXPECT_EQ(frame.commands()[0].data, (Bytes{0x02, 0x08, 0x00}));
    EXPECT_EQ(args_of(frame.commands()[1], 6, 11), (Bytes{0x01, 0x10, 0x00, 0x02, 0x00}));
    EXPECT_EQ(frame.memory[0x10], 0xAA);
    EXPECT_EQ(frame.memory[0x11], 0x55);

    CaptureStdout();
    EXPECT_EQ(exec_applet(device.get(), 0x0000), 13);
    EXPECT_EQ(GetCapturedStdout(), "Executing applet..\n");
    EXPECT_EQ(frame.executed, std::vector<int>{0});
    // The global outlives the test, so it is reset here.
    applet_device = nullptr;
}

TEST_F(CommandTest, LoadAppletRefusesRecordBelowTheBase) {
    test::TempDir dir;
    // The address 0x07FF is one below the base and would relocate to -1. The checksum is right (01
    // + 07 + FF + 11 = 0x118, so E8), which leaves the address as the reason for the refusal.
    test::write_file(dir.file("low.ihx"), ":0107FF0011E8\n:00000001FF\n");
    CaptureStderr();
    EXPECT_EQ(load_applet(device.get(), dir.file("low.ihx").c_str()), DPF_ERR_HEX_FILE);
    EXPECT_EQ(GetCapturedStderr(), "Bad relocation value\n");
    EXPECT_TRUE(frame.commands().empty());
    applet_device = nullptr;
}

// --- Flash -----------------------------------------------------------------------------------

TEST_F(CommandTest, FlashBlocks) {
    unsigned char buffer[4096] = {};
    unsigned char id[3] = {};
    flash_cmd(device.get(), 0xD8, 4, 0x123456);
    // Byte 6 counts the flash command's own bytes, here the opcode and three address bytes. The
    // opcode sits in byte 10 and the address follows high byte first, unlike the low-first order
    // of the user commands.
    EXPECT_EQ(last().cdb, (Bytes{0xCB, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xD8, 0x12, 0x34, 0x56, 0, 0}));
    frame.clear_log();  // an erase without write enable: the fake rightly complains

    flash_read(device.get(), buffer, 0x0ABCDE, 0x1000);
    // Bytes 7 to 9 hold the transfer length. Byte 0 is 0xCD for the read and the probe, and 0xCB
    // for plain commands and page writes.
    EXPECT_EQ(last().cdb, (Bytes{0xCD, 0, 0, 0, 0, 0, 4, 0x00, 0x10, 0x00, 0x03, 0x0A, 0xBC, 0xDE, 0, 0}));
    EXPECT_EQ(last().data_length, 0x1000u);

    frame.flash_status = 0;
    // Write enable has no address, so its command length is 1 and the address bytes stay zero. It
    // goes directly before the page write that relies on it.
    flash_cmd(device.get(), 0x06, 1, 0);
    EXPECT_EQ(last().cdb, (Bytes{0xCB, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x06, 0, 0, 0, 0, 0}));
    flash_write_page(device.get(), buffer, 0x020000, 0x1000);
    EXPECT_EQ(last().cdb, (Bytes{0xCB, 0, 0, 0, 0, 0, 4, 0x00, 0x10, 0x00, 0x02, 0x02, 0x00, 0x00, 0, 0}));

    EXPECT_EQ(flash_probe(device.get(), id), 13);
    // The block asks for 64 bytes although the caller's array has room for three, the part
    // compared below.
    EXPECT_EQ(last().cdb, (Bytes{0xCD, 0, 0, 0, 0, 0, 1, 0, 0, 64, 0x9F, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(id, id + 3), (Bytes{0xEF, 0x30, 0x14}));
    EXPECT_TRUE(frame.faults().empty()) << frame.faults_text();
}

TEST_F(CommandTest, FlashEraseSequence) {
    // Zeros the whole sector first, so that 0xFF at both its ends can only come from the erase.
    std::fill(frame.flash.begin() + 0x30000, frame.flash.begin() + 0x40000, 0x00);
    EXPECT_EQ(flash_erase(device.get(), 0x30000), 13);
    std::vector<std::pair<int, int>> sequence;  // opcode, command bytes
    for (const auto& command : frame.commands()) sequence.emplace_back(command.cdb[10], command.cdb[6]);
    // Write enable appears twice because the status write uses up the first one; without the
    // second, the erase would have none. The 4 at the end is the opcode plus three address bytes.
    EXPECT_EQ(sequence, (std::vector<std::pair<int, int>>{{0xAB, 1}, {0x06, 1}, {0x01, 2}, {0x06, 1}, {0xD8, 4}}));
    EXPECT_EQ(frame.commands().back().cdb[11], 0x03);
    EXPECT_EQ(frame.flash[0x30000], 0xFF);
    EXPECT_EQ(frame.flash[0x3FFFF], 0xFF);
    EXPECT_EQ(frame.flash_status, 0x00);
}

TEST_F(CommandTest, FlashWriteProgramsPagesOf4096) {
    // flash_write sends no status write of its own, as the sequence below shows, so the test sets
    // the status beforehand.
    frame.flash_status = 0;
    // Lengths are rounded up to whole pages: 4097 bytes become two pages and 8192 bytes are sent.
    // A caller's buffer must therefore reach to the end of the last page, not merely to the given
    // length.
    std::vector<unsigned char> data(3 * 4096, 0x00);
    data[4096] = 0x12;
    EXPECT_EQ(flash_write(device.get(), data.data(), 0x40000, 4097), 13);  // two pages
    std::vector<std::pair<int, int>> sequence;  // opcode, address
    for (const auto& command : frame.commands())
        sequence.emplace_back(command.cdb[10], command.cdb[11] << 16 | command.cdb[12] << 8 | command.cdb[13]);
    EXPECT_EQ(sequence, (std::vector<std::pair<int, int>>{{0x06, 0}, {0x02, 0x40000}, {0x06, 0}, {0x02, 0x41000}}));
    // The second page goes out in full although only one of its bytes was asked for.
    EXPECT_EQ(frame.commands()[3].data_length, 4096u);
    EXPECT_EQ(frame.flash[0x41000], 0x12);
    // The third page lies beyond the rounded length and keeps its erased value.
    EXPECT_EQ(frame.flash[0x42000], 0xFF);
    frame.clear_log();
    EXPECT_EQ(flash_write(device.get(), data.data(), 0x40000, 0), 0);
    EXPECT_TRUE(frame.commands().empty());
}

TEST_F(CommandTest, FlashPatchRewritesTheSectorHoldingTheAddress) {
    test::TempDir dir;
    // Two bytes at 0x0000 of the file land at 0x12345; the rest of the sector keeps its bytes.
    test::write_file(dir.file("p.ihx"), ":02000000CAFE36\n:00000001FF\n");
    // Neighboring bytes differ in this pattern, so sector contents written back at a shifted
    // position would usually be caught. Address 0x12345 lies in the 64 KB sector that begins at
    // 0x10000.
    for (int i = 0; i < 0x10000; ++i) frame.flash[0x10000 + i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> before(frame.flash.begin() + 0x10000, frame.flash.begin() + 0x20000);

    CaptureStdout();
    int result = flash_patch_ihx(device.get(), 0, 0x12345, dir.file("p.ihx").c_str());
    std::string out = GetCapturedStdout();
    EXPECT_EQ(result, 13);
    EXPECT_EQ(out, "Patching at offset 00000000, chunk size 2\nRead 2 bytes\n");

    const auto& commands = frame.commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0].cdb[10], 0x03);  // the sector is read first
    // The whole sector is read: length 0x010000 from address 0x010000. An erase wipes all of it,
    // so the bytes outside the patch must be held in memory before that.
    EXPECT_EQ(args_of(commands[0], 7, 14), (Bytes{0x01, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00}));
    int erases = 0, pages = 0;
    for (const auto& command : commands) {
        if (command.cdb[10] == 0xD8) {
            ++erases;
            EXPECT_EQ(args_of(command, 11, 14), (Bytes{0x01, 0x00, 0x00}));
        }
        // Adds 1 for each page program. A sector of 65536 bytes in pages of 4096 needs 16.
        pages += command.cdb[10] == 0x02;
    }
    EXPECT_EQ(erases, 1);
    EXPECT_EQ(pages, 16);
    std::vector<std::uint8_t> expected = before;
    // The offset within the sector is 0x12345 less 0x10000, which is 0x2345.
    expected[0x2345] = 0xCA;
    expected[0x2346] = 0xFE;
    EXPECT_EQ(std::vector<std::uint8_t>(frame.flash.begin() + 0x10000, frame.flash.begin() + 0x20000), expected);
}

TEST_F(CommandTest, FlashPatchFailingLoadLeavesTheFlashAlone) {
    test::TempDir dir;
    // The bytes 02, CA and FE sum to 0x1CA, so the right checksum is 36 and 37 must fail.
    test::write_file(dir.file("bad.ihx"), ":02000000CAFE37\n");
    CaptureStdout();
    CaptureStderr();
    int result = flash_patch_ihx(device.get(), 0, 0x12345, dir.file("bad.ihx").c_str());
    std::string err = GetCapturedStderr();
    GetCapturedStdout();
    EXPECT_EQ(result, DPF_ERR_CHECKSUM);
    EXPECT_NE(err.find("Failed to load HEX file\n"), std::string::npos);
    // The file is loaded after the sector read but before the erase, so a bad file ends the patch
    // while the flash is still whole.
    ASSERT_EQ(frame.commands().size(), 1u);  // the read only
}

TEST_F(CommandTest, FlashPatchRefusesRecordsPastThePatchBuffer) {
    test::TempDir dir;
    // The sector offset is 0xFFFF; a record at 0xFFF0 of 32 bytes ends 15 bytes past 128 KB.
    std::string line = ":20FFF000";
    // The checksum covers the length, both address bytes and the type as well as the data.
    unsigned sum = 0x20 + 0xFF + 0xF0 + 0x00;
    // The comma joins both steps into one loop body, so the text and the sum grow together.
    for (int i = 0; i < 32; ++i) line += "AB", sum += 0xAB;
    char checksum[4];
    // The checksum brings the low byte of the sum to zero: the sum is 0x176F, so it is 0x91. The
    // outer mask matters when that low byte is already 0, where 0x100 would otherwise print as
    // three digits.
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    test::write_file(dir.file("far.ihx"), line + checksum + "\n:00000001FF\n");
    CaptureStdout();
    CaptureStderr();
    int result = flash_patch_ihx(device.get(), 0, 0x1FFFF, dir.file("far.ihx").c_str());
    std::string err = GetCapturedStderr();
    GetCapturedStdout();
    // With a valid checksum, the load can get as far as the length check.
    EXPECT_EQ(result, DPF_ERR_HEX_FILE);
    EXPECT_NE(err.find("Buffer length exceeded. IHX file too big.\n"), std::string::npos) << err;
    // As with a bad checksum, only the sector read has gone out, so nothing was erased.
    EXPECT_EQ(frame.commands().size(), 1u);
}
