// Plugin 'button_exec': starts a program, typically from a key binding, without waiting.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "expr/value.h"
#include "plugins/plugins.h"
#include "sched/worker.h"

namespace {

// button_exec(program, arguments...): "0" once the program has been started, "" when there
// is no program or no process for it.
//
// The program runs in a grandchild that is left to init: the intermediate child ends at
// once and is reaped here. So no zombie stays behind, and SIGCHLD keeps its default,
// which the commands that exec workers and other plugins run and wait for depend on.
void my_button_exec(ExprValue* result, int argc, ExprValue** argv) {
    if (argc < 1) {
        expr_set_string(result, "");
        return;
    }
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) {
        const char* word = expr_to_string(argv[i]);
        words.emplace_back(word ? word : "");
        log_info("%s", words.back().c_str());
    }
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const pid_t program = fork();
        if (program == 0) {
            restore_child_signals();
            log_info("executing program");
            execvp(arguments[0], arguments.data());
            const int error = errno;
            log_info("executing program failed");
            log_info("%s", std::strerror(error));
            _exit(0);
        }
        _exit(program < 0 ? 1 : 0);
    }
    int status = 0;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        log_info("weird error has occurred. couldn't fork.");
        // Not left as it was: the value of the last press would claim this one started.
        expr_set_string(result, "");
        return;
    }
    expr_set_string(result, "0");
}

}  // namespace

int plugin_init_button_exec() {
    expr_register_function("button_exec", -1, my_button_exec);
    return 0;
}

void plugin_exit_button_exec() {}
