// The Intel HEX loader into a caller's buffer: records, checksums, limits and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dpf/dpf_maint.h"
#include "support/test_support.h"

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Gathers what one call of load_ihx leaves behind, so a test can check the result, the byte count,
// both output streams and the buffer together.
struct Load {
    int result;
    int size;
    std::string out;
    std::string err;
    std::vector<unsigned char> target;
};

Load load(const std::string& text, int budget = 1024, int base = 0, int target_size = 16) {
    test::TempDir dir;
    test::write_file(dir.file("f.ihx"), text);
    Load r;
    // The 0xEE fill makes untouched bytes recognisable. The loader is told target_size without the
    // guard, so a write past the end lands in this vector and can be seen.
    r.target.assign(static_cast<std::size_t>(target_size) + 4, 0xEE);  // 4 guard bytes
    // The size goes in as the budget and comes out as the byte count, so it must be set before the
    // call.
    r.size = budget;
    CaptureStdout();
    CaptureStderr();
    r.result = load_ihx(dir.file("f.ihx").c_str(), r.target.data(), target_size, &r.size, base);
    r.err = GetCapturedStderr();
    r.out = GetCapturedStdout();
    return r;
}

}  // namespace

// The last byte of a record brings its sum to zero modulo 256: 03+00+00+00+02+08+00 is 0D, so F3
// is right and F4 fails. A record is added to the size before its data and checksum are checked,
// which is why failing cases still report 3. Over the budget, 1+3 gives 4 against a limit of 3.
TEST(LoadIhx, RecordsAndMessages) {
    struct Case {
        const char* name;
        std::string text;
        int budget;
        int base;
        int result;
        int size;
        const char* err;
    } cases[] = {
        {"data and end", ":03000000020800F3\n:00000001FF\n", 1024, 0, 1, 3, ""},
        {"wrong checksum", ":03000000020800F4\n:00000001FF\n", 1024, 0, -13, 3,
         "ihx: checksum failure! is: f4 should be:f3\n"},
        {"unknown type skipped", ":020000040000FA\n:0100000011EE\n:00000001FF\n", 1024, 0, 1, 1,
         "ihx: unknown type 4\n"},
        {"no colon", "03000000020800F3\n", 1024, 0, -14, 0, "invalid line in ihx\n"},
        {"too short", ":000000\n", 1024, 0, -14, 0, "invalid line in ihx\n"},
        {"bad count field", ":0G000000020800F3\n", 1024, 0, -14, 0, ""},
        {"bad type field", ":030000X0020800F3\n", 1024, 0, -14, 0, ""},
        {"bad data byte", ":0300000002Z800F3\n", 1024, 0, -14, 3, "hex file: could not parse data!\n"},
        {"data shorter than count", ":03000000020\n", 1024, 0, -14, 3, "hex file: could not parse data!\n"},
        {"no checksum", ":03000000020800\n", 1024, 0, -14, 3, ""},
        {"over the budget", ":0100000011EE\n:03000100020800F2\n", 3, 0, -14, 4,
         "Buffer length exceeded. IHX file too big.\n"},
        {"below the base", ":0107FF0011E8\n:00000001FF\n", 1024, 0x800, -14, 1, "Bad relocation value\n"},
        {"at the base", ":0108000011E6\n:00000001FF\n", 1024, 0x800, 1, 1, ""},
        {"end of file without end record", ":0100000011EE\n", 1024, 0, 1, 1, ""},
        {"last line without line end", ":0100000011EE\n:0100010022DC", 1024, 0, 1, 1, ""},
        {"empty file", "", 1024, 0, -14, 0, ""},
        {"CRLF line ends", ":0100000011EE\r\n:00000001FF\r\n", 1024, 0, 1, 1, ""},
    };
    // The case name goes into each message, since the line number is the same for the whole table.
    for (const auto& c : cases) {
        Load r = load(c.text, c.budget, c.base);
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.size, c.size) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(LoadIhx, DataLandsAtAddressLessBase) {
    Load r = load(":03000000020800F3\n:02000800AA55F7\n:00000001FF\n");
    ASSERT_EQ(r.result, 1) << r.err;
    EXPECT_EQ(r.out, "Patching at offset 00000000, chunk size 3\nPatching at offset 00000008, chunk size 2\n");
    // Bytes 3 to 7 lie between the two records and must keep their fill.
    EXPECT_EQ(std::vector<unsigned char>(r.target.begin(), r.target.begin() + 10),
              (std::vector<unsigned char>{0x02, 0x08, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xAA, 0x55}));

    // Address 0x0800 less base 0x800 is 0, so the byte lands at the start of the buffer.
    Load based = load(":0108000011E6\n", 1024, 0x800);
    EXPECT_EQ(based.target[0], 0x11);
    // Lines after the end record are not read.
    Load stop = load(":00000001FF\n:0100000011EE\n");
    EXPECT_EQ(stop.result, 1);
    // The record after the end record would have put 0x11 here.
    EXPECT_EQ(stop.target[0], 0xEE);
}

TEST(LoadIhx, RecordReachingPastTheBufferIsRefused) {
    // Within the budget, but the last byte would land one past the 16-byte buffer.
    Load r = load(":03000E00020800E5\n:00000001FF\n", 1024, 0, 16);
    EXPECT_EQ(r.result, DPF_ERR_HEX_FILE);
    EXPECT_EQ(r.err, "Buffer length exceeded. IHX file too big.\n");
    EXPECT_EQ(r.size, 3);
    // The record is refused as a whole: even the two bytes that would fit at 14 and 15 are not
    // stored.
    for (std::size_t i = 0; i < r.target.size(); ++i) EXPECT_EQ(r.target[i], 0xEE) << i;

    // Address 0x0D plus 3 bytes is 16, so the last byte takes index 15 and index 16 is the first
    // guard byte.
    Load fits = load(":03000D00020800E6\n:00000001FF\n", 1024, 0, 16);  // ends exactly at the end
    EXPECT_EQ(fits.result, 1) << fits.err;
    EXPECT_EQ(fits.target[15], 0x00);
    EXPECT_EQ(fits.target[16], 0xEE);
}

TEST(LoadIhx, MissingFileLeavesSizeAlone) {
    // Any value but 0 works here, as it shows that a failed open does not reset the size.
    int size = 77;
    unsigned char target[4];
    CaptureStderr();
    EXPECT_EQ(load_ihx("/nonexistent/f.ihx", target, 4, &size, 0), DPF_ERR_FILE_OPEN);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(size, 77);
}
