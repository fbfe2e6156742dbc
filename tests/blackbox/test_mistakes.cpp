// The mistakes a new user makes in a configuration, each with the message that leads to the
// fix: the defined message first, then the line that says where or why.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "blackbox/blackbox_fixture.h"
#include "support/png_reader.h"

namespace {

// A simulated display (its section first), a layout, and a text and a bar widget.
std::string display_with(const std::string& display_keys, const std::string& layout, const std::string& hello = "'hi'") {
    return "Display 'sim'\n"
           "Display sim {\n"
           "  Driver 'Image'\n"
           "  Format 'PNG'\n"
           "  Size '40x16'\n"
           "  font '5x8'\n" +
           display_keys +
           "}\n"
           "Layout 'L'\n"
           "Layout L {\n" +
           layout +
           "}\n"
           "Widget Hello {\n"
           "  class 'Text'\n"
           "  expression " + hello + "\n"
           "  width 4\n"
           "  update 500\n"
           "}\n"
           "Widget Load {\n"
           "  class 'Bar'\n"
           "  expression 50\n"
           "  length 6\n"
           "}\n";
}

struct Mistake {
    const char* what;
    std::string conf;
    int exit_code;
    // Lines expected on standard error, in this order and each exactly once; PATH stands for
    // the configuration file.
    std::vector<std::string> lines;
};

class Mistakes : public test::BlackBox {
protected:
    std::string with_path(std::string text) const {
        for (auto at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at))
            text.replace(at, 4, config_path_);
        return text;
    }
};

TEST_F(Mistakes, EachSaysWhatToFix) {
    const std::string hello = "  Row1.Col1 'Hello'\n";
    const Mistake cases[] = {
        {"a display key the driver does not know", display_with("  basecolour '800000'\n", hello), 0,
         {"Display:sim: unknown key 'basecolour' in PATH, ignored", "  did you mean 'basecolor'?"}},
        {"a layout naming a widget that has no section", display_with("", "  Row1.Col1 'Cpux'\n"), 0,
         {"error: widget 'Cpux' has no class!", "  there is no section 'Widget Cpux { ... }' in PATH"}},
        // Open at the top: every later block is read as nested in it, up to the end of the file.
        {"a block left open", "Widget Cpu {\n  class 'Text'\n" + display_with("", hello), 1,
         {"error in config file 'PATH' line 24: unbalanced braces", "  the block 'Widget Cpu {' of line 1 is never closed",
          "Error reading configuration. Exit!"}},
        {"an unterminated string, in a widget placed three times",
         display_with("", hello + "  Row2.Col1 'Hello'\n  Row1.Col5 'Hello'\n", "'Text"), 0,
         {"Evaluator: unterminated string in <'Text>", "  in PATH, section 'Widget:Hello', key 'expression'"}},
        {"a display that has no section", "Display 'Sim2'\n" + display_with("", hello).substr(14), 1,
         {"missing 'Display:Sim2.Driver' entry in PATH!", "  there is no section 'Display Sim2 { ... }' in PATH"}},
        {"a driver name without quotes", "Display 'sim'\nDisplay sim {\n  Driver Image\n}\n", 1,
         {"missing 'Display:sim.Driver' entry in PATH!",
          "  the value Image is an expression (an unset variable) whose result is empty; a word is written in "
          "quotes: 'Image'"}},
        {"a widget below the last row", display_with("", "  Row9.Col1 'Hello'\n"), 0,
         {"widget 'Hello' at Row9.Col1 lies outside the display (2 rows of 8 columns): not shown"}},
        {"a bar past the last column", display_with("", "  Row2.Col4 'Load'\n"), 0,
         {"widget 'Load' at Row2.Col4 runs past the display (2 rows of 8 columns): clipped"}},
        {"a widget name without quotes", display_with("", "  Row1.Col1 Hello\n"), 0,
         {"Layout:L: 'layer:1.row1.col1' places no widget: its value is empty",
          "  the value Hello is an expression (an unset variable) whose result is empty; a word is written in "
          "quotes: 'Hello'"}},
    };
    for (const Mistake& m : cases) {
        SCOPED_TRACE(m.what);
        config(m.conf);
        // The preview runs the start-up and the layout as the daemon does, without a device.
        const auto r = run({"--preview", dir_.file("p.png"), "--seconds", "0", "-f", config_path_});
        EXPECT_EQ(r.exit_code, m.exit_code) << r.err;
        std::string expected;
        for (const std::string& line : m.lines) expected += with_path(line) + "\n";
        EXPECT_CONTAINS(r.err, expected);
        EXPECT_EQ(r.err.find(with_path(m.lines[0])), r.err.rfind(with_path(m.lines[0]))) << "more than once:\n" << r.err;
    }
}

// The daemon's own start-up names an unknown display key as well, before anything is drawn.
TEST_F(Mistakes, UnknownDisplayKeyAtAnOrdinaryStart) {
    config(display_with("  Colour 'ff0000'\n", "  Row1.Col1 'Hello'\n"));
    const auto r = run({"-i", "-q", "-f", config_path_, "-o", dir_.file("out.png")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, with_path("Display:sim: unknown key 'Colour' in PATH, ignored\n"));
}

// A daemon works in "/": relative -f, -o and -p are taken from the directory it was started
// in, and still are after a restart.
TEST_F(Mistakes, RelativePathsOfADaemon) {
    config(test::image_display());
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        if (chdir(dir_.path().c_str()) != 0) _exit(126);
        execl(test::tablotron_binary(), test::tablotron_binary(), "-q", "-f", "tablotron.conf", "-o", "out.png", "-p",
              "tablotron.pid", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const pid_t daemon = test::wait_for_pid_file(dir_.file("tablotron.pid"));
    ASSERT_GT(daemon, 0);
    // A picture with the text on it is written by a timer, so the daemon is in its main loop
    // (and honours SIGHUP and SIGTERM) once one is there.
    const auto drawn = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (const auto picture = test::read_png(dir_.file("out.png"))) {
                std::set<unsigned> colours;
                for (const Rgba& p : picture->pixels) colours.insert(unsigned(p.R) << 16 | unsigned(p.G) << 8 | p.B);
                if (colours.size() > 1) return true;
            }
            usleep(10 * 1000);
        }
        return false;
    };
    EXPECT_TRUE(drawn());

    // The restarted image draws again where the first one did.
    std::filesystem::remove(dir_.file("out.png"));
    kill(daemon, SIGHUP);
    EXPECT_TRUE(drawn());
    EXPECT_EQ(test::wait_for_pid_file(dir_.file("tablotron.pid")), daemon);
    test::stop_process(daemon);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("tablotron.pid")));
}

}  // namespace
