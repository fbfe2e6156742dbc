// The install tree as `make install` leaves it (it runs cmake --install with DESTDIR and
// the prefix), and the service unit in it, checked by systemd's own verifier.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "blackbox/blackbox_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Command {
    int status = -1;
    std::string output;  // standard output and standard error
};

Command run_command(const std::string& command) {
    Command result;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, got);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string build_dir() { return fs::path(test::tablotron_binary()).parent_path().string(); }
std::string source_dir() { return fs::path(TEST_FIXTURES_DIR).parent_path().parent_path().string(); }

std::vector<std::string> examples() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(source_dir() + "/examples")) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".conf" || ext == ".png") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Install : public test::BlackBox {
protected:
    // Installs the test build under DESTDIR with the prefix and lists the files, relative.
    std::vector<std::string> install(const std::string& prefix) {
        const Command r = run_command("DESTDIR=" + quoted(dest_) + " cmake --install " + quoted(build_dir()) +
                                      " --prefix " + quoted(prefix));
        EXPECT_EQ(r.status, 0) << r.output;
        std::vector<std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(dest_))
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dest_).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    const std::string dest_ = dir_.file("root");
};

TEST_F(Install, TreeHoldsBinariesManualsRulesUnitAndExamples) {
    for (const std::string prefix : {"/usr/local", "/opt/tablotron"}) {
        SCOPED_TRACE(prefix);
        fs::remove_all(dest_);
        const std::string p = prefix.substr(1) + "/";
        std::vector<std::string> expected = {
            p + "lib/systemd/system/tablotron.service",
            p + "lib/sysusers.d/tablotron.conf",
            p + "lib/udev/rules.d/60-tablotron-dpf.rules",
            p + "lib/udev/rules.d/60-tablotron-framebuffer.rules",
            p + "lib/udev/rules.d/60-tablotron-smartscreen.rules",
            p + "sbin/tablotron",
            p + "sbin/tablotron-dpf",
            p + "sbin/tablotron-screen",
            p + "share/man/man5/tablotron.conf.5",
            p + "share/man/man8/tablotron-dpf.8",
            p + "share/man/man8/tablotron-screen.8",
            p + "share/man/man8/tablotron.8",
            p + "share/metainfo/tablotron.metainfo.xml",
        };
        for (const std::string& name : examples()) expected.push_back(p + "share/doc/tablotron/examples/" + name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(install(prefix), expected);

        EXPECT_NE(fs::status(dest_ + prefix + "/sbin/tablotron").permissions() & fs::perms::owner_exec, fs::perms::none);
        // The unit starts the binary where this prefix put it.
        EXPECT_CONTAINS(test::read_file(dest_ + prefix + "/lib/systemd/system/tablotron.service"),
                        "\nExecStart=" + prefix + "/sbin/tablotron -F -f /etc/tablotron.conf\n");
        // The installed layered example finds its picture under this prefix, and only there.
        const std::string examples_dir = prefix + "/share/doc/tablotron/examples";
        const std::string layered = test::read_file(dest_ + examples_dir + "/layered.conf");
        EXPECT_CONTAINS(layered, "\n    logo '" + examples_dir + "/logo.png'\n");
        if (prefix != "/usr/local") {
            EXPECT_EQ(layered.find("/usr/local/"), std::string::npos) << layered;
        }
        EXPECT_TRUE(fs::exists(dest_ + examples_dir + "/logo.png"));
        // The installed manuals name the installed files under this prefix. The exec plugin's
        // PATH=/usr/local/bin:... is not an installed file and stays.
        for (const char* page : {"man8/tablotron.8", "man8/tablotron-dpf.8", "man5/tablotron.conf.5"}) {
            SCOPED_TRACE(page);
            std::string text = test::read_file(dest_ + prefix + "/share/man/" + page);
            if (std::string(page) != "man8/tablotron-dpf.8") {
                EXPECT_CONTAINS(text, examples_dir);
            }
            for (std::size_t at; (at = text.find("PATH=/usr/local/bin")) != std::string::npos;) text.erase(at, 10);
            if (prefix != "/usr/local") {
                EXPECT_EQ(text.find("/usr/local/"), std::string::npos) << text;
            }
        }
    }
}

// Every display's rule starts the service when its device appears and links the device where
// the unit's condition looks, so that the service starts at boot only with a display present.
TEST_F(Install, DisplayRulesStartTheServiceThatWaitsForThem) {
    install("/usr");
    const std::string unit = test::read_file(dest_ + "/usr/lib/systemd/system/tablotron.service");
    EXPECT_CONTAINS(unit, "\nConditionDirectoryNotEmpty=/dev/tablotron\n");
    int rules = 0;
    for (const auto& entry : fs::directory_iterator(dest_ + "/usr/lib/udev/rules.d")) {
        SCOPED_TRACE(entry.path().string());
        const std::string text = test::read_file(entry.path().string());
        EXPECT_CONTAINS(text, "TAG+=\"systemd\"");
        EXPECT_CONTAINS(text, "ENV{SYSTEMD_WANTS}+=\"tablotron.service\"");
        EXPECT_CONTAINS(text, "SYMLINK+=\"tablotron/");
        ++rules;
    }
    EXPECT_GT(rules, 0);
}

// The verifier checks the unit's syntax, every setting's value and that ExecStart is an
// executable: the installed unit is verified with its binary path moved under DESTDIR.
TEST_F(Install, UnitPassesTheSystemdVerifier) {
    if (run_command("command -v systemd-analyze").status != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd, see scripts/install-deps)";
    // Some sandboxes cannot run the verifier at all; a trivial unit tells them apart.
    const std::string probe_dir = dir_.file("probe");
    fs::create_directories(probe_dir);
    test::write_file(probe_dir + "/probe.service", "[Service]\nExecStart=/bin/true\n", 0644);
    const Command probe = run_command("systemd-analyze verify --man=no " + quoted(probe_dir + "/probe.service"));
    if (probe.status != 0) GTEST_SKIP() << "systemd-analyze cannot verify units in this environment: " << probe.output;

    install("/usr");
    std::string unit = test::read_file(dest_ + "/usr/lib/systemd/system/tablotron.service");
    const std::string exec = "ExecStart=/usr/sbin/tablotron ";
    const auto at = unit.find(exec);
    ASSERT_NE(at, std::string::npos) << unit;
    unit.replace(at, exec.size(), "ExecStart=" + dest_ + "/usr/sbin/tablotron ");
    const std::string checked_dir = dir_.file("checked");
    fs::create_directories(checked_dir);
    test::write_file(checked_dir + "/tablotron.service", unit, 0644);

    // Documentation pages are not installed on this machine, so they are not looked up.
    const Command r = run_command("systemd-analyze verify --man=no " + quoted(checked_dir + "/tablotron.service"));
    EXPECT_EQ(r.status, 0) << r.output;
    // Unknown or bad settings are only warnings to the verifier; here they fail.
    EXPECT_EQ(r.output, "");
    for (const char* setting : {"\nUser=tablotron\n", "\nSupplementaryGroups=plugdev\n", "\nSupplementaryGroups=video\n",
                                "\nDeviceAllow=char-fb rw\n", "\nRestart=on-abnormal\n",
                                "\nProtectSystem=strict\n", "\nProtectHome=yes\n", "\nPrivateTmp=yes\n",
                                "\nNoNewPrivileges=yes\n", "\nDevicePolicy=closed\n", "\nUMask=0007\n",
                                "\nDeviceAllow=char-ttyACM rw\n"})
        EXPECT_CONTAINS(unit, setting);
}

// The service runs in the foreground under the unit's file mask, so that mask alone decides
// whether a FifoMode of 0620 reaches the FIFO: run the daemon as the unit would.
TEST_F(Install, UnitsMaskLetsFifoModeGiveTheGroupTheFifo) {
    install("/usr");
    const std::string unit = test::read_file(dest_ + "/usr/lib/systemd/system/tablotron.service");
    const auto at = unit.find("\nUMask=");
    ASSERT_NE(at, std::string::npos) << "without UMask= the service runs under 0022";
    const mode_t unit_mask = static_cast<mode_t>(std::stoul(unit.substr(at + 7), nullptr, 8));

    const std::string fifo = dir_.file("display.fifo");
    test::write_file(config_path_,
                     test::image_display() + "Plugin FIFO {\n  FifoPath '" + fifo + "'\n  FifoMode '0620'\n}\n" +
                         "Widget Pipe {\n  class 'Text'\n  expression fifo::read()\n  width 8\n  update 100\n}\n"
                         "Layout L {\n  Row2.Col1 'Pipe'\n}\n",
                     0600);
    const mode_t saved = umask(unit_mask);
    const pid_t pid =
        test::spawn_tablotron({"-F", "-f", config_path_, "-o", dir_.file("out.png")}, dir_.file("out"), dir_.file("err"));
    umask(saved);
    ASSERT_GT(pid, 0);
    struct stat info {};
    for (int i = 0; i < 2000 && stat(fifo.c_str(), &info) != 0; ++i) usleep(10 * 1000);
    const bool made = S_ISFIFO(info.st_mode);
    kill(pid, SIGTERM);
    EXPECT_EQ(test::wait_for_exit(pid), 0) << test::read_file(dir_.file("err"));
    ASSERT_TRUE(made);
    EXPECT_EQ(info.st_mode & 07777, 0620u);
}

// A mistyped macro or escape drops text from the page without failing anything else.
TEST_F(Install, ManualPagesFormatWithoutWarnings) {
    if (run_command("command -v groff").status != 0) GTEST_SKIP() << "groff is not installed";
    for (const char* page : {"tablotron.8", "tablotron.conf.5"}) {
        const Command r = run_command("groff -man -ww -z " + quoted(source_dir() + "/packaging/" + page));
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.output, "") << page;
    }
}

// The unit's user comes from the sysusers entry: tried on an empty scratch root.
TEST_F(Install, SysusersEntryMakesTheUserAMemberOfPlugdev) {
    if (run_command("command -v systemd-sysusers").status != 0)
        GTEST_SKIP() << "systemd-sysusers is not installed (Debian package systemd, see scripts/install-deps)";
    install("/usr");
    const std::string root = dir_.file("scratch");
    fs::create_directories(root + "/etc");
    const Command r =
        run_command("systemd-sysusers --root=" + quoted(root) + " " + quoted(dest_ + "/usr/lib/sysusers.d/tablotron.conf"));
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string passwd = test::read_file(root + "/etc/passwd");
    EXPECT_EQ(passwd.rfind("tablotron:x:", 0), 0u) << passwd;
    EXPECT_CONTAINS(passwd, ":/usr/sbin/nologin\n");
    EXPECT_CONTAINS(test::read_file(root + "/etc/group"), "plugdev:x:");
    EXPECT_CONTAINS(test::read_file(root + "/etc/group"), ":tablotron\n");
}

}  // namespace
