// Opening, closing and the two transports of the frame library against the fake frame.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dpf/dpf_maint.h"
#include "dpf/dpf_sys.h"
#include "dpf_test_util.h"

using dpf_test::DeviceHandle;
using dpf_test::FrameTest;
using fake::FakeFrame;
using fake::FakeSystem;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Counts matches from every position, overlapping ones included: "aa" is found twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Tells whether a USB call was logged, going by the "usb_" prefix of the names the fake records.
// The rfind from position 0 can match only at the start of the name.
bool touched_usb(const FakeSystem& system) {
    for (const auto& call : system.calls)
        if (call.rfind("usb_", 0) == 0) return true;
    return false;
}

// The resolution query as the frame must receive it, byte for byte. Both transports are compared
// with this one block, since only the way of carrying it differs.
const std::vector<std::uint8_t> query_res_block = {0xCD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00,
                                                    0x00, 0x40, 0x03, 0x00, 0x00, 0x23, 0x00, 0x00};

}  // namespace

// Only -12 to -16 have a text of their own; the codes just outside that range, zero and -1 all
// fall back to the same words.
TEST(DpfErrorText, CodesAndUnknown) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {-16, "File I/O error"}, {-15, "File open error"}, {-14, "Hex file error"}, {-13, "Checksum error"},
        {-12, "Common I/O error"}, {-11, "Unknown error"}, {-10, "Unknown error"}, {-17, "Unknown error"},
        {-1, "Unknown error"},    {0, "Unknown error"},
    };
    for (const auto& c : cases) EXPECT_STREQ(dpf_error_text(c.code), c.text) << c.code;
}

// --- Opening over USB --------------------------------------------------------------------

TEST_F(FrameTest, UsbOpenScansQueriesResolutionAndReturnsZero) {
    DpfDevice* raw = nullptr;
    // Each capture must be ended by its matching Get call before another one of the same stream
    // starts, which is why the output is fetched even where it is not compared.
    CaptureStdout();
    int result = dpf_open_device(nullptr, &raw);
    EXPECT_EQ(GetCapturedStdout(), "Found AX206 DPF\n");
    // Ownership is taken before the first ASSERT, which returns from the test on failure; the
    // device is then still closed.
    DeviceHandle device(raw);
    ASSERT_EQ(result, 0);  // 0, not the 13 of the USB command
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->transport, DPF_TRANSPORT_USB);
    EXPECT_EQ(device->width, 320);
    EXPECT_EQ(device->height, 240);
    EXPECT_EQ(device->bytes_per_pixel, 2);

    // Needs at least five logged calls. Only these are compared, because the transfers of the
    // resolution query come after them.
    std::vector<std::string> scan(system.calls.begin(), system.calls.begin() + 5);
    EXPECT_EQ(scan, (std::vector<std::string>{"usb_init", "usb_find_busses", "usb_find_devices", "usb_get_busses",
                                              "usb_open"}));
    // Opening sends one command and no more: the query that fills in width and height.
    ASSERT_EQ(frame.commands().size(), 1u);
    const auto& query = frame.commands()[0];
    EXPECT_EQ(query.cdb, query_res_block);
    EXPECT_EQ(query.data_length, 64u);
    EXPECT_EQ(frame.faults_text(), "");
}

// Width and height are two 16-bit numbers, low byte first: 0x40 0x01 is 0x0140, or 320, and 0x80
// 0x00 is 128.
TEST_F(FrameTest, ResolutionComesFromTheAnswerBytes) {
    // 0x40 0x01 0xF0 0x00 is 320 x 240; any other size is read the same way.
    frame.flash[FakeFrame::FLASH_RESOLUTION] = 0x80;
    frame.flash[FakeFrame::FLASH_RESOLUTION + 1] = 0x00;
    frame.flash[FakeFrame::FLASH_RESOLUTION + 2] = 0x80;
    frame.flash[FakeFrame::FLASH_RESOLUTION + 3] = 0x00;
    // The flash bytes have to be changed before this call, as the size is asked for during the
    // open.
    DeviceHandle device = open_usb();
    EXPECT_EQ(device->width, 128);
    EXPECT_EQ(device->height, 128);
}

