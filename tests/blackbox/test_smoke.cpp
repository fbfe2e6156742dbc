/*
 * Runs the program with -h and expects a non-negative exit code.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

TEST(Smoke, BinaryRuns) {
    auto r = test::run_tablotron({"-h"});
    EXPECT_GE(r.exit_code, 0);
}
