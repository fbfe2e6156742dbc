// Main module: options, start-up, daemon mode, main loop, shutdown and restart.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/cfg.h"
#include "core/fmt.h"
#include "core/globals.h"
#include "core/log.h"
#include "app/line_reader.h"
#include "app/pidfile.h"
#include "app/preview.h"
#include "drivers/drv.h"
#include "expr/cfg_lookup.h"
#include "expr/evaluator.h"
#include "plugins/plugin.h"
#include "expr/value.h"
#include "sched/event.h"
#include "sched/timer.h"
#include "widgets/layout.h"
#include "widgets/widget_classes.h"

namespace {

constexpr const char* version_line =
    "Tablotron 0.11.0-SVN-1165 (mipsel-linux) photoframe/PNG image support/scaletext";
constexpr const char* notice_line =
    "Copyright (C) the Tablotron developers; free software, see the source for copying conditions.";

constexpr const char* usage_lines[] = {
    "usage:",
    " tablotron [-h]",
    " tablotron [-l]",
    " tablotron [-c key=value] [-i] [-f config-file] [-v] [-p pid-file]",
    " tablotron [-c key=value] [-F] [-f config-file] [-o output-file] [-q] [-v]",
    "",
    "options:",
    "  -h               help",
    "  -l               list available display drivers and plugins",
    "  -c <key>=<value> overwrite entries from the config-file",
    "  -i               enter interactive mode (after display initialisation)",
    "  -ii              enter interactive mode (before display initialisation)",
    "  -f <config-file> use configuration from <config-file> instead of /etc/tablotron.conf",
    "  -v               generate info messages",
    "  -vv              generate debugging messages",
    "  -p <pid-file>    specify a different pid-file location (default is /var/run/tablotron.pid)",
    "  -F               do not fork and detach (run in foreground)",
    "  -o <output-file> write picture to file (raster driver only)",
    "  -q               suppress startup and exit splash screen",
};

// The long forms users try first; --help is -h, and --version prints the version line.
constexpr int long_version = 256;
constexpr int long_preview = 257;
constexpr int long_size = 258;
constexpr int long_seconds = 259;
constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, long_version},
    {"preview", required_argument, nullptr, long_preview},
    {"size", required_argument, nullptr, long_size},
    {"seconds", required_argument, nullptr, long_seconds},
    {nullptr, 0, nullptr, 0},
};

// Set by the image that restarts itself to its own pid: the new image is then already
// detached and keeps that pid (and the PID file under it) instead of forking anew.
constexpr const char* restart_marker = "TABLOTRON_RESTART_PID";

void print_banner() {
    std::printf("%s\n%s\n", version_line, notice_line);
}

void print_usage() {
    print_banner();
    std::printf("\n");
    for (const char* line : usage_lines) std::printf("%s\n", line);
    std::fflush(stdout);
}

// Copy of the argument vector for the restart, taken before anything can change argv.
class SavedArgv {
public:
    SavedArgv(int argc, char** argv) : args_(argv, argv + argc) {
        for (std::string& arg : args_) pointers_.push_back(arg.data());
        pointers_.push_back(nullptr);
    }
    SavedArgv(const SavedArgv&) = delete;
    SavedArgv& operator=(const SavedArgv&) = delete;
    const char* first() const { return pointers_[0]; }
    char** argv() { return pointers_.data(); }
    // One more argument at the end, for the restart (a later option wins over an earlier).
    void append(const std::string& arg) {
        pointers_.pop_back();
        args_.push_back(arg);
        pointers_.clear();
        for (std::string& a : args_) pointers_.push_back(a.data());
        pointers_.push_back(nullptr);
    }

private:
    std::vector<std::string> args_;
    std::vector<char*> pointers_;
};

// A password given with -c would stay readable in the process listing of the daemon and of
// every worker: its value is blanked in the argument memory the system shows, once stored.
// The saved copy keeps it for the restart.
void hide_secret_value(char* option) {
    char* equals = std::strchr(option, '=');
    if (!equals || !cfg_is_secret(std::string(option, equals).c_str())) return;
    std::memset(equals + 1, ' ', std::strlen(equals + 1));
}

// Start-up report of a daemon to the process that started it, so that a start that fails
// after detaching is not taken for a success. A socket pair rather than a pipe: a send to a
// starter that is gone must give an error, not SIGPIPE.
struct StartupMessage {
    std::int32_t kind;
    std::int32_t value;
};
constexpr std::int32_t report_pid = 1;     // value: the daemon's process id
constexpr std::int32_t report_result = 2;  // value: the exit code (0: the main loop runs)
constexpr std::int32_t report_text = 3;    // value: length of the error message that follows
constexpr std::size_t report_text_max = 255;  // messages are cut to this length anyway