// The bus order decides first, then the order on the bus. The two frames differ in size, so the
// width also tells which one answered.
TEST(DpfUsbOpen, FirstKnownDeviceInBusThenDeviceOrder) {
    FakeSystem system;
    FakeFrame first(320, 240), second(128, 128), other;
    system.add_bus();
    system.add_bus();
    system.add_usb_device(0, 0x1234, 0x5678, &other);  // not a frame
    system.add_usb_device(1, 0x1908, 0x0102, &first);
    system.add_usb_device(1, 0x1908, 0x0102, &second);
    DpfDevice* raw = nullptr;
    CaptureStdout();
    int result = dpf_open_device(nullptr, &raw);
    EXPECT_EQ(GetCapturedStdout(), "Found AX206 DPF\n");
    // Declared after the fakes and so destroyed before them: the close still finds the system it
    // was opened on.
    DeviceHandle device(raw);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(system.last_opened, &first);
    EXPECT_EQ(device->width, 320);
    // Devices passed over are not even queried.
    EXPECT_TRUE(second.commands().empty());
    EXPECT_TRUE(other.commands().empty());
}

// Every way of ending up without a usable USB handle gives the same result code; only the text on
// stderr tells them apart. The permission hint belongs to EACCES, while another errno is printed
// with its system text.
TEST(DpfUsbOpen, NoFrameOrFailedOpenGivesFileOpenError) {
    struct Case {
        const char* name;
        bool attach;
        // Fails the open without an errno of its own, unlike open_errno below, which supplies one.
        bool fail_open;
        int open_errno;
        const char* message;
    } cases[] = {
        {"no device", false, false, 0, "Error: No matching USB device found!\n"},
        // errno is left as the test set it before the call: a stale value must not be reported.
        {"open fails", true, true, 0, "Error: Failed to open usb device!\n"},
        {"no permission", true, false, EACCES,
         "Error: Failed to open usb device!\n"
         "Error: the frame (USB 1908:0102, bus 001 device 002) is present, but this user may not open it "
         "(Permission denied): install the udev rule packaging/udev/60-tablotron-dpf.rules as the README "
         "describes, or run as root\n"},
        {"other error", true, false, EBUSY,
         "Error: Failed to open usb device!\n"
         "Error: the frame (USB 1908:0102, bus 001 device 002) could not be opened: Device or resource busy\n"},
    };
    for (const auto& c : cases) {
        FakeSystem system;
        FakeFrame frame;
        system.add_bus();
        // Shares the vendor id with a real frame, so a match on the vendor alone would be caught.
        // It also takes the first place on the bus, which makes the real frame device 002 in the
        // messages.
        system.add_usb_device(0, 0x1908, 0x0103, nullptr);  // wrong product id
        if (c.attach) system.add_usb_device(0, 0x1908, 0x0102, &frame);
        system.fail_usb_open = c.fail_open;
        system.usb_open_errno = c.open_errno;
        DpfDevice* device = nullptr;
        // Stdout is captured only to keep the test log quiet; its text is dropped below.
        CaptureStdout();
        CaptureStderr();
        errno = EACCES;
        int result = dpf_open_device(nullptr, &device);
        std::string err = GetCapturedStderr();
        GetCapturedStdout();
        EXPECT_EQ(result, DPF_ERR_FILE_OPEN) << c.name;
        // No handle is given out when the open itself fails, so the caller has nothing to close.
        EXPECT_EQ(device, nullptr) << c.name;
        EXPECT_EQ(err, c.message) << c.name;
        EXPECT_EQ(system.open_handles(), 0) << c.name;
    }
}

// A negative result does not mean there is no device. When the open worked and only the query
// failed, the pointer is set and the caller must close it, or the USB handle leaks.
TEST_F(FrameTest, FailedQueryStillHandsOverTheOpenHandle) {
    // As many failures as the library makes attempts, so the query runs out of them.
    frame.fail_status_reads = 5;
    DpfDevice* raw = nullptr;
    CaptureStdout();
    CaptureStderr();
    int result = dpf_open_device(nullptr, &raw);
    GetCapturedStderr();
    GetCapturedStdout();
    EXPECT_EQ(result, DPF_ERR_ACK);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(system.open_handles(), 1);
    dpf_close_device(raw);
    EXPECT_EQ(system.open_handles(), 0);
}

