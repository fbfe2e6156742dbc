#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/cfg.h"
#include "fakes/fake_devices.h"
#include "plugins/plugins.h"
#include "sched/log_capture.h"
#include "stats_fixture.h"

namespace {

using namespace stats_test;

std::string tree(const char* name) { return std::string(TEST_FIXTURES_DIR) + "/sensors/" + name; }

class I2cSensors : public PluginTest {
protected:
    I2cSensors() : PluginTest(plugin_init_i2c_sensors, plugin_exit_i2c_sensors, nullptr) {}
    void TearDown() override {
        PluginTest::TearDown();
        cfg_release();
    }
    // The file system the plugin sees from now on; the plugin starts afresh, so it settles
    // its directory again.
    void use_root(const std::string& root) {
        plugin_exit_i2c_sensors();
        expr_free_functions();
        devices_.reset();
        devices_.emplace(root);
        ASSERT_EQ(plugin_init_i2c_sensors(), 0);
    }
    void configure(const std::string& path) {
        const std::string file = dir_.file("tablotron.conf");
        test::write_file(file, "i2c_sensors-path '" + path + "'\n");
        ASSERT_EQ(cfg_read_file(file.c_str()), 0);
    }
    std::string sensor(const char* name) { return text("i2c_sensors", {name}); }
    // Paths opened through the device seam since the last look.
    std::vector<std::string> opened() {
        std::vector<std::string> paths;
        std::swap(paths, devices_->opened);
        return paths;
    }
    // A writable hwmon tree of one chip under the temporary folder; returns the chip folder.
    std::string writable_chip() {
        std::string chip = dir_.path() + "/root/sys/class/hwmon/hwmon0";
        std::filesystem::create_directories(chip);
        test::write_file(chip + "/temp1_input", "45000\n");
        use_root(dir_.path() + "/root");
        return chip;
    }

    std::optional<fake::FakeDevices> devices_;
};

TEST_F(I2cSensors, AutodetectsTheFirstTreeWithSensors) {
    struct Case {
        const char* tree;
        const char* directory;  // as reported
        const char* name;
        const char* value;
    } cases[] = {
        // hwmon0 is a link to a chip with temperatures; hwmon1 (a power meter) is passed over.
        {"hwmon", "/sys/class/hwmon/hwmon0/", "temp1_input", "45.000000"},
        // Older kernels keep the values in the device folder.
        {"hwmon_device", "/sys/class/hwmon/hwmon0/device/", "temp1_input", "38.000000"},
        // No sensors in the hwmon class: the i2c bus, where the adapter has none either.
        {"i2c", "/sys/bus/i2c/devices/0-0290/", "temp1_input", "41.000000"},
        // Files that are not folders ("chips") are no candidates.
        {"procfs", "/proc/sys/dev/sensors/w83781d-isa-0290/", "temp_input1", "45.5"},
    };
    for (const auto& c : cases) {
        use_root(tree(c.tree));
        test::LogCapture log;
        EXPECT_EQ(sensor(c.name), c.value) << c.tree;
        EXPECT_TRUE(log.has(std::string("plugin_i2c_sensors: using i2c sensors at ") + c.directory + " (autodetected)"))
            << c.tree << ": " << log.text();
    }
}

TEST_F(I2cSensors, NothingToDetectFailsForGood) {
    use_root(dir_.path());
    {
        test::LogCapture log;
        EXPECT_EQ(sensor("temp1_input"), "??");
        EXPECT_TRUE(log.has("i2c_sensors: unable to autodetect i2c sensors!")) << log.text();
    }
    // Sensors that appear later are not looked for again.
    std::filesystem::create_directories(dir_.path() + "/sys/class/hwmon/hwmon0");
    test::write_file(dir_.path() + "/sys/class/hwmon/hwmon0/temp1_input", "45000\n");
    set_time_ms(1000);
    test::LogCapture log;
    EXPECT_EQ(sensor("temp1_input"), "??");
    EXPECT_EQ(log.text(), "");
}

TEST_F(I2cSensors, SysfsValuesInThousandthsAreScaled) {
    use_root(tree("hwmon"));
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"temp1_input", "45.000000"}, {"temp2_input", "-5.500000"}, {"in0_input", "1.234000"},
        {"curr1_input", "0.500000"},
        // Others are the text without its line end: a fan turns in plain revolutions.
        {"fan1_input", "2700"},
        {"name", "coretemp"},
        // A file without a line end keeps its last character.
        {"fan2_input", "1500"},
    };
    for (const auto& c : cases) EXPECT_EQ(sensor(c.name), c.expected) << c.name;
}

TEST_F(I2cSensors, UnreadableValuesAreReportedAndGiveQuestionMarks) {
    struct Case {
        const char* tree;
        const char* name;
        const char* message;
    } cases[] = {
        {"hwmon", "temp9_input",
         "i2c_sensors: fopen(/sys/class/hwmon/hwmon0/temp9_input) failed: No such file or directory"},
        {"hwmon", "temp3_input", "i2c_sensors: /sys/class/hwmon/hwmon0/temp3_input empty ?!"},
        {"procfs", "in_min2", "i2c_sensors: /proc/sys/dev/sensors/w83781d-isa-0290/in2 empty ?!"},
        {"procfs", "temp_input3",
         "i2c_sensors: fopen(/proc/sys/dev/sensors/w83781d-isa-0290/temp3) failed: No such file or directory"},
    };
    for (const auto& c : cases) {
        use_root(tree(c.tree));
        test::LogCapture log;
        EXPECT_EQ(sensor(c.name), "??") << c.name;
        EXPECT_TRUE(log.has(c.message)) << log.text();
    }
}