class StartupReport {
public:
    StartupReport() = default;
    ~StartupReport() { close_channel(); }
    StartupReport(const StartupReport&) = delete;
    StartupReport& operator=(const StartupReport&) = delete;

    void open(int fd) { fd_ = fd; }
    // From now on error messages also go up the channel: the daemon's terminal is gone, and
    // a machine without a system log would lose the reason of a failed start.
    void relay_errors() { log_set_error_relay(relay, this); }
    void send_pid(pid_t pid) { send(report_pid, static_cast<std::int32_t>(pid)); }
    // Sends the result once and closes the channel at once: workers forked later inherit
    // the descriptor, and the starter must not wait for them.
    void finish(int exit_code) {
        if (fd_ < 0) return;
        send(report_result, exit_code);
        close_channel();
    }

private:
    void send(std::int32_t kind, std::int32_t value) {
        if (fd_ < 0) return;
        const StartupMessage message{kind, value};
        while (::send(fd_, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }
    void close_channel() {
        if (fd_ >= 0) {
            log_set_error_relay(nullptr, nullptr);
            ::close(fd_);
        }
        fd_ = -1;
    }
    // One send for header and text, so messages of a worker and the daemon cannot interleave.
    static void relay(void* context, const char* text) {
        const int fd = static_cast<StartupReport*>(context)->fd_;
        if (fd < 0) return;
        const std::size_t length = std::min(std::strlen(text), report_text_max);
        char packet[sizeof(StartupMessage) + report_text_max];
        const StartupMessage header{report_text, static_cast<std::int32_t>(length)};
        std::memcpy(packet, &header, sizeof header);
        std::memcpy(packet + sizeof header, text, length);
        while (::send(fd, packet, sizeof header + length, MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }
    int fd_ = -1;
};

// Descriptors above 2 that the process was started with (from the launching shell). A
// daemon closes them when it detaches: it must not keep a terminal, a pipe of its starter or
// a lock file of someone else open for years. Taken first thing, so none of the program's own
// descriptors is among them.
class InheritedDescriptors {
public:
    InheritedDescriptors() {
        if (DIR* dir = opendir("/proc/self/fd")) {
            const int own = dirfd(dir);
            while (const dirent* entry = readdir(dir)) {
                const int fd = std::atoi(entry->d_name);
                if (fd > 2 && fd != own) fds_.push_back(fd);
            }
            closedir(dir);
            return;
        }
        for (long fd = sysconf(_SC_OPEN_MAX); fd >= 3; --fd)
            if (fcntl(static_cast<int>(fd), F_GETFD) >= 0) fds_.push_back(static_cast<int>(fd));
    }
    void close_all() {
        for (int fd : fds_) close(fd);
        fds_.clear();
    }

private:
    std::vector<int> fds_;
};

// In the starting process: prints an error message that the daemon relayed. False when the
// channel broke off.
bool print_relayed_text(int fd, std::int32_t length) {
    if (length < 0 || static_cast<std::size_t>(length) > report_text_max) return false;
    char text[report_text_max + 1];
    ssize_t got;
    while ((got = recv(fd, text, static_cast<std::size_t>(length), MSG_WAITALL)) < 0 && errno == EINTR) {
    }
    if (got != length) return false;
    text[length] = '\0';
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    return true;
}

// In the starting process: waits until the daemon reports its result and returns it as the
// exit code; 1 when the daemon ends without a word.
int wait_for_daemon(int fd) {
    pid_t daemon_pid = 0;
    bool daemon_gone = false;
    for (;;) {
        // A daemon that dies after forking a worker leaves its end of the channel open in
        // the worker, so silence is checked against the daemon's life from time to time.
        pollfd watch{fd, POLLIN, 0};
        const int ready = poll(&watch, 1, daemon_gone ? 0 : 250);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (daemon_gone) return 1;
            daemon_gone = daemon_pid > 0 && kill(daemon_pid, 0) < 0 && errno == ESRCH;
            continue;
        }
        StartupMessage message{};
        const ssize_t got = recv(fd, &message, sizeof message, MSG_WAITALL);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof message)) return 1;
        if (message.kind == report_result) return message.value;
        if (message.kind == report_pid) daemon_pid = message.value;
        if (message.kind == report_text && !print_relayed_text(fd, message.value)) return 1;
    }
}

// Double fork, so the daemon is no session leader and can never regain a terminal.
// Returns 0 in the daemon, -1 after a reported failure; the other processes end here.
int daemonize(StartupReport& report, InheritedDescriptors& inherited) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) < 0) {
        log_error("socketpair() failed: %s", std::strerror(errno));
        return -1;
    }
    std::fflush(nullptr);
    const pid_t first = fork();
    if (first < 0) {
        log_error("fork(#1) failed: %s", std::strerror(errno));
        close(channel[0]);
        close(channel[1]);
        return -1;
    }
    if (first > 0) {
        close(channel[1]);
        const int code = wait_for_daemon(channel[0]);
        if (code != 0) std::fprintf(stderr, "tablotron: start-up failed, see the system log for the reason\n");
        _exit(code);
    }
    close(channel[0]);
    report.open(channel[1]);

    if (setsid() < 0) {
        log_error("setsid() failed: %s", std::strerror(errno));
        return -1;
    }
    const pid_t second = fork();
    if (second < 0) {
        log_error("fork(#2) failed: %s", std::strerror(errno));
        return -1;
    }
    if (second > 0) _exit(0);
    report.send_pid(getpid());

    if (chdir("/") < 0) {
        log_error("chdir(\"/\") failed: %s", std::strerror(errno));
        return -1;
    }
    umask(0);
    if (std::freopen("/dev/null", "r", stdin) == nullptr) {
        log_error("freopen (/dev/null) failed: %s", std::strerror(errno));
        return -1;
    }
    const int null_fd = open("/dev/null", O_WRONLY, 0666);
    if (null_fd < 0) {
        log_error("open (/dev/null) failed: %s", std::strerror(errno));
        return -1;
    }
    std::fflush(stdout);
    dup2(null_fd, STDOUT_FILENO);
    std::fflush(stderr);
    dup2(null_fd, STDERR_FILENO);
    close(null_fd);
    inherited.close_all();
    report.relay_errors();
    return 0;
}

