// Raw serial ports: the attributes set for each kind of line, the step that fails and the
// descriptor closed after it, and bounded, non-blocking writes on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/serial_port.h"

namespace {

// A port behind the system-call table: fails at one step, remembers what it was given.
struct FakePort {
    SerialStep fail_at = SerialStep::none;
    termios set{};
    int status_flags = -1;
    std::vector<int> closed;
};
FakePort* fake = nullptr;

int fail_if(SerialStep step) {
    if (fake->fail_at != step) return 0;
    errno = EIO;
    return -1;
}

const SerialSystem FAKE = {
    [](const char*, int) { return fail_if(SerialStep::open) < 0 ? -1 : 7; },
    [](int fd) {
        fake->closed.push_back(fd);
        return 0;
    },
    [](int, int flags) {
        fake->status_flags = flags;
        return fail_if(SerialStep::status_flags);
    },
    [](int, termios* options) {
        *options = termios{};
        options->c_cflag = PARENB | CSTOPB | CRTSCTS;
        options->c_lflag = ICANON | ECHO;
        options->c_iflag = ICRNL | IXON;
        options->c_oflag = OPOST;
        return fail_if(SerialStep::get_attributes);
    },
    [](int, const termios* options) {
        fake->set = *options;
        return fail_if(SerialStep::set_attributes);
    },
    [](int) { return fail_if(SerialStep::flush); },
    nullptr,
    nullptr,
    nullptr,
};

class SerialPortFake : public testing::Test {
protected:
    void SetUp() override {
        fake = &port_;
        serial_set_system(&FAKE);
    }
    void TearDown() override {
        serial_set_system(nullptr);
        fake = nullptr;
    }
    FakePort port_;
};

}  // namespace

TEST_F(SerialPortFake, LinesAreSetRawWithTheirFramingAndFlowControl) {
    struct Case {
        bool set_8n1, rts_cts, blocking;
        tcflag_t framing;  // PARENB | CSTOPB | CRTSCTS as they end up
        int status_flags;  // -1: left non-blocking
    } cases[] = {
        {true, true, false, CRTSCTS, -1},
        {true, false, false, 0, -1},
        {false, false, true, PARENB | CSTOPB | CRTSCTS, 0},  // framing as the port has it
    };
    for (const auto& c : cases) {
        port_ = FakePort{};
        SerialLine line;
        line.set_8n1 = c.set_8n1;
        line.rts_cts = c.rts_cts;
        line.blocking = c.blocking;
        line.read_tenths = 3;
        SerialFailure failed{SerialStep::open, 0};
        EXPECT_EQ(serial_open("/dev/ttyX", line, &failed), 7);
        EXPECT_EQ(failed.step, SerialStep::none);
        EXPECT_EQ(port_.status_flags, c.status_flags);
        EXPECT_EQ(port_.set.c_cflag & (PARENB | CSTOPB | CRTSCTS), c.framing) << c.set_8n1 << c.rts_cts;
        EXPECT_EQ(port_.set.c_cflag & (CSIZE | CREAD | CLOCAL), CS8 | CREAD | CLOCAL);
        EXPECT_EQ(port_.set.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(port_.set.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(port_.set.c_oflag, 0u);
        EXPECT_EQ(port_.set.c_cc[VMIN], 0);
        EXPECT_EQ(port_.set.c_cc[VTIME], 3);
        EXPECT_EQ(cfgetospeed(&port_.set), B115200);
        EXPECT_TRUE(port_.closed.empty());
    }
}

TEST_F(SerialPortFake, AFailedStepIsNamedAndClosesTheDescriptor) {
    for (SerialStep step : {SerialStep::open, SerialStep::status_flags, SerialStep::get_attributes,
                            SerialStep::set_attributes, SerialStep::flush}) {
        port_ = FakePort{};
        port_.fail_at = step;
        SerialLine line;
        line.blocking = true;
        SerialFailure failed;
        EXPECT_EQ(serial_open("/dev/ttyX", line, &failed), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(failed.step, step);
        if (step == SerialStep::open) {
            EXPECT_TRUE(port_.closed.empty());
            EXPECT_EQ(failed.fd, -1);
        } else {
            EXPECT_EQ(port_.closed, std::vector<int>{7});
            EXPECT_EQ(failed.fd, 7);
        }
    }
}

TEST(SerialPortPty, NonBlockingWritesStopWhenThePortIsFullAndWaitsEnd) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    SerialFailure failed;
    const int fd = serial_open(ptsname(master), SerialLine{}, &failed);
    ASSERT_GE(fd, 0) << static_cast<int>(failed.step);

    // Nobody reads the other end: the port fills up, and a write then takes nothing.
    const std::vector<char> block(4096, 'x');
    ssize_t written = 0;
    int writes = 0;
    while ((written = serial_write(fd, block.data(), block.size())) > 0 && ++writes < 10000) {
    }
    EXPECT_EQ(written, -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(serial_wait(fd, POLLIN, 10), 0);  // nothing to read: the wait ends by itself

    // Bytes from the screen's side come in without waiting.
    ASSERT_EQ(write(master, "ok", 2), 2);
    EXPECT_TRUE(serial_wait(fd, POLLIN, 1000) & POLLIN);
    char answer[2] = {};
    EXPECT_EQ(serial_read(fd, answer, 2), 2);
    EXPECT_EQ(answer[0], 'o');
    EXPECT_EQ(serial_close(fd), 0);
    close(master);
}
