// Lines of the interactive mode: libedit (loaded at run time) on a terminal, fgets elsewhere.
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
#include <dlfcn.h>
#include <editline/readline.h>

#include <type_traits>

#ifndef TABLOTRON_EDIT_LIBRARY
#define TABLOTRON_EDIT_LIBRARY "libedit.so.2"
#endif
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

// libedit (with the terminal libraries it brings) is loaded when a terminal asks for editing
// rather than linked: a daemon never edits a line and should not pay their pages. Without it
// the lines are read plainly, as from a pipe.
struct EditLibrary {
    decltype(&::readline) readline;
    decltype(&::using_history) using_history;
    decltype(&::stifle_history) stifle_history;
    decltype(&::read_history) read_history;
    decltype(&::write_history) write_history;
    decltype(&::add_history) add_history;
    decltype(&::clear_history) clear_history;
    std::remove_reference_t<decltype(::rl_readline_name)>* readline_name;
    std::remove_reference_t<decltype(::rl_getc_function)>* getc_function;
};

template <typename Pointer>
bool resolve(void* handle, const char* name, Pointer* out) {
    *out = reinterpret_cast<Pointer>(dlsym(handle, name));
    return *out != nullptr;
}

// Loaded once and kept: the history is written at the end, and the library never unloaded.
const EditLibrary* edit_library() {
    static EditLibrary table{};
    static const bool ready = [] {
        void* handle = dlopen(TABLOTRON_EDIT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        EditLibrary& t = table;
        if (resolve(handle, "readline", &t.readline) && resolve(handle, "using_history", &t.using_history) &&
            resolve(handle, "stifle_history", &t.stifle_history) && resolve(handle, "read_history", &t.read_history) &&
            resolve(handle, "write_history", &t.write_history) && resolve(handle, "add_history", &t.add_history) &&
            resolve(handle, "clear_history", &t.clear_history) && resolve(handle, "rl_readline_name", &t.readline_name) &&
            resolve(handle, "rl_getc_function", &t.getc_function))
            return true;
        dlclose(handle);
        return false;
    }();
    return ready ? &table : nullptr;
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
    const EditLibrary* edit = edit_library();
    if (edit == nullptr) {
        if (wait) std::setvbuf(stdin, nullptr, _IONBF, 0);
        return;
    }
    editing_ = true;
    // Before the editor starts: it takes its reading function once.
    if (wait) *edit->getc_function = read_char_after_wait;
    // The program name selects the settings for it in ~/.editrc.
    *edit->readline_name = "tablotron";
    edit->using_history();
    edit->stifle_history(HISTORY_LINES);
    history_path_ = line_reader_history_path();
    if (!history_path_.empty()) edit->read_history(history_path_.c_str());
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
    edit_library()->write_history(history_path_.c_str());
    edit_library()->clear_history();
#endif
}

bool LineReader::read(const char* prompt, std::string* line) {
#ifdef TABLOTRON_LIBEDIT
    if (editing_) {
        char* text = edit_library()->readline(prompt);
        if (text == nullptr) return false;
        *line = text;
        std::free(text);
        if (!line->empty()) edit_library()->add_history(line->c_str());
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
