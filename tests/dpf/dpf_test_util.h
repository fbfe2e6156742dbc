// Fixture of the frame library's tests: a fake frame on a USB bus, installed behind the seam.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "dpf/dpf.h"
#include "fakes/fake_frame.h"

namespace dpf_test {

struct DeviceCloser {
    void operator()(DpfDevice* device) const { dpf_close_device(device); }
};
using DeviceHandle = std::unique_ptr<DpfDevice, DeviceCloser>;

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        system.add_bus();
        system.add_usb_device(0, 0x1908, 0x0102, &frame);
    }
    void TearDown() override { EXPECT_TRUE(frame.faults().empty()) << frame.faults_text(); }

    // Opens over USB and forgets the commands of the open.
    DeviceHandle open_usb() {
        DpfDevice* device = nullptr;
        ::testing::internal::CaptureStdout();  // "Found AX206 DPF"
        int result = dpf_open_device(nullptr, &device);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(frame.faults().empty()) << frame.faults_text();
        frame.clear_log();
        system.calls.clear();
        return DeviceHandle(device);
    }

    fake::FakeSystem system;
    fake::FakeFrame frame;
};

}  // namespace dpf_test
