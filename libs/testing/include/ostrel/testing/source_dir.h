#pragma once
// The checkout's root, for tests that read the sample assets or test data.
// CTest sets OSTREL_SOURCE_DIR; a binary started by hand needs it set too.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

namespace ostrel::testing {

inline std::filesystem::path source_dir() {
    const char* dir = std::getenv("OSTREL_SOURCE_DIR");
    if (dir == nullptr || *dir == '\0') {
        ADD_FAILURE() << "OSTREL_SOURCE_DIR is not set (run the tests through ctest)";
        return std::filesystem::current_path();
    }
    return dir;
}

inline std::filesystem::path sample_assets() { return source_dir() / "assets"; }

}  // namespace ostrel::testing
