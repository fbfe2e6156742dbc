// Entry point of the frame tool.
#include "dpftool/dpftool.h"

int main(int argc, char** argv) { return dpftool_main(argc, argv); }
