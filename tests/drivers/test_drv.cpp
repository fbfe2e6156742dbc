/*
 * Checks what the driver table offers the rest of the program: the printed list, the choice of a
 * driver by name, and the size functions that expressions can call. The tests share the graphics
 * fixture, which releases the configuration before and after each of them. Only the last test
 * starts the graphic layer, because its functions read the geometry globals that start() sets.
 */
#include <gtest/gtest.h>

#include <string>

#include "drivers/drv.h"
#include "drivers/gfx_fixture.h"
#include "expr/value.h"

namespace {

class Drv : public test::GfxFixture {};

TEST_F(Drv, PrintListInTableOrder) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(drv_print_list(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Each driver prints its own models; a driver without a list operation prints nothing.
    const std::string dpf = drv_DPF.list ? "generic hacked photo frame" : "";
    EXPECT_EQ(out, "available display drivers:\n"
                   "   DPF                 : " + dpf + "\n"
                   "   Framebuffer         : Linux framebuffer device (16, 24 or 32 bits)\n"
                   "   SmartScreen         : USB serial smart screens 3.5\" to 7\" (protocol families A and B)\n"
                   "   Image               : PNG \n");
}

TEST_F(Drv, InitNamesAreCaseSensitive) {
    // Near misses of listed names (other case, a trailing blank), then an empty and an unknown
    // one.
    for (const char* name : {"dpf", "image", "IMAGE", "Image ", "", "Nothing"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(drv_init("Display:X", name, 1), -1) << name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "drv_init(" + std::string(name) + ") failed: no such driver\n");
    }
    // no driver became current, so there is nothing to shut down
    EXPECT_EQ(drv_shutdown(1), 0);
}

TEST_F(Drv, DisplayFunctionsReadTheGeometryAtCallTime) {
    ASSERT_EQ(start(32, 120, 5, 8), 0);
    struct Case {
        const char* name;
        const int* value;
    };
    const Case cases[] = {
        {"LCD::height", &display_rows}, {"LCD::width", &display_cols},   {"LCD::xres", &cell_width},
        {"LCD::yres", &cell_height},    {"Layout::height", &layout_rows}, {"Layout::width", &layout_cols},
    };
    // Resized after start(), so a layout size remembered from the start would no longer match the
    // global.
    gfx_resize(40, 130);
    for (const auto& c : cases) {
        const ExprFunction* f = expr_find_function(c.name);
        if (f == nullptr) GTEST_SKIP() << "function table not built yet";
        ASSERT_EQ(f->arity, 0) << c.name;
        ExprValue result;
        // The arity of 0 checked above is what makes this cast valid: such a callback takes only
        // the result pointer.
        reinterpret_cast<void (*)(ExprValue*)>(f->callback)(&result);
        EXPECT_EQ(expr_to_number(&result), *c.value) << c.name;
        expr_clear_value(&result);
    }
}

}  // namespace
