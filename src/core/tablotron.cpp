// Placeholder until this module is built.
#include "core/globals.h"

int main(int argc, char** argv) {
    program_argc = argc;
    program_argv = argv;
    return 0;
}