// A daemon works in "/", so a relative -f, -o or -p is taken from the directory it was
// started in. The full path also goes to the saved command line, for the restart.
void make_absolute(const char*& path, std::string& storage, char option, SavedArgv& saved) {
    if (path == nullptr || path[0] == '/' || path[0] == '\0') return;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return;
    storage = std::string(cwd) + "/" + path;
    std::free(cwd);
    path = storage.c_str();
    saved.append(std::string("-") + option);
    saved.append(storage);
}

// True in an image that a restart started: the marker holds this very process id.
bool take_restart_marker() {
    const char* marker = std::getenv(restart_marker);
    const bool restarted = marker && std::atol(marker) == static_cast<long>(getpid());
    unsetenv(restart_marker);
    return restarted;
}

void print_value(ExprValue* value) {
    switch (value->kind) {
    case EXPR_NUMBER:
        std::printf("%g\n", value->number);
        break;
    case EXPR_STRING:
        std::printf("'%s'\n", value->string);
        break;
    case EXPR_NUMBER | EXPR_STRING:
        std::printf("'%s' (%g)\n", value->string, value->number);
        break;
    default:
        std::printf("internal error: unknown result type %d\n", static_cast<int>(value->kind));
        break;
    }
}

void note_input(int, void* data) { *static_cast<bool*>(data) = true; }

// While something runs from the loop (a broker's connection, its retry timer), the wait for
// the next line is the main loop's wait, so that what arrives meanwhile is taken in.
void wait_for_input() {
    if (!fd_watch_any_active() && !timer_any_active()) return;
    bool ready = false;
    const int handle = fd_watch_add(note_input, nullptr, &ready, STDIN_FILENO, 1, 0, 1);
    while (!ready)
        if (event_loop_pass() < 0) break;
    fd_watch_remove(handle);
}

