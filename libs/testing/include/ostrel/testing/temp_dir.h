/*
 * Ties a uniquely named directory to one object's lifetime, so tests in parallel processes don't
 * share files.
 */
#pragma once
// A fresh directory under the system temporary folder, removed with everything in it.
#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace ostrel::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        auto base = std::filesystem::temp_directory_path();
        for (;;) {
            path_ = base / ("ostrel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
            // False means the directory already exists, perhaps left by an earlier process with
            // the same id, so the next number is tried.
            if (std::filesystem::create_directory(path_)) break;
        }
    }
    ~TempDir() {
        std::error_code ec;
        // Passing `ec` keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path_, ec);
    }
    // A copy's destructor would delete the directory still in use by the other object.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

}  // namespace ostrel::testing
