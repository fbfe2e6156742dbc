// ppp, statfs and uname ask the kernel directly; they are tested against this machine.
#include <sys/utsname.h>
#include <sys/vfs.h>

#include "plugins/plugins.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

// Registers all three plugins for each test and uses no prepared files. Expected values come from
// the same system calls, made by the test itself.
class SystemCalls : public ::testing::Test {
protected:
    void SetUp() override {
        foreground_mode = 1;
        plugin_init_ppp();
        plugin_init_statfs();
        plugin_init_uname();
    }
    void TearDown() override {
        plugin_exit_ppp();
        plugin_exit_statfs();
        plugin_exit_uname();
        expr_free_functions();
    }
};

TEST_F(SystemCalls, PppReadsZeroWithoutALink) {
    // A nonzero counter means that ppp0 exists and carries traffic, so the zeros expected below
    // would not hold.
    if (number("ppp", {"Rx:0", 0.0}) != 0) GTEST_SKIP() << "this machine has a ppp0 link";
    EXPECT_DOUBLE_EQ(number("ppp", {"Rx:0", 1000.0}), 0);
    EXPECT_DOUBLE_EQ(number("ppp", {"Tx:7", 0.0}), 0);
    EXPECT_DOUBLE_EQ(number("ppp", {"Rx:8", 0.0}), 0) << "only units 0 to 7";
}

TEST_F(SystemCalls, StatfsFields) {
    // The struct keyword is required because the function statfs() hides the type of the same
    // name.
    struct statfs expected;
    ASSERT_EQ(statfs("/", &expected), 0);
    EXPECT_DOUBLE_EQ(number("statfs", {"/", "bsize"}), static_cast<double>(expected.f_bsize));
    EXPECT_DOUBLE_EQ(number("statfs", {"/", "BLOCKS"}), static_cast<double>(expected.f_blocks));
    EXPECT_DOUBLE_EQ(number("statfs", {"/", "namelen"}), static_cast<double>(expected.f_namelen));
    EXPECT_DOUBLE_EQ(number("statfs", {"/", "type"}), static_cast<double>(expected.f_type));
    EXPECT_DOUBLE_EQ(number("statfs", {"/", "files"}), static_cast<double>(expected.f_files));
    // Free space can change between two calls, so these fields are compared with bounds, not exact
    // values. bavail leaves out blocks reserved for the superuser and so does not exceed bfree.
    EXPECT_GT(number("statfs", {"/", "bavail"}) * number("statfs", {"/", "bsize"}), 0);
    EXPECT_GE(number("statfs", {"/", "bfree"}), number("statfs", {"/", "bavail"}));
    EXPECT_GE(number("statfs", {"/", "ffree"}), 0);
}

TEST_F(SystemCalls, StatfsFailures) {
    {
        // The inner block ends this capture before the next one starts.
        CapturedErrors errors;
        Result r = call("statfs", {"/nonexistent", "blocks"});
        EXPECT_EQ(r.kind, EXPR_STRING);
        EXPECT_EQ(r.text, "");
        EXPECT_NE(errors.take().find("statfs(/nonexistent) failed: No such file or directory"), std::string::npos);
    }
    CapturedErrors errors;
    // A wrong field name gives the number -1, while a failed system call gives an empty string.
    EXPECT_DOUBLE_EQ(number("statfs", {"/", "size"}), -1);
    EXPECT_NE(errors.take().find("statfs: unknown field 'size'"), std::string::npos);
}

TEST_F(SystemCalls, UnameFields) {
    utsname expected;
    ASSERT_EQ(uname(&expected), 0);
    EXPECT_EQ(text("uname", {"sysname"}), expected.sysname);
    EXPECT_EQ(text("uname", {"nodename"}), expected.nodename);
    EXPECT_EQ(text("uname", {"release"}), expected.release);
    EXPECT_EQ(text("uname", {"version"}), expected.version);
    // Field names ignore case: MACHINE and machine give the same text.
    EXPECT_EQ(text("uname", {"MACHINE"}), expected.machine);
    EXPECT_EQ(text("uname", {"machine"}), expected.machine);
    // domainname is a GNU extension, which glibc exposes under this name only with _GNU_SOURCE;
    // g++ defines that by default on Linux.
    EXPECT_EQ(text("uname", {"domainname"}), expected.domainname);
    CapturedErrors errors;
    // Unlike statfs, uname answers an unknown field with an empty string, as its results are text.
    EXPECT_EQ(text("uname", {"kernel"}), "");
    EXPECT_NE(errors.take().find("uname: unknown field 'kernel'"), std::string::npos);
}

}  // namespace