TEST_F(I2cSensors, ConfiguredPathGetsItsTrailingSlash) {
    configure("/sys/class/hwmon/hwmon0");
    use_root(tree("hwmon"));
    test::LogCapture log;
    EXPECT_EQ(sensor("temp1_input"), "45.000000");
    const std::string conf = cfg_file_path();
    EXPECT_TRUE(log.has("i2c_sensors: please add a trailing slash to /sys/class/hwmon/hwmon0 from " + conf))
        << log.text();
    EXPECT_TRUE(log.has("plugin_i2c_sensors: using i2c sensors at /sys/class/hwmon/hwmon0/ (from " + conf + ")"));
    EXPECT_EQ(opened(), std::vector<std::string>{"/sys/class/hwmon/hwmon0/temp1_input"});
}

TEST_F(I2cSensors, ConfiguredPathOutsideSysAndProcFails) {
    configure("/tmp/sensors/");
    use_root(tree("hwmon"));
    {
        test::LogCapture log;
        EXPECT_EQ(sensor("temp1_input"), "??");
        EXPECT_TRUE(log.has("i2c_sensors: unknown path /tmp/sensors/, should start with /sys or /proc")) << log.text();
    }
    test::LogCapture log;
    EXPECT_EQ(sensor("temp1_input"), "??");
    EXPECT_EQ(log.text(), "") << "the failure holds without a second report";
}

TEST_F(I2cSensors, ValuesAreReadAtMostEveryQuarterSecond) {
    std::string chip = writable_chip();
    EXPECT_EQ(sensor("temp1_input"), "45.000000");
    opened();
    test::write_file(chip + "/temp1_input", "46000\n");
    set_time_ms(250);
    EXPECT_EQ(sensor("temp1_input"), "45.000000");
    EXPECT_EQ(sensor("TEMP1_INPUT"), "45.000000") << "keys are found regardless of case";
    EXPECT_TRUE(opened().empty()) << "no file is read within 250 ms";
    set_time_ms(251);
    EXPECT_EQ(sensor("temp1_input"), "46.000000");
    // A value that can no longer be read is still answered from what was read before.
    std::filesystem::remove(chip + "/temp1_input");
    set_time_ms(600);
    test::LogCapture log;
    EXPECT_EQ(sensor("temp1_input"), "46.000000");
    EXPECT_TRUE(log.has("fopen(/sys/class/hwmon/hwmon0/temp1_input) failed")) << log.text();
}

TEST_F(I2cSensors, ProcfsFilesHoldUpToThreeNamedValues) {
    use_root(tree("procfs"));
    struct Case {
        const char* name;
        const char* expected;
    } cases[] = {
        {"temp_hyst1", "55.0"}, {"temp_max1", "60.0"}, {"temp_input1", "45.5"},
        {"in_min0", "1.50"},    {"in_max0", "1.80"},   {"in_input0", "1.65"},
        {"fan_min1", "3000"},   {"fan_input1", "2700"},
        {"fan_div1", "2"},      {"fan_div2", "4"},     {"fan_div3", "8"},
        // Two blanks in a row end the values.
        {"in_min1", "1.0"},     {"in_max1", "??"},
        {"power1", "??"},
    };
    for (const auto& c : cases) EXPECT_EQ(sensor(c.name), c.expected) << c.name;
}

TEST_F(I2cSensors, OneProcfsReadStoresTheWholeFile) {
    use_root(tree("procfs"));
    struct Case {
        const char* name;
        std::vector<std::string> reads;
    } cases[] = {
        {"fan_div1", {"/proc/sys/dev/sensors/w83781d-isa-0290/fan_div"}},
        {"fan_div3", {}},
        {"temp_max1", {"/proc/sys/dev/sensors/w83781d-isa-0290/temp1"}},
        {"temp_input1", {}},
        {"fan_input1", {"/proc/sys/dev/sensors/w83781d-isa-0290/fan1"}},
        // Stores nothing, so it is looked for at every call.
        {"power1", {}},
        {"in_max1", {"/proc/sys/dev/sensors/w83781d-isa-0290/in1"}},
        {"in_max1", {"/proc/sys/dev/sensors/w83781d-isa-0290/in1"}},
    };
    for (const auto& c : cases) {
        sensor(c.name);
        EXPECT_EQ(opened(), c.reads) << c.name;
    }
}

TEST_F(I2cSensors, FilesThatNeverEndOrNeverDeliverCostOneBoundedRead) {
    std::string chip = writable_chip();
    // A line far longer than a sensor's: only its start is read.
    test::write_file(chip + "/fan1_input", std::string(1 << 20, '7') + "\n");
    ASSERT_EQ(::symlink("/dev/zero", (chip + "/fan2_input").c_str()), 0);
    ASSERT_EQ(::mkfifo((chip + "/temp2_input").c_str(), 0600), 0);
    // A writer that keeps the FIFO open without writing: a waiting read would never return.
    int writer = ::open((chip + "/temp2_input").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(sensor("fan1_input"), std::string(31, '7'));
    EXPECT_EQ(sensor("fan2_input"), "");
    {
        test::LogCapture log;
        EXPECT_EQ(sensor("temp2_input"), "??");
        EXPECT_TRUE(log.has("temp2_input empty ?!")) << log.text();
    }
    ::close(writer);
    EXPECT_EQ(devices_->open_descriptors(), 0);
}

}  // namespace
