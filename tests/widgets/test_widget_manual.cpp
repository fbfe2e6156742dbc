// The reference manual must describe every widget class the display offers and every key each
// class reads: the classes come from the live registry and the keys from the table that finds
// mistyped keys, so a class that gains a key fails here until its entry is written.
#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "widget_fixture.h"
#include "widgets/widget_classes.h"
#include "widgets/widget_keys.h"

namespace {

const std::string manual_path = TEST_FIXTURES_DIR "/../../packaging/tablotron.conf.5";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The arguments of a request line, with roff's double quotes.
std::vector<std::string> arguments(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        std::string arg;
        if (line[i] == '"') {
            const std::size_t end = line.find('"', i + 1);
            arg = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            i = end == std::string::npos ? end : end + 1;
        } else {
            const std::size_t end = line.find(' ', i);
            arg = line.substr(i, end == std::string::npos ? std::string::npos : end - i);
            i = end;
        }
        args.push_back(arg);
    }
    return args;
}

// The words the manual sets in bold: all arguments of .B, every other one of .BR, .BI and .RB.
std::vector<std::string> bold_words(const std::string& line) {
    std::vector<std::string> words;
    const std::string request = line.substr(0, line.find(' '));
    const std::vector<std::string> args = arguments(line);
    for (std::size_t k = 0; k < args.size(); ++k) {
        const bool bold = request == ".B" || ((request == ".BR" || request == ".BI") && k % 2 == 0) ||
                          (request == ".RB" && k % 2 == 1);
        if (bold) words.push_back(lower(args[k]));
    }
    return words;
}

// The lines of the subsection whose heading names the class in quotes (class 'Bar', or one of
// classes 'Keypad' and 'GPO'), up to the next heading; empty when there is none.
std::vector<std::string> section_of(const std::string& page, const std::string& class_name) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        const bool heading = line.rfind(".SS", 0) == 0 || line.rfind(".SH", 0) == 0;
        if (heading) {
            inside = line.rfind(".SS", 0) == 0 && lower(line).find("'" + lower(class_name) + "'") != std::string::npos;
            if (inside) lines.push_back(line);
            continue;
        }
        if (inside) lines.push_back(line);
    }
    return lines;
}

class WidgetManual : public wtest::DrawnWidgetTest {};

TEST_F(WidgetManual, EveryClassAndEveryKeyHasAnEntry) {
    std::ifstream file(manual_path);
    ASSERT_TRUE(file) << manual_path;
    std::stringstream page;
    page << file.rdbuf();

    // The classes of a running display: the drawable ones and the timer.
    ASSERT_EQ(start(32, 48), 0) << err_;
    register_graphic_widgets();
    register_timer_widget();
    std::vector<std::string> classes = widget_class_names();
    ASSERT_GE(classes.size(), 5u);
    for (const char* name : widget_key_classes()) {
        bool known = false;
        for (const std::string& c : classes) known = known || strcasecmp(c.c_str(), name) == 0;
        if (!known) classes.emplace_back(name);
    }

    for (const std::string& name : classes) {
        const std::vector<const char*> keys = widget_class_keys(name.c_str());
        EXPECT_FALSE(keys.empty()) << "class " << name << " has no list of the keys it reads";
        const std::vector<std::string> section = section_of(page.str(), name);
        ASSERT_FALSE(section.empty()) << "class '" << name << "' has no section in " << manual_path;
        for (const char* key : keys) {
            bool found = false;
            for (const std::string& line : section)
                for (const std::string& word : bold_words(line)) found = found || word == lower(key);
            EXPECT_TRUE(found) << "key " << key << " of class '" << name << "' has no entry in " << manual_path;
        }
    }
}

// The reading rules themselves: bold words of each request, and the section a class heads.
TEST(WidgetManualRule, BoldWordsAndSections) {
    EXPECT_EQ(bold_words(".BR min \", \" max"), (std::vector<std::string>{"min", "max"}));
    EXPECT_EQ(bold_words(".B update"), (std::vector<std::string>{"update"}));
    EXPECT_EQ(bold_words(".RB ( pressed \" or \" released ),"), (std::vector<std::string>{"pressed", "released"}));
    EXPECT_EQ(bold_words("(expression) The value; min too."), (std::vector<std::string>{}));

    const std::string page = ".SS class 'Bar'\n.B length\n.SS classes 'Keypad' and 'GPO'\n.BR expression \", \" update .\n"
                             ".SH LAYOUT BLOCKS\n.B update\n";
    EXPECT_EQ(section_of(page, "bar").size(), 2u);
    EXPECT_EQ(section_of(page, "gpo"), (std::vector<std::string>{".SS classes 'Keypad' and 'GPO'",
                                                                 ".BR expression \", \" update ."}));
    EXPECT_TRUE(section_of(page, "graph").empty());
}

}  // namespace
