/*
 * Checks the command line and the start-up messages by running the program to its end with a given
 * argument list and comparing exit code, standard output and standard error with literal texts. A
 * test that needs a configuration first writes it through the fixture, always to the same path,
 * and then passes that path with -f. In these tables a rejected command line exits with 2, while a
 * start that fails over its configuration exits with 1. The expected texts share the banner
 * constant, so a change to the program's banner is followed here in one place.
 */
#include <filesystem>
#include <string>

#include "blackbox/blackbox_fixture.h"

namespace {

using test::image_display;

// Must stay above usage and listing_head: constants of one source file are initialised from top to
// bottom, and both copy this text while they are built. Some tests cut it at the first line break
// to get the version line alone.
const std::string banner =
    "Tablotron 0.11.0-SVN-1165 (mipsel-linux) photoframe/PNG image support/scaletext\n"
    "Copyright (C) the Tablotron developers; free software, see the source for copying conditions.\n";

const std::string usage = banner +
                          "\n"
                          "usage:\n"
                          " tablotron [-h]\n"
                          " tablotron [-l]\n"
                          " tablotron [-c key=value] [-i] [-f config-file] [-v] [-p pid-file]\n"
                          " tablotron [-c key=value] [-F] [-f config-file] [-o output-file] [-q] [-v]\n"
                          "\n"
                          "options:\n"
                          "  -h               help\n"
                          "  -l               list available display drivers and plugins\n"
                          "  -c <key>=<value> overwrite entries from the config-file\n"
                          "  -i               enter interactive mode (after display initialisation)\n"
                          "  -ii              enter interactive mode (before display initialisation)\n"
                          "  -f <config-file> use configuration from <config-file> instead of /etc/tablotron.conf\n"
                          "  -v               generate info messages\n"
                          "  -vv              generate debugging messages\n"
                          "  -p <pid-file>    specify a different pid-file location (default is /var/run/tablotron.pid)\n"
                          "  -F               do not fork and detach (run in foreground)\n"
                          "  -o <output-file> write picture to file (raster driver only)\n"
                          "  -q               suppress startup and exit splash screen\n";

// The -l listing around the drivers' own descriptions of their models.
const std::string listing_head = banner + "\navailable display drivers:\n   DPF                 : ";
// Matched against the end of the output, so the order of the plugin names and the closing blank
// line count too.
const std::string listing_tail =
    "   Image               : PNG \n"
    "\n"
    "available plugins:\n"
    "  cfg, math, string, test, time, apm, asterisk, button_exec, cpuinfo, diskstats, dvb, exec, event, fifo, "
    "file, hddtemp, huawei, i2c_sensors, iconv, imon, isdn, kvv, loadavg, meminfo, mqtt, netdev, pop3, ppp, proc_stat, "
    "sample, seti, statfs, uname, uptime, w1retap, wireless, xmms\n"
    "\n";

// Compares only the beginning and the end of the listing; the text between them may vary without
// failing a test.
void expect_listing(const test::RunResult& r) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, listing_head.size()), listing_head);
    // Guards the subtraction below: with a shorter output the unsigned difference would wrap and
    // substr would throw. A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_GE(r.out.size(), listing_tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - listing_tail.size()), listing_tail);
    EXPECT_EQ(r.err, "");
}

class Cli : public test::BlackBox {};

TEST_F(Cli, UsageAndOptionErrors) {
    // The complaints about stray words and bad -c values begin with the path of the binary, so the
    // expected texts are built from it.
    const std::string program = test::tablotron_binary();
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
        std::string err;  // a part of standard error
    };
    const Case cases[] = {
        {{"-h"}, 0, usage, ""},
        // -h ends the parse at once; what follows is never looked at.
        {{"-h", "-x"}, 0, usage, ""},
        {{"-h", "stray"}, 0, usage, ""},
        // The long forms people try first.
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, banner.substr(0, banner.find('\n') + 1), ""},
        {{"--version", "-x"}, 0, banner.substr(0, banner.find('\n') + 1), ""},
        {{"--bogus"}, 2, "", "unrecognized option '--bogus'"},
        {{"-x", "-h"}, 2, "", "invalid option -- 'x'"},
        {{"-f"}, 2, "", "option requires an argument -- 'f'"},
        {{"stray"}, 2, "", program + ": illegal option stray\n"},
        {{"-l", "stray", "more"}, 2, "", program + ": illegal option stray\n"},
        {{"-c", "novalue"}, 2, "", program + ": illegal argument -c 'novalue'\n"},
        {{"-c", "Key="}, 2, "", program + ": illegal argument -c 'Key='\n"},
        // A named section can never be overridden.
        {{"-c", "Display:x.Driver='Image'"}, 2, "", program + ": illegal argument -c 'Display:x.Driver='Image''\n"},
    };
    for (const Case& c : cases) {
        const auto r = run(c.args);
        // Labels a failure with the first two arguments at most, so the row "-l stray more" shows
        // up as "-l stray". Each row needs at least one argument, because args[0] is read
        // unchecked.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        // Standard output is compared whole, but here a part is enough, which leaves room for
        // whatever the option parser prints around its message.
        EXPECT_CONTAINS(r.err, c.err);
    }
}

