// Placeholder until this module is built.
#include "drivers/drv.h"

const Driver drv_DPF = {"DPF", nullptr, nullptr, nullptr};