// A node that this user may read but not write: usb_open succeeds on a read-only descriptor,
// and the kernel refuses the first transfer. That is the same missing permission.
TEST_F(FrameTest, ReadOnlyDeviceNodeIsReportedAsMissingPermission) {
    // The refusal comes with the first transfer and not with the open, so the result is the
    // transfer's -EPERM instead of the file open code.
    system.read_only_node = true;
    DpfDevice* raw = nullptr;
    CaptureStdout();
    CaptureStderr();
    int result = dpf_open_device(nullptr, &raw);
    const std::string err = GetCapturedStderr();
    GetCapturedStdout();
    // The query failed after a successful open, so there is a handle to release here as well.
    DeviceHandle device(raw);
    EXPECT_EQ(result, -EPERM);
    EXPECT_EQ(err,
              "Error: the frame (USB 1908:0102, bus 001 device 001) is present, but this user may not open it "
              "(Operation not permitted): install the udev rule packaging/udev/60-tablotron-dpf.rules as the README "
              "describes, or run as root\n");
    // The wrapper was refused before it reached the frame, so no command was recorded.
    EXPECT_TRUE(frame.commands().empty());

    // Any other failure of the query says nothing of permissions.
    system.read_only_node = false;
    // Makes the same first transfer fail, but with an I/O error, to show that the hint depends on
    // the kind of error and not on the step.
    frame.fail_wrapper_write = 1;
    CaptureStdout();
    CaptureStderr();
    // Reusing raw is fine: the device of the first open belongs to the handle above, and this
    // second one is closed by hand below.
    EXPECT_EQ(dpf_open_device(nullptr, &raw), -EIO);
    EXPECT_EQ(GetCapturedStderr(), "");
    GetCapturedStdout();
    dpf_close_device(raw);
}

// The helper has emptied both logs after opening, so whatever is found here comes from the close
// alone.
TEST_F(FrameTest, CloseSendsNothing) {
    DeviceHandle device = open_usb();
    device.reset();
    EXPECT_TRUE(frame.commands().empty());
    EXPECT_EQ(system.calls, std::vector<std::string>{"usb_close"});
    EXPECT_EQ(system.open_handles(), 0);
}

// --- The bulk-only exchange ----------------------------------------------------------------

TEST_F(FrameTest, WrapperLayoutAndNoDataCommand) {
    DeviceHandle device = open_usb();
    // Over USB a successful command gives 13; over the SCSI node it gives 0. Callers that handle
    // both must test for negative values, not for zero.
    EXPECT_EQ(exec_applet(device.get(), 0x1234), 13);  // prints "Executing applet.." (not captured)
    ASSERT_EQ(frame.commands().size(), 1u);
    const auto& wrapper = frame.commands()[0].wrapper;
    // The head is 15 bytes long and the command block follows it. Its last byte is the length of
    // that block, 16, and the data length starting at byte 8 is zero because this command carries
    // no data.
    std::vector<std::uint8_t> head(wrapper.begin(), wrapper.begin() + 15);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0x55, 0x53, 0x42, 0x43, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 16}));
    // Wrapper, then straight to the status: nothing else is transferred.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"usb_bulk_write", "usb_bulk_read"}));
}

// Two commands of different length and direction go through one handle, so anything left over from
// the first would show in the second wrapper.
TEST_F(FrameTest, DataLengthAndBlockAreRewrittenForEveryCommand) {
    DeviceHandle device = open_usb();
    unsigned char pixels[4 * 3 * 2] = {};
    // Right and bottom lie just outside the area: 1 to 5 by 2 to 5 is 4 x 3 pixels, 24 bytes at
    // two bytes each.
    DpfRect rect{1, 2, 5, 5};
    EXPECT_EQ(dpf_blit_rect(device.get(), pixels, &rect), 13);
    unsigned char id[3];
    EXPECT_EQ(flash_probe(device.get(), id), 13);
    ASSERT_EQ(frame.commands().size(), 2u);
    const auto& blit = frame.commands()[0].wrapper;
    const auto& probe = frame.commands()[1].wrapper;
    EXPECT_EQ(blit[8], 24);
    // The transfer is 64 bytes although the caller's buffer takes only three, so the data cannot
    // be read straight into that buffer.
    EXPECT_EQ(probe[8], 64);
    EXPECT_EQ(probe[12], 0x00);  // data from the frame, still no direction bit
    EXPECT_EQ(std::vector<std::uint8_t>(probe.begin() + 15, probe.end()), frame.commands()[1].cdb);
}