void interactive_mode() {
    LineReader reader(wait_for_input);
    std::printf("\n");
    std::string line;
    while (reader.read("eval> ", &line)) {
        if (line.empty()) continue;
        const unsigned long messages = expr_compile_messages();
        ExprNode* compiled = nullptr;
        const int compile_result = expr_compile(line.c_str(), &compiled);
        const ExprTree tree(compiled);
        // A line the compiler had to report on shows its message and no value, whichever
        // the error: some leave a tree behind that would print as ''.
        if (compile_result == 0 && expr_compile_messages() == messages) {
            ExprValue value;
            expr_evaluate(tree.get(), &value);
            print_value(&value);
            expr_clear_value(&value);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Only records the signal; the main loop sees it before its next pass.
void record_signal(int number) { got_signal = number; }

void set_sighup_blocked(bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void install_signal_handler() {
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the signal has to cut the main loop's wait short.
    action.sa_flags = 0;
    for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(number, &action, nullptr);
    // Blocked across a restart (the mask and a pending SIGHUP survive execv): a reload asked
    // for while the new image started is honoured now, instead of killing it.
    set_sighup_blocked(false);
}

// What start-up has acquired so far. release() gives it back in the fixed shutdown order;
// the destructor does the same on every early way out.
class Lifecycle {
public:
    Lifecycle() = default;
    ~Lifecycle() { release(); }
    Lifecycle(const Lifecycle&) = delete;
    Lifecycle& operator=(const Lifecycle&) = delete;

    void plugins_started() { plugins_ = true; }
    void driver_started(int quiet) {
        driver_ = true;
        quiet_ = quiet;
    }
    void pidfile_taken(const char* path) { pid_path_ = path; }

    void release() {
        if (driver_) {
            drv_shutdown(quiet_);
            release_widgets();
        }
        driver_ = false;
        if (pid_path_) pidfile_release(pid_path_);
        pid_path_ = nullptr;
        cfg_release();
        if (plugins_) plugins_exit();
        plugins_ = false;
        group_timer_release();
        timer_release();
        fd_event_release();
    }

private:
    const char* pid_path_ = nullptr;  // set while this process holds the PID file
    bool plugins_ = false;
    bool driver_ = false;
    int quiet_ = 0;
};

// Marks every descriptor above 2 close-on-exec and executes the saved command line again.
// Returns only if that failed (reported).
void restart(SavedArgv& saved) {
    log_debug("tablotron: restarting...");
    // Until the new image has its handler, a SIGHUP would end it with the default action.
    set_sighup_blocked(true);
    for (long fd = sysconf(_SC_OPEN_MAX); fd >= 3; --fd) {
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    if (detached) setenv(restart_marker, std::to_string(getpid()).c_str(), 1);
    if (saved.first()) execv(saved.first(), saved.argv());
    const int error = saved.first() ? errno : ENOENT;
    unsetenv(restart_marker);
    set_sighup_blocked(false);
    log_error("execv() failed: %s", std::strerror(error));
}

// A restart into a configuration that no longer reads would end the daemon and leave the
// display dark; such a reload is refused and the running configuration kept.
bool reload_possible(const char* config_path) {
    if (cfg_check_readable(config_path) == 0) return true;
    log_error("tablotron: not reloading, keeping the running configuration");
    return false;
}
int run(int argc, char** argv, StartupReport& report, InheritedDescriptors& inherited) {
    SavedArgv saved(argc, argv);
    const bool restarted = take_restart_marker();

    const char* config_path = "/etc/tablotron.conf";
    const char* pid_path = "/var/run/tablotron.pid";
    int interactive = 0;
    int list = 0;
    int quiet = 0;
    PreviewOptions preview;
    bool preview_only_option = false;  // --size or --seconds given

    // Overrides stored by -c before a bad option are released on the way out as well.
    Lifecycle lifecycle;
    int option;
    while ((option = getopt_long(argc, argv, "c:Ff:hilo:qvp:", long_options, nullptr)) != -1) {
        switch (option) {
        case long_version:
            std::printf("%s\n", version_line);
            std::fflush(stdout);
            return 0;
        case long_preview:
            preview.path = optarg;
            break;
        case long_size:
            preview_only_option = true;
            if (!preview_parse_size(optarg, &preview)) {
                std::fprintf(stderr, "%s: illegal argument --size '%s' (width x height in pixels, as 320x240)\n",
                             argv[0], optarg);
                return 2;
            }
            break;
        case long_seconds:
            preview_only_option = true;
            if (!preview_parse_seconds(optarg, &preview)) {
                std::fprintf(stderr, "%s: illegal argument --seconds '%s'\n", argv[0], optarg);
                return 2;
            }
            break;
        case 'c':
            if (cfg_override(optarg) < 0) {
                std::fprintf(stderr, "%s: illegal argument -c '%s'\n", argv[0], optarg);
                return 2;
            }
            hide_secret_value(optarg);
            break;
        case 'F':
            ++foreground_mode;
            break;
        case 'f':
            config_path = optarg;
            break;
        case 'h':
            print_usage();
            return 0;
        case 'i':
            ++interactive;
            break;
        case 'l':
            ++list;
            break;
        case 'o':
            output_file = optarg;
            break;
        case 'p':
            pid_path = optarg;
            break;
        case 'q':
            ++quiet;
            break;
        case 'v':
            ++verbose_level;
            break;
        default:
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: illegal option %s\n", argv[0], argv[optind]);
        return 2;
    }
    if (preview_only_option && preview.path == nullptr) {
        std::fprintf(stderr, "%s: --size and --seconds go with --preview FILE.png\n", argv[0]);
        return 2;
    }
    if (interactive > 0 || preview.path) foreground_mode = 1;
    std::string absolute_config, absolute_pid, absolute_output;
    make_absolute(config_path, absolute_config, 'f', saved);
    make_absolute(pid_path, absolute_pid, 'p', saved);
    make_absolute(output_file, absolute_output, 'o', saved);

    if (list > 0) {
        print_banner();
        std::printf("\n");
        drv_print_list();
        std::printf("\n");
        plugins_print_list();
        std::printf("\n");
        std::fflush(stdout);
        return 0;
    }

    log_info("%s starting", version_line);
    if (foreground_mode == 0 && (saved.first() == nullptr || saved.first()[0] != '/'))
        log_info("invoked without full path; restart may not work!");

    if (cfg_read_file(config_path) < 0) {
        log_error("Error reading configuration. Exit!");
        return 1;
    }
    lifecycle.plugins_started();
    if (plugins_init() < 0) {
        log_error("Error initializing plugins. Exit!");
        return 1;
    }

    const auto display = cfg_lookup(nullptr, "Display", nullptr);
    if (!display || display->empty()) {
        log_error("missing 'Display' entry in %s!", cfg_file_path());
        cfg_explain_missing(nullptr, "Display");
        return 1;
    }
    char section[32];
    fmt_bounded(section, sizeof section, "Display:%s", display->c_str());
    const auto driver = cfg_lookup(section, "Driver", nullptr);
    if (!driver || driver->empty()) {
        log_error("missing '%s.Driver' entry in %s!", section, cfg_file_path());
        cfg_explain_missing(section, "Driver");
        return 1;
    }

    if (preview.path) return preview_run(preview, section, driver->c_str());

    if (foreground_mode == 0) {
        log_debug("tablotron: going background...");
        if (!restarted && daemonize(report, inherited) < 0) return 1;
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
        const int holder = pidfile_acquire(pid_path);
        if (holder > 0) {
            log_error("tablotron already running as process %d", holder);
            return 1;
        }
        if (holder < 0) return 1;
        detached = 1;
        lifecycle.pidfile_taken(pid_path);
    }

    if (interactive >= 2) {
        interactive_mode();
        return 0;
    }

    if (quiet == 0) cfg_lookup_number(nullptr, "Quiet", 0, 0, 1, &quiet);

    log_debug("tablotron: initializing driver %s", driver->c_str());
    // Registered as started before the call: a failed start is shut down like a good one,
    // so whatever it had set up is given back.
    lifecycle.driver_started(quiet);
    if (drv_init(section, driver->c_str(), quiet) < 0) {
        log_error("Error initializing driver %s: Exit!", driver->c_str());
        return 1;
    }
    register_graphic_widgets();
    register_timer_widget();

    if (interactive == 1) {
        interactive_mode();
        return 0;
    }

    if (layout_load_configured() != 0) return 1;

    // Handlers first: the line tells whoever watches the log that signals are honoured now.
    install_signal_handler();
    log_debug("tablotron: starting main loop");
    report.finish(0);

    for (;;) {
        while (got_signal == 0)
            if (event_loop_pass() < 0) break;
        if (got_signal != SIGHUP || reload_possible(config_path)) break;
        got_signal = 0;
    }
    if (got_signal != 0) log_debug("tablotron: got signal %d", static_cast<int>(got_signal));

    log_debug("tablotron: leaving main loop");
    lifecycle.release();
    if (got_signal != SIGHUP) return 0;
    restart(saved);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
    // Large buffers (screens, transfers, pictures) straight from the kernel and back to it when
    // freed, instead of holes in the heap that stay resident: a fixed threshold, which glibc
    // would otherwise raise after the first such buffer is freed.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
#endif
    // Workers overwrite argv[0] in place so that process listings show their names.
    program_argc = argc;
    program_argv = argv;
    InheritedDescriptors inherited;
    StartupReport report;
    const int code = run(argc, argv, report, inherited);
    // A daemon that ends before its main loop tells the process that started it.
    report.finish(code);
    return code;
}
