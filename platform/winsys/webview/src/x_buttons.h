#pragma once
// The X button of a window-system button message, for input sent on to the
// browser's display: 1 left, 2 middle, 3 right; 0 for any other message.
#include <ostrel/winsys/constants.h>

#include <cstdint>

namespace ostrel::winsys {

inline int x_button_of(std::uint32_t msg) {
    switch (msg) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP: return 1;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP: return 2;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP: return 3;
        default: return 0;
    }
}

}  // namespace ostrel::winsys
