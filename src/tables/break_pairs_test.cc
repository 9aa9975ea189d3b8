/*
 * Reruns the pair table's generator to catch a stale or hand-edited table.
 */
#include "tables/break_pairs.h"

#include <gtest/gtest.h>

#include "tables/generator_check.h"

namespace txtsieve {
namespace {

TEST(BreakPairs, GeneratedRowsMatchTheGenerator) {
    // A missing interpreter says nothing about the table, so no failure.
    if (!testing::have_python3()) GTEST_SKIP() << "no python3 on PATH";
    testing::expect_generated_as_committed("make_break_pairs.py", "break_pairs.inc");
}

}  // namespace
}  // namespace txtsieve
