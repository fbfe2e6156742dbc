// Lines of the interactive mode. On a terminal: line editing and a history kept in
// ~/.tablotron_history (when built with libedit); elsewhere plain reads, byte for byte as
// typed into a pipe.
#pragma once

#include <memory>
#include <string>

class LineReader {
public:
    // wait, when given, is called whenever input is waited for: the main loop's work goes on
    // while a line is typed.
    explicit LineReader(void (*wait)() = nullptr);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Prints the prompt and reads one line without its line feed; false at the end of input.
    // On a pipe a line longer than 1023 bytes comes in pieces, each a line of its own.
    bool read(const char* prompt, std::string* line);
    // True when lines come from a terminal with editing.
    bool editing() const { return editing_; }

private:
    bool editing_ = false;
    std::string history_path_;
};

// The history file of the user: $HOME/.tablotron_history, else from the password database;
// "" when there is no home.
std::string line_reader_history_path();