TEST_F(Cli, ListReadsNoConfiguration) {
    expect_listing(run({"-l"}));

    // Neither a missing nor an insecure file matters, since it is never read.
    expect_listing(run({"-l", "-f", dir_.file("missing.conf")}));
    // Wrong in two ways, syntax and access mode, so either check would end the run with an error
    // if -l got as far as opening the file.
    config("this is { not valid\n", 0666);
    expect_listing(run({"-l", "-f", config_path_}));
}

TEST_F(Cli, ConfigurationErrorsEndTheStart) {
    const std::string missing = dir_.file("missing.conf");
    struct Case {
        const char* name;
        std::string text;  // empty: no file at all
        unsigned mode;
        std::string message;
    };
    const Case cases[] = {
        {"missing file", "", 0600, "stat(" + missing + ") failed: No such file or directory\n"},
        {"group readable", image_display(), 0640,
         "security error: group or other have access to '" + config_path_ + "'\n"},
        {"other writable", image_display(), 0602,
         "security error: group or other have access to '" + config_path_ + "'\n"},
        {"unmatched brace", "Display 'sim'\n}\n", 0600,
         "error in config file '" + config_path_ + "' line 2: unmatched closing brace\n"},
        {"garbage after brace", "Display sim {\n} more\n", 0600,
         "error in config file '" + config_path_ + "' line 2: garbage after '}'\n"},
        {"unbalanced", "Display sim {\n  Driver 'Image'\n", 0600,
         "error in config file '" + config_path_ + "' line 2: unbalanced braces\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row writes nothing and points at a path that does not exist; the others
        // overwrite the one configuration file with their own text and mode.
        const std::string path = c.text.empty() ? missing : config(c.text, c.mode);
        // Also without -F: all of this happens before the process detaches.
        for (const char* mode : {"-F", "-q"}) {
            const auto r = run({mode, "-f", path, "-p", dir_.file("pid")});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_CONTAINS(r.err, c.message);
            EXPECT_CONTAINS(r.err, "Error reading configuration. Exit!\n");
            // That phrase belongs to the report a starter prints when its detached daemon fails,
            // so its absence shows that the error came before detaching.
            EXPECT_EQ(r.err.find("start-up failed"), std::string::npos);
        }
    }
    // All runs above were given this PID file path, so one look after the loops is enough.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("pid")));
}

TEST_F(Cli, DisplayAndDriverEntriesAreRequired) {
    struct Case {
        std::string text;
        std::vector<std::string> extra;
        std::string message;
    };
    // The hint about a missing section is expected only where the named section does not exist, so
    // the 'sim' row has none. The length limit includes the prefix: "Display:" takes 8 characters
    // and leaves 23 for the name, so the alphabet is cut after 'w'.
    const Case cases[] = {
        {"Layout 'L'\n", {}, "missing 'Display' entry in " + config_path_ + "!\n"},
        {"Display ''\n", {}, "missing 'Display' entry in " + config_path_ + "!\n"},
        {"Display 'sim'\nDisplay sim {\n  Format 'PNG'\n}\n", {},
         "missing 'Display:sim.Driver' entry in " + config_path_ + "!\n"},
        // The override wins over the file: the section it names has no driver.
        {image_display(), {"-c", "Display='other'"},
         "missing 'Display:other.Driver' entry in " + config_path_ + "!\n  there is no section 'Display other { ... }' in " +
             config_path_ + "\n"},
        // At most 31 characters of section name.
        {"Display 'abcdefghijklmnopqrstuvwxyz'\n", {},
         "missing 'Display:abcdefghijklmnopqrstuvw.Driver' entry in " + config_path_ +
             "!\n  there is no section 'Display abcdefghijklmnopqrstuvw { ... }' in " + config_path_ + "\n"},
    };
    for (const Case& c : cases) {
        config(c.text);
        std::vector<std::string> args = c.extra;
        for (const char* a : {"-F", "-f"}) args.push_back(a);
        args.push_back(config_path_);
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 1) << c.text;
        // Compared whole, so a further message on standard error fails the row.
        EXPECT_EQ(r.err, c.message) << c.text;
    }
}