// Only the status read is repeated. The wrapper goes out once, so a late status does not make the
// frame run the command again.
TEST_F(FrameTest, StatusReadRetriedUntilItSucceeds) {
    DeviceHandle device = open_usb();
    frame.fail_status_reads = 2;
    CaptureStderr();
    int result = exec_applet(device.get(), 0);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, 13);
    EXPECT_EQ(count_of(err, "bulk ACK read: Connection timed out\n"), 2);  // one line per failed attempt
    EXPECT_EQ(system.calls, (std::vector<std::string>{"usb_bulk_write", "usb_bulk_read", "usb_bulk_read",
                                                      "usb_bulk_read"}));
}

// After five attempts the command is given up, but the handle is not closed or marked bad.
TEST_F(FrameTest, FiveFailedStatusReadsGiveAckErrorAndTheHandleStaysUsable) {
    DeviceHandle device = open_usb();
    frame.fail_status_reads = 6;  // one more than the library tries
    CaptureStderr();
    int result = exec_applet(device.get(), 0);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, DPF_ERR_ACK);
    EXPECT_EQ(count_of(err, "bulk ACK read: "), 5);
    int reads = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& call : system.calls) reads += call == "usb_bulk_read";
    EXPECT_EQ(reads, 5);

    // One of the six failures is still pending; without this the next command would meet it and
    // log another retry.
    frame.fail_status_reads = 0;
    EXPECT_EQ(exec_applet(device.get(), 0), 13);  // the next command starts a fresh wrapper
}

namespace {

// Plain globals, because the library takes a bare function pointer that cannot carry any state.
int hook_answer = 0;
int hook_asked = 0;
int hook() {
    ++hook_asked;
    return hook_answer;
}

}  // namespace

// Without a hook each of the five attempts waits 10 s in one read. With a hook an attempt is split
// into ten reads of 1 s, so the limit stays at 50 s while a stop takes effect within one step. The
// hook is asked between steps, nine times per attempt, which makes 45 over five attempts. The
// error line is written once per attempt, not per step.
TEST_F(FrameTest, InterruptHookCutsTheStatusWaitOfAHangingFrame) {
    DeviceHandle device = open_usb();
    struct Case {
        const char* name;
        bool install;
        int answer;
        int reads;
        long waited_ms;
        int asked;
        int lines;
    } cases[] = {
        {"no hook: five waits of ten seconds", false, 0, 5, 50000, 0, 5},
        {"hook that never stops: the same time in steps", true, 0, 50, 50000, 45, 5},
        {"hook that stops at once", true, 1, 1, 1000, 1, 1},
    };
    for (const auto& c : cases) {
        frame.hang_status = true;
        // The fake adds up the waiting time and the hook its calls, so both start from zero for
        // each row.
        frame.waited_ms = 0;
        hook_answer = c.answer;
        hook_asked = 0;
        dpf_set_interrupt(c.install ? hook : nullptr);
        system.calls.clear();
        CaptureStderr();
        const int result = exec_applet(device.get(), 0);
        const std::string err = GetCapturedStderr();
        // The hook is set for the whole library and not for one device; left in place it would
        // change the timing of later tests.
        dpf_set_interrupt(nullptr);
        EXPECT_EQ(result, DPF_ERR_ACK) << c.name;
        EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "usb_bulk_read"), c.reads) << c.name;
        EXPECT_EQ(frame.waited_ms, c.waited_ms) << c.name;
        EXPECT_EQ(hook_asked, c.asked) << c.name;
        EXPECT_EQ(count_of(err, "bulk ACK read: Connection timed out\n"), c.lines) << c.name;
    }
    // A frame that answers is never cut short, however eager the hook.
    frame.hang_status = false;
    hook_answer = 1;
    hook_asked = 0;
    dpf_set_interrupt(hook);
    EXPECT_EQ(exec_applet(device.get(), 0), 13);
    dpf_set_interrupt(nullptr);
    // The hook is consulted only after a step has timed out, so a prompt status never gets that
    // far.
    EXPECT_EQ(hook_asked, 0);
}

