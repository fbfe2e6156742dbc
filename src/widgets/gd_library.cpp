// Loads libgd at run time and keeps its functions in one table.
#include "widgets/gd_library.h"

#include <dlfcn.h>
#include <gd.h>

#include <memory>
#include <string>
#include <type_traits>

#include "core/log.h"

#ifndef TABLOTRON_GD_LIBRARY
#define TABLOTRON_GD_LIBRARY "libgd.so.3"
#endif

namespace {

struct Closer {
    void operator()(void* handle) const { dlclose(handle); }
};

// tried and ready are separate so that a failed load is remembered: with tried set and ready
// false, later calls get nullptr without opening the file again.
struct Loaded {
    std::unique_ptr<void, Closer> handle;
    GdLibrary table{};
    bool tried = false;
    bool ready = false;
    std::string file_name = TABLOTRON_GD_LIBRARY;
};

Loaded loaded;

// The table's types are libgd's own: a changed prototype fails to build.
static_assert(std::is_same_v<decltype(&gdImageCreateFromPng), decltype(GdLibrary::create_from_png)>);
static_assert(std::is_same_v<decltype(&gdImageDestroy), decltype(GdLibrary::destroy)>);
static_assert(std::is_same_v<decltype(&gdImageGetTrueColorPixel), decltype(GdLibrary::get_true_color_pixel)>);

// Function is deduced from the table member, so the cast takes the pointer type declared there.
// *out is written only when the symbol is found.
template <typename Function>
bool resolve(const char* name, Function* out) {
    void* symbol = dlsym(loaded.handle.get(), name);
    if (!symbol) {
        log_error("cannot load the PNG library %s: no function %s", loaded.file_name.c_str(), name);
        return false;
    }
    *out = reinterpret_cast<Function>(symbol);
    return true;
}

bool load() {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
    // library's symbols out of the lookup of libraries loaded afterwards.
    loaded.handle.reset(dlopen(loaded.file_name.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!loaded.handle) {
        // dlerror() clears its message when read, so it is called once and kept.
        const char* why = dlerror();
        log_error("cannot load the PNG library %s: %s", loaded.file_name.c_str(), why ? why : "not found");
        return false;
    }
    GdLibrary& t = loaded.table;
    if (resolve("gdImageCreateFromPng", &t.create_from_png) && resolve("gdImageDestroy", &t.destroy) &&
        resolve("gdImageGetTrueColorPixel", &t.get_true_color_pixel))
        return true;
    // An earlier lookup may have filled its entry already. The table is emptied so that no pointer
    // into the unloaded library remains.
    t = {};
    loaded.handle.reset();
    return false;
}

}  // namespace

const GdLibrary* gd_library() {
    if (!loaded.tried) {
        loaded.tried = true;
        loaded.ready = load();
    }
    return loaded.ready ? &loaded.table : nullptr;
}

void gd_library_reset(const char* file_name) {
    // Pointers from gd_library() still point at the table, but its entries become null until the
    // next load.
    loaded.handle.reset();
    loaded.table = {};
    loaded.tried = false;
    loaded.ready = false;
    loaded.file_name = file_name ? file_name : TABLOTRON_GD_LIBRARY;
}