TEST_F(Cli, PrivateFilePassesAndMessagesFollowTheVerbosity) {
    config(image_display());
    // The input is empty, so the session meets its end at the first prompt and the run finishes by
    // itself.
    const auto quiet = run({"-ii", "-f", config_path_}, "");
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "\neval> \n");
    EXPECT_EQ(quiet.err, "");

    const auto info = run({"-ii", "-v", "-f", config_path_}, "");
    EXPECT_EQ(info.exit_code, 0);
    // The cut leaves out the line break, because " starting" follows on the same line.
    EXPECT_EQ(info.out, banner.substr(0, banner.find('\n')) + " starting\n\neval> \n");
}

}  // namespace

namespace {

// A Layout that names no section would start a daemon with a blank display and no timer.
TEST_F(Cli, UnknownLayoutSectionEndsTheStart) {
    const std::string out = dir_.file("out.png");
    // Two ways to have nothing to show: a name without a section, and a section without entries.
    // Both must give the same message, although the filled section L is still in the file.
    for (const std::string layout_line : {"Layout 'Typo'\n", "Layout 'Empty'\nLayout Empty {\n}\n"}) {
        SCOPED_TRACE(layout_line);
        config(test::image_display(layout_line));
        const auto r = run({"-F", "-q", "-f", config_path_, "-o", out});
        EXPECT_EQ(r.exit_code, 1);
        // The name starts at index 8, right after "Layout '", and runs to the next quote. For
        // 'Typo' that quote is at index 12, which gives 4 characters.
        const std::string name = layout_line.substr(8, layout_line.find('\'', 8) - 8);
        EXPECT_EQ(r.err, "missing 'Layout:" + name + "' section in " + config_path_ + "!\n");
    }
}

// A mistyped key is named once per widget, however often the widget is placed; the keys
// each class reads (the icon's bitmap rows among them) pass without a word.
TEST_F(Cli, UnknownWidgetKeysAreNamedOnce) {
    // Hello is placed twice to show that its message does not repeat. The key width is accepted
    // for the Text widget but reported for the Timer, so the known keys depend on the class.
    config("Display 'sim'\n"
           "Display sim {\n  Driver 'Image'\n  Format 'PNG'\n  Size '40x16'\n  font '5x8'\n}\n"
           "Layout 'L'\n"
           "Layout L {\n  Row1.Col1 'Hello'\n  Row2.Col1 'Hello'\n  Row1.Col7 'Dot'\n  Timer1 'Tick'\n}\n"
           "Widget Hello {\n  class 'Text'\n  expression 'hi'\n  width 4\n  updat 500\n  Foreground 'ff0000'\n}\n"
           "Widget Dot {\n  class 'Icon'\n  speed 0\n  Bitmap {\n    Row1 '*'\n    Row9 '*'\n  }\n  colour 'x'\n}\n"
           "Widget Tick {\n  class 'Timer'\n  expression 1\n  update 1000\n  width 3\n}\n");
    const auto r = test::run_tablotron({"-F", "-q", "-f", config_path_, "-o", dir_.file("out.png")}, "", 2);
    // Starts with the quote that closes the key's name, so each message below ends its key without
    // one.
    const std::string in_file = "' in " + config_path_ + ", ignored\n";
    // The whole of standard error is compared, which fixes the order of the messages and proves
    // that speed, Foreground and the Bitmap rows raise none.
    EXPECT_EQ(r.err, "widget 'Hello': unknown key 'updat" + in_file + "widget 'Dot': unknown key 'colour" + in_file +
                         "widget 'Tick': unknown key 'width" + in_file);
}

}  // namespace
