// Entry point of the smart-screen tool.
#include "screentool/screentool.h"

int main(int argc, char** argv) { return screentool_main(argc, argv); }
