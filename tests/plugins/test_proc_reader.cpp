// The line reader shared by the file readers: overlong lines keep their start and lose their
// rest, and a NUL byte inside a line does not cost the next line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugins/proc_reader.h"

namespace {

// The lines read_line gives for a text, read with a buffer of the given size.
std::vector<std::string> lines_of(const std::string& text, int size) {
    std::vector<std::string> lines;
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(file, nullptr);
    if (!file) return lines;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    while (read_line(file, buffer.data(), size)) lines.emplace_back(buffer.data());
    std::fclose(file);
    return lines;
}

TEST(ReadLine, LinesAsStored) {
    struct Case {
        const char* name;
        std::string text;
        int size;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"plain", "a\nb\n", 16, {"a\n", "b\n"}},
        {"last line without its end", "a\nb", 16, {"a\n", "b"}},
        {"overlong line keeps its start", "abcdefghij\nk\n", 5, {"abcd", "k\n"}},
        {"line end just fits", "abc\nk\n", 5, {"abc\n", "k\n"}},
        {"line end one past the buffer", "abcd\nk\n", 5, {"abcd", "k\n"}},
        {"NUL in the last place of a filled buffer", std::string("abc\0\nk\n", 7), 5, {"abc", "k\n"}},
        {"overlong rest of many blocks", std::string(2000, 'x') + "\nk\n", 8, {"xxxxxxx", "k\n"}},
        {"NUL inside a line", std::string("ab\0cd\nnext\n", 11), 16, {"ab", "next\n"}},
        {"NUL inside an overlong line's rest", std::string("abcdefg\0hi\nnext\n", 16), 7, {"abcdef", "next\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.text, c.size), c.lines) << c.name;
}

}  // namespace