// Quiet silences the error on stderr as well as the line on stdout, but the result codes stay the
// same, so a caller can poll for a frame.
TEST(DpfQuiet, OpeningSaysNothingWhenQuiet) {
    FakeSystem system;
    system.add_bus();
    DpfDevice* device = nullptr;
    dpf_set_quiet(1);
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(dpf_open_device(nullptr, &device), DPF_ERR_FILE_OPEN);  // no frame yet
    FakeFrame frame;
    // Attached between two opens: the bus is scanned afresh by each open, so the second one finds
    // it.
    system.add_usb_device(0, 0x1908, 0x0102, &frame);
    EXPECT_EQ(dpf_open_device(nullptr, &device), 0);
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    // The setting is global and would otherwise silence messages that other tests compare.
    dpf_set_quiet(0);
    dpf_close_device(device);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "") << "no Found line either";
}

// The status phase decides over a read. Missing bytes are only reported on stderr, so a caller
// that goes by the result alone does not learn that the end of its buffer was not filled.
TEST_F(FrameTest, ShortDataReadStillSucceedsOnGoodStatus) {
    DeviceHandle device = open_usb();
    // The number of bytes held back: 64 - 10 leaves the 54 in the message.
    frame.short_data_read = 10;
    unsigned char buffer[64];
    CaptureStderr();
    int result = read_blk(device.get(), buffer, 0, 64);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, 13);
    EXPECT_EQ(err, "bulk data read: 54 of 64 bytes\n");
}

// Without a wrapper the frame expects neither data nor status, so the single write is the only
// transfer. The transfer's own error comes back unchanged.
TEST_F(FrameTest, FailedWrapperWriteEndsTheCommandAtOnce) {
    DeviceHandle device = open_usb();
    frame.fail_wrapper_write = 1;
    unsigned char pixels[2] = {};
    DpfRect rect{0, 0, 1, 1};
    EXPECT_EQ(dpf_blit_rect(device.get(), pixels, &rect), -EIO);
    EXPECT_EQ(system.calls, std::vector<std::string>{"usb_bulk_write"});
}

// Writing is stricter than reading: if the frame took only part of the data, the command fails and
// its status is not fetched.
TEST_F(FrameTest, ShortDataWriteIsAFailureWithoutStatusPhase) {
    DeviceHandle device = open_usb();
    std::vector<unsigned char> pixels(320 * 2);
    DpfRect rect{0, 0, 320, 1};
    // Here the number is the count accepted, 100 of 320 * 2 = 640, not the count missing as with
    // the short read.
    frame.short_data_write = 100;
    CaptureStderr();
    errno = EACCES;  // stale: a short write sets no error of its own
    int result = dpf_blit_rect(device.get(), pixels.data(), &rect);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(result, DPF_ERR_IO);  // never the positive count of a partial write
    EXPECT_EQ(err, "bulk write: 100 of 640 bytes\n");
    // The first write is the wrapper and the second the data; no read follows.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"usb_bulk_write", "usb_bulk_write"}));
    // The fake shortens one write only, so this shows that the same handle works again after the
    // failure.
    EXPECT_EQ(dpf_blit_rect(device.get(), pixels.data(), &rect), 13);
}

// --- SCSI generic node ---------------------------------------------------------------------

class NodeTest : public ::testing::Test {
protected:
    // No bus is added, so a frame can be reached only through the node.
    void SetUp() override { system.add_node("/dev/sg7", &frame); }
    void TearDown() override { EXPECT_TRUE(frame.faults().empty()) << frame.faults_text(); }
    FakeSystem system;
    FakeFrame frame;
};

// A path as first argument selects the node, where nullptr means a USB scan. The inquiry must come
// first, since it establishes that the node is a frame before any frame command is sent to it.
TEST_F(NodeTest, OpensWithoutTouchingUsb) {
    DpfDevice* raw = nullptr;
    int result = dpf_open_device("/dev/sg7", &raw);
    DeviceHandle device(raw);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(device->transport, DPF_TRANSPORT_SG);
    EXPECT_EQ(device->width, 320);
    EXPECT_EQ(device->height, 240);
    EXPECT_FALSE(touched_usb(system));
    ASSERT_EQ(frame.commands().size(), 2u);
    // The fifth byte, 0x60, asks for the same 96 bytes that the transfer provides for.
    EXPECT_EQ(frame.commands()[0].cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0x60, 0}));
    EXPECT_EQ(frame.commands()[0].data_length, 96u);
    EXPECT_EQ(frame.commands()[1].cdb, query_res_block);
    EXPECT_EQ(frame.commands()[1].transport, 'S');
    // Closed early, while the fixture still exists, so that the number of open nodes can be
    // checked.
    device.reset();
    EXPECT_EQ(system.open_nodes(), 0);
}

