/*
 * Checks the sorted table of named references through both of its searches: the hashed one for a
 * whole name and the narrowing one that takes a byte at a time. Expectations come mostly from the
 * table itself, so each row is looked up by its own name. The first test alone needs python3 and
 * is skipped without it.
 */
#include "tables/named_references.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tables/generator_check.h"

namespace txtsieve {
namespace {

TEST(NamedReferences, GeneratedRowsMatchTheGenerator) {
    if (!testing::have_python3()) GTEST_SKIP() << "no python3 on PATH";
    testing::expect_generated_as_committed("make_named_references.py", "named_references.inc");
}

// Narrowing byte by byte along each name ends on that name as the first row,
// the way the tokenizer finds it.
TEST(NamedReferences, EveryNameIsFoundByNarrowing) {
    const auto all = named_references();
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::size_t low = 0, high = all.size();
        for (std::size_t k = 0; k < all[i].name.size(); ++k) {
            narrow_named_references(low, high, k, all[i].name[k]);
            ASSERT_LT(low, high) << all[i].name;
        }
        // A name that ends sorts before the longer ones it begins, so its row comes first: after
        // "amp" the run still holds "amp;" too, but low is at "amp".
        EXPECT_EQ(low, i) << all[i].name;
        EXPECT_LE(i, high);
    }
}

TEST(NamedReferences, EveryNameIsFoundWholeAndNoOtherText) {
    for (const NamedReference& r : named_references()) {
        ASSERT_EQ(find_named_reference(r.name), &r) << r.name;
        const std::string longer = std::string(r.name) + "x";
        // A name with a byte added or dropped may be a row of its own, as "amp" is beside "amp;",
        // so a hit is allowed when it is exact.
        EXPECT_TRUE(find_named_reference(longer) == nullptr || find_named_reference(longer)->name == longer);
        const std::string_view shorter = r.name.substr(0, r.name.size() - 1);
        EXPECT_TRUE(find_named_reference(shorter) == nullptr || find_named_reference(shorter)->name == shorter);
    }
    // At 33 bytes this is one over kNamedReferenceMaxName, so the length check refuses it before
    // any hashing.
    EXPECT_EQ(find_named_reference("CounterClockwiseContourIntegral;;"), nullptr);
    EXPECT_EQ(find_named_reference("Amp;"), nullptr);
    EXPECT_EQ(find_named_reference("amp;x"), nullptr);
    EXPECT_EQ(find_named_reference(""), nullptr);
    EXPECT_EQ(find_named_reference("\xFF"), nullptr);
}

TEST(NamedReferences, LegacyNamesWithoutSemicolonAndTwoCodePointValues) {
    const auto all = named_references();
    std::size_t without = 0;
    for (const NamedReference& r : all) without += r.name.back() != ';';
    EXPECT_EQ(without, 106u);
    std::size_t low = 0, high = all.size();
    for (std::size_t k = 0; k < 3; ++k) narrow_named_references(low, high, k, "nGt;"[k]);
    ASSERT_LT(low, high);
    narrow_named_references(low, high, 3, ';');
    ASSERT_EQ(high - low, 1u);
    EXPECT_EQ(all[low].value, "\xE2\x89\xAB\xE2\x83\x92");  // U+226B U+20D2
    low = 0, high = all.size();
    // Some names begin with 'Q' but none with "Qz": a byte without rows must leave an empty run.
    narrow_named_references(low, high, 0, 'Q');
    narrow_named_references(low, high, 1, 'z');
    EXPECT_EQ(low, high);
}

}  // namespace
}  // namespace txtsieve
