#pragma once
// A test's DPI scale for the calling thread, put back at scope end.
#include <cstdint>

#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome::test_support {

class AtDpi {
public:
    explicit AtDpi(std::uint32_t dpi) : previous_(enter_dpi(dpi)) {}
    ~AtDpi() { restore_dpi_override(previous_); }
    AtDpi(const AtDpi&) = delete;
    AtDpi& operator=(const AtDpi&) = delete;

private:
    DpiOverride previous_;
};

}  // namespace orvane::windows::chrome::test_support
