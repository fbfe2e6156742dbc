// Placeholder until this module is built.
#include "drivers/drv.h"

const Driver drv_Image = {"Image", nullptr, nullptr, nullptr};
