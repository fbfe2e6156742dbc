// Simulated dot-matrix display written as a PNG file (being built; only its list so far).
#include <cstdio>

#include "drivers/drv.h"

namespace {
int image_list() {
    std::printf("PNG ");
    return 0;
}
}  // namespace

const Driver drv_Image = {"Image", image_list, nullptr, nullptr};
