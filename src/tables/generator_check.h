#pragma once

// For the tests of the tables that a script of src/tables/ writes: running
// the script again must give the committed file byte for byte.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "streams/test_support.h"

namespace txtsieve::testing {

inline bool have_python3() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Runs `script` into a fresh file and expects the committed `table` to hold
// the same bytes.
inline void expect_generated_as_committed(const std::string& script, const std::string& table) {
    TempDir dir;
    const std::string source = TXTSIEVE_SOURCE_DIR "/src/tables/";
    const std::string out = dir.path(table);
    const std::string command = "python3 '" + source + script + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string generated = read_file(out);
    const std::string committed = read_file(source + table);
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(generated == committed) << "run " << script << " again to refresh " << table;
}

}  // namespace txtsieve::testing
