#pragma once
// The process's peak resident memory, for tests that bound what an input may
// make the process hold.
#include <cstddef>
#include <fstream>
#include <string>

namespace ostrel::testing {

// Sets the peak back to the memory resident now (Linux: clear_refs 5).
inline void reset_peak_resident_bytes() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident memory since the process started or the last reset, in
// bytes; 0 when it cannot be read.
inline std::size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

}  // namespace ostrel::testing
