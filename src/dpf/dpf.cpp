// Placeholder until this module is built.
#include "dpf/dpf.h"
