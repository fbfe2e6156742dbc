// Lines of the interactive mode: libedit on a terminal, fgets elsewhere.
#include "app/line_reader.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef TABLOTRON_LIBEDIT
#include <editline/readline.h>
#endif

namespace {

// Enough for every expression typed by hand; older lines fall off the front.
[[maybe_unused]] constexpr int HISTORY_LINES = 500;

// The line editor reads through a plain function: the wait is handed to it here.
void (*input_wait)() = nullptr;

#ifdef TABLOTRON_LIBEDIT
int read_char_after_wait(FILE* stream) {
    if (input_wait) input_wait();
    unsigned char c = 0;
    ssize_t got;
    while ((got = ::read(fileno(stream), &c, 1)) < 0 && errno == EINTR) {
    }
    return got == 1 ? c : EOF;
}
#endif

}  // namespace

std::string line_reader_history_path() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* entry = getpwuid(getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || *home == '\0') return "";
    return std::string(home) + "/.tablotron_history";
}

LineReader::LineReader(void (*wait)()) {
    input_wait = wait;
#ifdef TABLOTRON_LIBEDIT
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        // Unbuffered: a line read ahead into the stream's buffer would not end the wait.
        if (wait) std::setvbuf(stdin, nullptr, _IONBF, 0);
        return;
    }
    editing_ = true;
    // Before the editor starts: it takes its reading function once.
    if (wait) rl_getc_function = read_char_after_wait;
    // The program name selects the settings for it in ~/.editrc.
    rl_readline_name = "tablotron";
    using_history();
    stifle_history(HISTORY_LINES);
    history_path_ = line_reader_history_path();
    if (!history_path_.empty()) read_history(history_path_.c_str());
#else
    if (wait) std::setvbuf(stdin, nullptr, _IONBF, 0);
#endif
}

LineReader::~LineReader() {
    input_wait = nullptr;
#ifdef TABLOTRON_LIBEDIT
    if (!editing_ || history_path_.empty()) return;
    // Typed expressions may hold a password: the file is the user's alone, made so before
    // anything is written into it.
    const int fd = open(history_path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);
    close(fd);
    write_history(history_path_.c_str());
    clear_history();
#endif
}

bool LineReader::read(const char* prompt, std::string* line) {
#ifdef TABLOTRON_LIBEDIT
    if (editing_) {
        char* text = readline(prompt);
        if (text == nullptr) return false;
        *line = text;
        std::free(text);
        if (!line->empty()) add_history(line->c_str());
        return true;
    }
#endif
    std::printf("%s", prompt);
    std::fflush(stdout);
    // Lines longer than the buffer are read in pieces, each evaluated on its own.
    char buffer[1024];
    // A last line without a line feed is read too, not dropped.
    if (input_wait) input_wait();
    if (!std::fgets(buffer, sizeof buffer, stdin)) return false;
    buffer[std::strcspn(buffer, "\n")] = '\0';
    *line = buffer;
    return true;
}