TEST_F(NodeTest, CommandsReturnZeroOverTheNode) {
    DpfDevice* raw = nullptr;
    ASSERT_EQ(dpf_open_device("/dev/sg7", &raw), 0);
    DeviceHandle device(raw);
    // Four pixels of two bytes, high byte first: F8 00 becomes 0xF800.
    unsigned char pixels[8] = {0xF8, 0x00, 0x07, 0xE0, 0x00, 0x1F, 0xFF, 0xFF};
    // A square of 2 x 2, right and bottom excluded, so the last pixel of the buffer lands at (11,
    // 21).
    DpfRect rect{10, 20, 12, 22};
    EXPECT_EQ(dpf_blit_rect(device.get(), pixels, &rect), 0);
    EXPECT_EQ(frame.pixel(10, 20), 0xF800);
    EXPECT_EQ(frame.pixel(11, 21), 0xFFFF);
    EXPECT_EQ(exec_applet(device.get(), 5), 0);  // no data: SG_DXFER_NONE
    EXPECT_EQ(frame.executed, std::vector<int>{5});
}

// The comparison is exact, down to the case of a letter and the last digit of the revision, so
// another device behind such a node is not sent frame commands.
TEST_F(NodeTest, IdentityMustMatchInEveryByte) {
    // Vendor, product and revision each changed in one byte.
    const char* identities[] = {"Buildwin Photo Frame    1.01", "buildwin Photo Frame   X1.01",
                                "buildwin Photo Frame    1.02"};
    for (const char* identity : identities) {
        // Must be set before the open, which reads the identity anew each time.
        frame.identity = identity;
        DpfDevice* device = nullptr;
        CaptureStderr();
        int result = dpf_open_device("/dev/sg7", &device);
        EXPECT_EQ(GetCapturedStderr(), "Not a photo frame. Refuse to open device.\n") << identity;
        EXPECT_EQ(result, DPF_ERR_FILE_OPEN) << identity;
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(system.open_nodes(), 0) << identity;  // closed again
    }
    // A refused node does not make the open fall back to a USB scan.
    EXPECT_FALSE(touched_usb(system));
}

TEST_F(NodeTest, MissingNodeOrFailedInquiry) {
    // Starts as a valid descriptor number, so the -1 expected below must have been written by the
    // call.
    int fd = 0;
    CaptureStderr();
    EXPECT_EQ(sgdev_open("/dev/sg-missing", &fd), DPF_ERR_FILE_OPEN);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(fd, -1);
    // The open's own error, and nothing sent through the bad descriptor.
    EXPECT_EQ(err, "/dev/sg-missing: No such file or directory\n");

    // Lets the node open and then fails the inquiry, a path on which the descriptor has to be
    // closed again.
    frame.fail_ioctl = 1;
    CaptureStderr();
    EXPECT_EQ(sgdev_open("/dev/sg7", &fd), DPF_ERR_FILE_OPEN);
    err = GetCapturedStderr();
    EXPECT_NE(err.find("SCSI inquiry failed"), std::string::npos);
    EXPECT_EQ(system.open_nodes(), 0);
}

TEST_F(NodeTest, IoctlHeaderFields) {
    // The fake checks interface id, timeout, sense buffer and direction; look at one read here.
    int fd = -1;
    ASSERT_EQ(sgdev_open("/dev/sg7", &fd), 0);
    unsigned char buffer[64];
    // Bytes 7 and 8 give the address 0x1000 and bytes 9 and 10 the length 64, low byte first. The
    // five bytes not listed are zero, which fills the block to 16.
    const unsigned char cdb[16] = {0xCD, 0, 0, 0, 0, 0x06, 0x04, 0x00, 0x10, 64, 0};
    frame.memory[0x1000] = 0xAB;
    // The 0 selects reading from the frame into the buffer. The length must agree with the one
    // inside the block.
    EXPECT_EQ(do_scsi(fd, cdb, 16, 0, buffer, 64), 0);
    EXPECT_EQ(buffer[0], 0xAB);
    // sgdev_open gives a bare descriptor with no owner, so it is closed by hand through the same
    // system table.
    EXPECT_EQ(dpf_system().close_node(fd), 0);
}
