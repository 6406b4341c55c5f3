#pragma once
// For tests that end a server or browser we started without holding its id:
// the process found by an argument of its own (a file only it was given).
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::winsys::testing {

// The process whose command line holds `word` as one argument; 0 when none does.
inline pid_t process_with_argument(const std::string& word) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(in, arg, '\0'))
            if (arg == word) return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

}  // namespace ostrel::winsys::testing
