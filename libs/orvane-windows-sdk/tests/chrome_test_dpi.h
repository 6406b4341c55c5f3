#pragma once
// Runs a test body at a fixed chrome DPI and puts the thread's override back.
#include <cstdint>

#include "orvane/windows/chrome/support.h"

namespace orvane::windows {

class ChromeTestDpi {
public:
    explicit ChromeTestDpi(std::uint32_t dpi) : previous_(chrome::enter_dpi(dpi)) {}
    ~ChromeTestDpi() { chrome::restore_dpi_override(previous_); }
    ChromeTestDpi(const ChromeTestDpi&) = delete;
    ChromeTestDpi& operator=(const ChromeTestDpi&) = delete;

private:
    chrome::DpiOverride previous_;
};

}  // namespace orvane::windows
