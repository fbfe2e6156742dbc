/*
 * Checks the configuration store: how a file's blocks and lines become keys and raw values, how
 * command-line overrides and renames change those entries, and how the lookups evaluate them. The
 * store and the message settings are global to the process, so the fixture empties the store
 * before and after each test and puts the settings back. A test usually writes its text to a
 * temporary file, reads it with output captured, then compares the stored entries and the exact
 * messages. Loops over a table of cases empty the store between cases where an earlier entry could
 * hide a wrong result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/cfg.h"
#include "core/globals.h"
#include "expr/cfg_lookup.h"
#include "support/test_support.h"

namespace {


// Shows both strings when the part is missing. A failing check evaluates both arguments a second
// time for the message, so pass expressions without side effects.
#define EXPECT_CONTAINS(text, part) \
    EXPECT_NE(std::string(text).find(part), std::string::npos) << "missing: " << (part) << "\nin: " << (text)

// Every test starts from an empty store, with messages on the terminal only.
class Cfg : public testing::Test {
protected:
    // The store goes first, because it outlives a test and could still hold entries from whatever
    // ran before in this process. The three settings are saved before they are changed, so that
    // TearDown can hand back the values it found.
    void SetUp() override {
        cfg_release();
        saved_verbose_ = verbose_level;
        saved_foreground_ = foreground_mode;
        saved_detached_ = detached;
        verbose_level = 0;
        foreground_mode = 1;
        detached = 0;
    }
    void TearDown() override {
        cfg_release();
        verbose_level = saved_verbose_;
        foreground_mode = saved_foreground_;
        detached = saved_detached_;
    }

    // Writes text as a private configuration file and reads it; returns the result and
    // collects what went to the terminal.
    int read_config(const std::string& text, unsigned mode = 0600) {
        // Kept in a member because the expected error messages contain the full path, which
        // differs with the temporary folder.
        path_ = dir_.file("tablotron.conf");
        test::write_file(path_, text, mode);
        return read_path(path_);
    }
    // Each call replaces out_ and err_, so they describe the last read alone. GoogleTest allows
    // one capture per stream at a time: a test must end its own capture before it calls this, or
    // the program aborts.
    int read_path(const std::string& path) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int result = cfg_read_file(path.c_str());
        out_ = testing::internal::GetCapturedStdout();
        err_ = testing::internal::GetCapturedStderr();
        return result;
    }

    // Turns the null pointer of a missing key into a visible word. Comparisons with a std::string
    // then stay valid, and a missing key can be told from one with an empty value.
    std::string raw(const char* section, const char* key) {
        const char* value = cfg_lookup_raw(section, key, nullptr);
        return value ? value : "<missing>";
    }

    test::TempDir dir_;
    std::string path_;
    std::string out_;
    std::string err_;

private:
    int saved_verbose_ = 0;
    int saved_foreground_ = 0;
    int saved_detached_ = 0;
};


}  // namespace

TEST_F(Cfg, SectionsNestIntoFullKeys) {
    // A block's type and name are joined by ":" and nested levels by ".", so Col1 inside Row1
    // inside "Layout L1" is stored as Layout:L1.Row1.Col1. A dotted key such as Row2.Col1 gives
    // the same form without a block.
    ASSERT_EQ(read_config("# a comment line\n"
                          "Display dpf {\n"
                          "  Driver 'DPF'\n"
                          "  Size   '320x240'\n"
                          "}\n"
                          "\n"
                          "Variables {\n"
                          "   tick 500\n"
                          "}\n"
                          "Layout L1 {\n"
                          "  Row1 {\n"
                          "    Col1 'clock'\n"
                          "  }\n"
                          "  Layer 1 {\n"
                          "    Row2.Col1 'cpu'\n"
                          "  }\n"
                          "}\n"
                          "Display 'dpf'\n"),
              0)
        << err_;
    EXPECT_EQ(raw("Display:dpf", "Driver"), "'DPF'");
    // The split between section and key is free: the two are joined before the search, so a full
    // key with no section finds the same entry.
    EXPECT_EQ(raw(nullptr, "Display:dpf.Size"), "'320x240'");
    EXPECT_EQ(raw("Variables", "tick"), "500");
    EXPECT_EQ(raw("Layout:L1.Row1", "Col1"), "'clock'");
    EXPECT_EQ(raw("Layout:L1", "Layer:1.Row2.Col1"), "'cpu'");
    // An empty section and a null one both mean the top level. The plain key Display lives beside
    // the block Display:dpf without a clash.
    EXPECT_EQ(raw("", "Display"), "'dpf'");
    EXPECT_EQ(raw(nullptr, "Display"), "'dpf'");
    EXPECT_STREQ(cfg_lookup_raw("Display:dpf", "Missing", "fallback"), "fallback");
    EXPECT_EQ(cfg_lookup_raw("Display:dpf", "Missing", nullptr), nullptr);
    EXPECT_EQ(cfg_file_path(), path_);
    EXPECT_EQ(err_, "");
}

TEST_F(Cfg, KeysIgnoreCaseAndKeepTheirFirstSpelling) {
    ASSERT_EQ(read_config("Display Dpf {\n Driver 1\n}\n"
                          "display dpf {\n DRIVER 2\n}\n"
                          "Widget b {\n x 1\n}\n"
                          "widget A {\n x 1\n}\n"),
              0)
        << err_;
    // The second block writes to the same entry as the first, so its value 2 wins, while the
    // listing still shows the spelling "Driver" from the first block.
    EXPECT_EQ(raw("DISPLAY:DPF", "driver"), "2");
    EXPECT_EQ(cfg_list_keys("display:dpf"), "Driver");
    // Table order is alphabetical without regard to case.
    EXPECT_EQ(cfg_list_keys("Display:Dpf"), "Driver");
    EXPECT_EQ(raw("widget:a", "X"), "1");
    EXPECT_EQ(raw("WIDGET:B", "X"), "1");
}

TEST_F(Cfg, ValueQuotingAndComments) {
    struct Case {
        const char* line;
        const char* expected;
    };
    // Expected values are the stored text before any evaluation. A "#" starts a comment unless it
    // is quoted or has a backslash before it, and that backslash stays in the value. An opening
    // double quote that is never closed still protects the "#" after it, and is kept because there
    // is no pair to take off.
    const Case cases[] = {
        {"K \"a # b\"\n", "a # b"},
        {"K a \\# b\n", "a \\# b"},
        {"K a # b\n", "a"},
        {"K 'a # b'\n", "'a # b'"},      // single quotes stay: they belong to the expression
        {"K \"quoted\"   # comment\n", "quoted"},
        {"K \"\n", ""},                   // a lone double quote
        {"K \"\"\n", ""},
        {"K \"a\" + \"b\"\n", "a\" + \"b"},  // only the outermost pair goes
        {"K\n", ""},
        {"K   \t  spaced  value \t\n", "spaced  value"},
        {"\t  K 1\n", "1"},
        {"K 2\r\n", "2"},
        {"K \"open # quote\n", "\"open # quote"},
        {"K 'it''s'#x\n", "'it''s'"},
        {"K 3", "3"},                     // no line feed at the end of the file
    };
    for (const auto& c : cases) {
        // Without this, a line that stored nothing would still find the K of the case before and
        // might pass.
        cfg_release();
        ASSERT_EQ(read_config(c.line), 0) << c.line << err_;
        EXPECT_EQ(raw(nullptr, "K"), c.expected) << c.line;
    }
}

TEST_F(Cfg, SecondValueWinsWithANotice) {
    verbose_level = 2;
    ASSERT_EQ(read_config("Quiet 0\nQuiet 1\n"), 0);
    EXPECT_EQ(raw(nullptr, "Quiet"), "1");
    EXPECT_CONTAINS(out_, ("cfg: Warning: key <Quiet>: value <0> overwritten with <1>\n"));
}

TEST_F(Cfg, OverrideWinsOverTheFileWithoutANotice) {
    // The same level at which the test above sees the notice, so its absence here comes from the
    // override's priority and not from a quiet setting.
    verbose_level = 2;
    ASSERT_EQ(cfg_override("Quiet=1"), 0);
    // Reading a file adds to the store and does not empty it first, which is why an override given
    // before the read is still there to win.
    ASSERT_EQ(read_config("Quiet 0\n"), 0);
    EXPECT_EQ(raw(nullptr, "Quiet"), "1");
    EXPECT_EQ(out_.find("overwritten"), std::string::npos) << out_;

    // A later -c replaces an earlier one.
    testing::internal::CaptureStdout();
    ASSERT_EQ(cfg_override("Quiet=2"), 0);
    const std::string notice = testing::internal::GetCapturedStdout();
    EXPECT_EQ(raw(nullptr, "Quiet"), "2");
    EXPECT_CONTAINS(notice, ("value <1> overwritten with <2>"));
}

TEST_F(Cfg, OverrideSyntax) {
    struct Case {
        const char* text;
        int result;
        const char* key;
        const char* value;
    };
    // The key ends at the first "=", so "a=b=c" gives the key a and the value "b=c". Blanks around
    // the whole text are dropped, those right after "=" are kept. A missing "=", an empty key, an
    // empty value or a key that is no plain name gives -1.
    const Case cases[] = {
        {"Layout='L2'", 0, "Layout", "'L2'"},
        {"  Quiet=1  ", 0, "Quiet", "1"},
        {"a=b=c", 0, "a", "b=c"},
        {"x-1= 5", 0, "x-1", " 5"},  // blanks next to "=" belong to the value
        {"K=# not a comment", 0, "K", "# not a comment"},
        {"", -1, nullptr, nullptr},
        {"Quiet", -1, nullptr, nullptr},
        {"=1", -1, nullptr, nullptr},
        {"Quiet=", -1, nullptr, nullptr},
        {"Quiet =1", -1, nullptr, nullptr},  // a blank is no name character
        {"Display:dpf.Driver='x'", -1, nullptr, nullptr},
        {"1abc=1", -1, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        cfg_release();
        EXPECT_EQ(cfg_override(c.text), c.result) << c.text;
        if (c.key) {
            EXPECT_EQ(raw(nullptr, c.key), c.value) << c.text;
        } else {
            // A refused text must leave nothing behind, not even an entry with an empty value.
            EXPECT_EQ(cfg_list_keys(""), "") << c.text;
        }
    }
}

TEST_F(Cfg, MalformedFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* message;  // after "error in config file 'PATH' line "
    };
    // An unclosed block is named by the line that opened it: the last line of the file is
    // seldom where the brace is missing.
    const Case cases[] = {
        {"A {\n} x\n", "2: garbage after '}'"},
        {"A {\n} {\n", "2: garbage after '}'"},
        {"A {\n}x\n", "2: key '}x' is invalid"},
        {"K 1\nbad:key 2\n", "2: key 'bad:key' is invalid"},
        {"1st 2\n", "1: key '1st' is invalid"},
        {"Display a:b {\n}\n", "1: section 'a:b' is invalid"},
        {"Display a b {\n}\n", "1: section 'a b' is invalid"},
        {"K 1\n}\n", "2: unmatched closing brace"},
        {"A {\nK 1\n", "2: unbalanced braces\n  the block 'A {' of line 1 is never closed"},
        // A "." in a section name is a level when the section closes.
        {"Widget a.b {\n  K 1\n}\n", "3: unbalanced braces\n  the block 'Widget a.b {' of line 1 is never closed"},
        {"# only\n\nA {\n B {\n }\n", "5: unbalanced braces\n  the block 'A {' of line 3 is never closed"},
        {"Widget W {\n class 'Text'\nLayout L {\n Row1.Col1 'W'\n}\n",
         "5: unbalanced braces\n  the block 'Widget W {' of line 1 is never closed"},
    };
    for (const auto& c : cases) {
        cfg_release();
        EXPECT_EQ(read_config(c.text), -1) << c.text;
        EXPECT_EQ(err_, "error in config file '" + path_ + "' line " + c.message + "\n") << c.text;
        // A failed read leaves no file name set, even though the entries before the bad line may
        // already be stored.
        EXPECT_STREQ(cfg_file_path(), "") << c.text;
    }
}

TEST_F(Cfg, EntriesBeforeAFailureStay) {
    EXPECT_EQ(read_config("First 1\nA {\n  Second 2\n} extra\nThird 3\n"), -1);
    EXPECT_EQ(raw(nullptr, "First"), "1");
    EXPECT_EQ(raw("A", "Second"), "2");
    EXPECT_EQ(raw(nullptr, "Third"), "<missing>");
}

TEST_F(Cfg, LongLinesAreReadInPieces) {
    // 255 characters fill one read; the rest of the physical line is a line of its own.
    const std::string first = "K " + std::string(253, 'v');
    EXPECT_EQ(read_config(first + "tail 1\n}\n"), -1);
    EXPECT_EQ(raw(nullptr, "K"), std::string(253, 'v'));
    EXPECT_EQ(raw(nullptr, "tail"), "1");
    EXPECT_EQ(err_, "error in config file '" + path_ + "' line 3: unmatched closing brace\n");
}

TEST_F(Cfg, SectionPathIsBounded) {
    // "A" and 126 times ".B" make 253 characters; 256 bytes with the terminator is the most.
    std::string text = "A {\n";
    for (int i = 0; i < 126; ++i) text += "B {\n";
    std::string closes;
    for (int i = 0; i < 127; ++i) closes += "}\n";

    // The 253 characters of A and its B levels plus ".C" make 255, and the terminator brings that
    // to exactly 256. C closes itself; the 127 braces in closes are for A and the 126 B blocks.
    ASSERT_EQ(read_config(text + "C {\nK 1\n}\n" + closes), 0) << err_;
    std::string section = "A";
    for (int i = 0; i < 126; ++i) section += ".B";
    EXPECT_EQ(raw((section + ".C").c_str(), "K"), "1");

    cfg_release();
    EXPECT_EQ(read_config(text + "CC {\n"), -1);
    EXPECT_EQ(err_, "error in config file '" + path_ + "' line 128: section buffer overflow\n");

    // The section's name counts too.
    cfg_release();
    EXPECT_EQ(read_config(text + "C {\n}\nN x {\n"), -1);
    EXPECT_EQ(err_, "error in config file '" + path_ + "' line 130: section buffer overflow\n");
}

TEST_F(Cfg, DevNullIsAnEmptyConfiguration) {
    // Accepted although it is not a regular file. Unlike after a failed read, the path is kept as
    // the current file.
    ASSERT_EQ(read_path("/dev/null"), 0) << err_;
    EXPECT_EQ(cfg_list_keys(""), "");
    EXPECT_STREQ(cfg_file_path(), "/dev/null");
    EXPECT_EQ(err_, "");
}

TEST_F(Cfg, SecurityCheck) {
    // One group bit (0640) or one bit for others (0602), whether for reading or writing, is enough
    // to refuse the file. Mode 0400 further down passes, since the owner need not have write
    // access.
    EXPECT_EQ(read_config("Display 'x'\n", 0640), -1);
    EXPECT_EQ(err_, "security error: group or other have access to '" + path_ + "'\n");
    EXPECT_EQ(raw(nullptr, "Display"), "<missing>") << "an insecure file is not read";

    EXPECT_EQ(read_config("Display 'x'\n", 0602), -1);
    EXPECT_EQ(err_, "security error: group or other have access to '" + path_ + "'\n");

    EXPECT_EQ(read_config("Display 'x'\n", 0400), 0) << err_;

    const std::string missing = dir_.file("missing.conf");
    EXPECT_EQ(read_path(missing), -1);
    EXPECT_EQ(err_, "stat(" + missing + ") failed: No such file or directory\n");

    // A folder is no configuration; this one is private, so only that message appears.
    EXPECT_EQ(read_path(dir_.path()), -1);
    EXPECT_EQ(err_, "security error: '" + dir_.path() + "' is not a regular file\n");

    // Only the exact path of the null device is let through.
    EXPECT_EQ(read_path("/dev/zero"), -1);
    // Looks for the one message instead of comparing the whole output: the device's owner and mode
    // can add further complaints, depending on the user who runs the test.
    EXPECT_CONTAINS(err_, ("security error: '/dev/zero' is not a regular file\n"));
}

TEST_F(Cfg, SecurityCheckOwnerAndGroupAccessBothReported) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    path_ = dir_.file("foreign.conf");
    test::write_file(path_, "Display 'x'\n", 0640);
    // A group of -1 tells chown to leave the group alone, so just the owner changes here. Root can
    // read the file whatever its mode, so the refusal has to come from the check itself. Both
    // faults are reported in one go, the owner first.
    ASSERT_EQ(chown(path_.c_str(), 12345, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(read_path(path_), -1);
    EXPECT_EQ(err_, "security error: owner and/or group of '" + path_ + "' don't match\n" +
                        "security error: group or other have access to '" + path_ + "'\n");

    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    // The owner is right again and the mode is private, which leaves the foreign group as the
    // single fault.
    ASSERT_EQ(chown(path_.c_str(), geteuid(), 12345), 0);
    EXPECT_EQ(read_path(path_), -1);
    EXPECT_EQ(err_, "security error: owner and/or group of '" + path_ + "' don't match\n");
}

TEST_F(Cfg, DumpAtDebugLevelMasksSecrets) {
    // Level 2 turns on the dump after a successful read, where a password could otherwise reach
    // the terminal.
    verbose_level = 2;
    ASSERT_EQ(read_config("Display 'dpf'\n"
                          "Plugin POP3 {\n  password1 'hunter2'\n  server1 'mail'\n}\n"
                          "Plugin MPD {\n  PASS 'x1'\n  Pass 'x2'\n}\n"),
              0);
    EXPECT_EQ(out_.find("hunter2"), std::string::npos) << out_;
    // Quoted as stored: the random temporary folder name in the dump may hold "x1" itself.
    EXPECT_EQ(out_.find("'x1'"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("'x2'"), std::string::npos) << out_;
    // The notice masks the old and the new value and names the key as it was typed this time,
    // Pass. The dump below shows the stored first spelling, PASS. Its values line up behind the
    // longest key, Plugin:POP3.password1, and server1 stays readable.
    EXPECT_CONTAINS(out_, ("cfg: Warning: key <Plugin:MPD.Pass>: value <********> overwritten with <********>\n"));
    EXPECT_CONTAINS(out_, ("Dump of " + path_ + ":\n"
                                "  Display               'dpf'\n"
                                "  Plugin:MPD.PASS       ********\n"
                                "  Plugin:POP3.password1 ********\n"
                                "  Plugin:POP3.server1   'mail'\n"
                                " \n"));
    // The store keeps the real text.
    EXPECT_EQ(raw("Plugin:POP3", "password1"), "'hunter2'");

    verbose_level = 1;
    cfg_release();
    ASSERT_EQ(read_config("Display 'dpf'\n"), 0);
    EXPECT_EQ(out_, "") << "no dump below -vv";
}

TEST_F(Cfg, SecretThatFailsToCompileIsNotQuotedInTheMessages) {
    ASSERT_EQ(read_config("Plugin POP3 {\n  password1 hun'ter2\n  password2 'open\n  user1 bad'name\n}\n"
                          "Plugin Imon {\n  Pass 9x(y\n  Port 4x(y\n}\n"),
              0);
    testing::internal::CaptureStderr();
    // The value does not compile, so the given default comes back. The "?" would appear if the
    // lookup returned no value at all, which keeps the two outcomes apart.
    EXPECT_EQ(cfg_lookup("Plugin:POP3", "password1", "").value_or("?"), "");
    cfg_lookup("Plugin:POP3", "password2", "");  // reported, and still read as "open"
    int number = 0;
    EXPECT_EQ(cfg_lookup_number("Plugin:Imon", "Pass", 0, 0, -1, &number), -1);
    const std::string secret_errors = testing::internal::GetCapturedStderr();
    // Fragments are searched for, not just whole values, because a message may quote only the part
    // of an expression where evaluation stopped.
    for (const char* piece : {"hun", "ter2", "open", "9x", "(y"})
        EXPECT_EQ(secret_errors.find(piece), std::string::npos) << piece << " in " << secret_errors;
    EXPECT_CONTAINS(secret_errors, "Evaluator: unterminated string in <********>");

    // Other values are quoted as before, so that a typing error can be found.
    testing::internal::CaptureStderr();
    cfg_lookup("Plugin:POP3", "user1", "");
    cfg_lookup_number("Plugin:Imon", "Port", 0, 0, -1, &number);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_CONTAINS(errors, "bad'name");
    EXPECT_CONTAINS(errors, "4x(y");
}

TEST_F(Cfg, ListKeys) {
    ASSERT_EQ(read_config("Layout L1 {\n Row2.Col1 'b'\n Row1 {\n  Col1 'a'\n }\n}\n"
                          "Layout L10 {\n Row1.Col1 'c'\n}\n"
                          "layout l1x {\n a 1\n}\n"),
              0)
        << err_;
    // The keys come back in table order, so Row1 precedes Row2 although the file has them the
    // other way round. A section matches up to a "." and not as a bare prefix: L10 and l1x stay
    // out of L1, and "Layout" alone lists nothing because a ":" follows it in the stored keys.
    EXPECT_EQ(cfg_list_keys("Layout:L1"), "Row1.Col1|Row2.Col1");
    EXPECT_EQ(cfg_list_keys("LAYOUT:l1"), "Row1.Col1|Row2.Col1");
    EXPECT_EQ(cfg_list_keys("Layout:L10"), "Row1.Col1");
    EXPECT_EQ(cfg_list_keys("Layout"), "");
    EXPECT_EQ(cfg_list_keys("Layout:L1.Row1"), "Col1");
    EXPECT_EQ(cfg_list_keys("Nothing"), "");
}

TEST_F(Cfg, Rename) {
    ASSERT_EQ(cfg_override("Quiet=1"), 0);
    ASSERT_EQ(read_config("Layout L1 {\n row1.col1 'a'\n Layer 1 {\n  row1.col2 'b'\n }\n}\n"), 0) << err_;
    // Kept as a pointer, not copied: the comparison after the rename is of addresses and shows
    // that callers may go on using a value they looked up earlier.
    const char* before = cfg_lookup_raw("Layout:L1", "row1.col1", nullptr);

    EXPECT_EQ(cfg_rename("Layout:L1", "row1.col1", "Layer:1.row1.col1"), 0);
    EXPECT_EQ(raw("Layout:L1", "Layer:1.row1.col1"), "'a'");
    EXPECT_EQ(raw("Layout:L1", "row1.col1"), "<missing>");
    EXPECT_EQ(cfg_lookup_raw("Layout:L1", "Layer:1.row1.col1", nullptr), before) << "the value text does not move";
    // The renamed entry has moved to its new place in the order, next to the key that was read
    // from the Layer block.
    EXPECT_EQ(cfg_list_keys("Layout:L1"), "Layer:1.row1.col1|Layer:1.row1.col2");

    // The priority goes with the entry: the file cannot override a renamed -c entry.
    EXPECT_EQ(cfg_rename(nullptr, "Quiet", "Silent"), 0);
    ASSERT_EQ(cfg_override("Silent=3"), 0);
    EXPECT_EQ(raw(nullptr, "Silent"), "3");

    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_rename("Layout:L1", "row9.col9", "Layer:1.row9.col9"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "internal error: cfg_rename(Layout:L1, row9.col9, Layer:1.row9.col9) failed: entry not found!\n");

    // A clash is reported on standard output, so it is captured there, while a missing entry went
    // to standard error with the level still at 0. The target differs from the existing
    // Layer:1.row1.col2 in case alone, and that already counts as taken.
    verbose_level = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cfg_rename("Layout:L1", "Layer:1.row1.col1", "LAYER:1.ROW1.COL2"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "cfg_rename(Layout:L1, Layer:1.row1.col1, LAYER:1.ROW1.COL2) failed: entry already exists!\n");
    // A refused rename leaves the source entry under its old key.
    EXPECT_EQ(raw("Layout:L1", "layer:1.row1.col1"), "'a'");
}

TEST_F(Cfg, ReleaseEmptiesTheStore) {
    ASSERT_EQ(read_config("A 1\n"), 0);
    cfg_release();
    EXPECT_EQ(raw(nullptr, "A"), "<missing>");
    EXPECT_STREQ(cfg_file_path(), "");
}

TEST(CfgValidName, Rules) {
    struct Case {
        const char* name;
        bool key;      // without a leading digit
        bool section;  // with one
    };
    // An empty name passes in both forms. The first character may be a letter or "_", and a digit
    // when the second argument is true; "." and "-" are accepted later in the name but not at its
    // start. Bytes outside ASCII are refused.
    const Case cases[] = {
        {"", true, true},
        {"Driver", true, true},
        {"row1.col1", true, true},
        {"x-y_z", true, true},
        {"_x", true, true},
        {"1", false, true},
        {"1a", false, true},
        {".a", false, false},
        {"-a", false, false},
        {"a:b", false, false},
        {"a b", false, false},
        {"a\tb", false, false},
        {"caf\xc3\xa9", false, false},
        {"a'b", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg_valid_name(c.name, false), c.key) << c.name;
        EXPECT_EQ(cfg_valid_name(c.name, true), c.section) << c.name;
    }
}

// ---- lookups that evaluate ----

TEST_F(Cfg, LookupEvaluatesTheValue) {
    ASSERT_EQ(read_config("Display dpf {\n Driver 'DPF'\n}\n"
                          "Sum 1+2\n"
                          "Empty\n"
                          "Garbage 1 2\n"
                          "NoText ''\n"),
              0)
        << err_;
    EXPECT_EQ(cfg_lookup("Display:dpf", "Driver", nullptr), std::optional<std::string>("DPF"));
    EXPECT_EQ(cfg_lookup(nullptr, "Sum", nullptr), std::optional<std::string>("3"));
    // A key that is present without a value gives an empty text, not the default.
    // cfg_lookup_number differs here: it takes the default for such a key.
    EXPECT_EQ(cfg_lookup(nullptr, "Empty", "dflt"), std::optional<std::string>(""));
    EXPECT_EQ(cfg_lookup(nullptr, "Missing", "dflt"), std::optional<std::string>("dflt"));
    EXPECT_EQ(cfg_lookup(nullptr, "Missing", nullptr), std::nullopt);
    // The failing lookups print messages that are not the subject here, so both streams are
    // captured and dropped.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_lookup(nullptr, "Garbage", "dflt"), std::optional<std::string>("dflt"));
    EXPECT_EQ(cfg_lookup(nullptr, "Garbage", nullptr), std::nullopt);
    // The empty literal alone does not compile, so it falls back like any failing value.
    EXPECT_EQ(cfg_lookup(nullptr, "NoText", "dflt"), std::optional<std::string>("dflt"));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST_F(Cfg, LookupNumberBounds) {
    ASSERT_EQ(read_config("Quiet 7\n"
                          "Display dpf {\n  Size 7\n  Low -3\n  Frac 2.9\n  NegFrac -2.9\n  Empty\n  Expr 2*3\n}\n"),
              0)
        << err_;
    struct Case {
        const char* section;
        const char* key;
        int defval, min, max;
        int result, value;
    };
    // The result is 1 for a value within bounds, 0 when the default was used for a missing or
    // empty key, and -1 when the value was refused. A refused value is moved to the nearest bound:
    // 7 in 0..5 gives 5, and 7 in 8..10 gives 8. Fractions are cut towards zero, so 2.9 becomes 2
    // and -2.9 becomes -2.
    const Case cases[] = {
        {"Display:dpf", "Size", 1, 0, 5, -1, 5},
        {"Display:dpf", "Size", 1, 0, -1, 1, 7},
        {"Display:dpf", "Size", 1, 0, 7, 1, 7},
        {"Display:dpf", "Size", 1, 5, 5, 1, 7},  // a maximum not above the minimum is no bound
        {"Display:dpf", "Size", 1, 8, 10, -1, 8},
        {"Display:dpf", "Low", 1, 0, 10, -1, 0},
        {"Display:dpf", "Low", 1, -5, 10, 1, -3},
        {"Display:dpf", "Frac", 1, 0, 10, 1, 2},
        {"Display:dpf", "NegFrac", 1, -5, 10, 1, -2},
        {"Display:dpf", "Expr", 1, 0, 10, 1, 6},
        {"Display:dpf", "Empty", 4, 0, 10, 0, 4},
        {"Display:dpf", "Missing", 4, 0, 10, 0, 4},
        {nullptr, "Display:dpf.Size", 1, 0, -1, 1, 7},
    };
    for (const auto& c : cases) {
        // No case expects -99, so a lookup that forgets to set its output shows up.
        int value = -99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(cfg_lookup_number(c.section, c.key, c.defval, c.min, c.max, &value), c.result) << c.key;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(value, c.value) << c.key << " " << c.min << ".." << c.max;
    }

    testing::internal::CaptureStderr();
    int value = 0;
    cfg_lookup_number("Display:dpf", "Size", 1, 0, 5, &value);
    cfg_lookup_number("Display:dpf", "Low", 1, 0, 5, &value);
    // A null and an empty section must both give the bare key in the message, without a leading
    // dot.
    cfg_lookup_number(nullptr, "Quiet", 0, 0, 1, &value);
    cfg_lookup_number("", "Quiet", 0, 0, 1, &value);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "bad 'Display:dpf.Size' value '7' in " + path_ + ", maximum is 5\n" +
                  "bad 'Display:dpf.Low' value '-3' in " + path_ + ", minimum is 0\n" +
                  "bad 'Quiet' value '7' in " + path_ + ", maximum is 1\n" +
                  "bad 'Quiet' value '7' in " + path_ + ", maximum is 1\n");
}

TEST_F(Cfg, LookupNumberFailures) {
    ASSERT_EQ(read_config("Bad 1 2\nHuge 1000000*1000000\nTiny -1000000*1000000\n"), 0) << err_;
    int value = -99;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_lookup_number(nullptr, "Bad", 3, 0, 10, &value), -1);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // A value that cannot be evaluated gives the default, not a bound, although the result is -1
    // in both cases.
    EXPECT_EQ(value, 3);

    // Values beyond int are held at its ends, then checked against the bounds.
    EXPECT_EQ(cfg_lookup_number(nullptr, "Huge", 3, 0, -1, &value), 1);
    EXPECT_EQ(value, 2147483647);
    testing::internal::CaptureStderr();
    // The product is -1000000000000, held at -2147483648, which is what the message quotes. A
    // maximum of -1 lifts the upper bound only; the minimum of 0 still applies, so the result is
    // -1 and the value 0.
    EXPECT_EQ(cfg_lookup_number(nullptr, "Tiny", 3, 0, -1, &value), -1);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_CONTAINS(message, "value '-2147483648'");
    EXPECT_EQ(value, 0);
}

namespace {

// The check before a reload reads the new file without touching what the running program
// looks up, whether the new file is good or bad.
TEST_F(Cfg, CheckBeforeReloadLeavesTheStoreAsItIs) {
    ASSERT_EQ(read_config("Display 'old'\nWidget W {\n  width 3\n}\n"), 0);
    // The address is kept to show later that the entry was not replaced, even by an equal text.
    const char* stored = cfg_lookup_raw("Widget:W", "width", nullptr);
    const std::string next = dir_.file("next.conf");
    struct Case {
        const char* name;
        std::string text;
        unsigned mode;
        int result;
    };
    const Case cases[] = {
        {"good", "Display 'new'\nExtra 1\n", 0600, 0},
        {"unbalanced", "Display 'new'\nWidget W {\n", 0600, -1},
        {"readable by others", "Display 'new'\n", 0644, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(next, c.text, c.mode);
        testing::internal::CaptureStderr();
        EXPECT_EQ(cfg_check_readable(next.c_str()), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        // Ties messages to the result in both directions: a good file must be silent, and a bad
        // one must say why.
        EXPECT_EQ(err.empty(), c.result == 0) << err;
        EXPECT_EQ(raw(nullptr, "Display"), "'old'");
        // Extra exists just in the new file, so finding it would mean that the check had stored
        // entries. The Display line above covers the overwriting of an old one.
        EXPECT_EQ(raw(nullptr, "Extra"), "<missing>");
        EXPECT_EQ(cfg_lookup_raw("Widget:W", "width", nullptr), stored);
        EXPECT_EQ(std::string(cfg_file_path()), path_);
    }
    // A file that does not exist fails the check as well, so the caller can keep the running
    // configuration.
    EXPECT_EQ(cfg_check_readable(dir_.file("gone.conf").c_str()), -1);
}

}  // namespace
