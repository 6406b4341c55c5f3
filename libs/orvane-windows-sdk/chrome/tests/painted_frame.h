#pragma once
// A black 1200 × 800 frame to paint chrome into and probe, and a palette for it.
#include <cstdint>

#include <ostrel/winsys/canvas.h>
#include <ostrel/winsys/image.h>

#include "orvane/windows/chrome/theme.h"

namespace orvane::windows::chrome::test_support {

// Distinct colours for the fields the toolbar and sidebar paint with.
inline ChromePalette probe_palette() {
    ChromePalette p;
    p.window_background = 0xF3F3F3;
    p.surface_background = 0xFAFAFA;
    p.sidebar_background = 0xE0E0E0;
    p.selection_background = 0x2050A0;
    p.control_background = 0x202080;
    p.separator = 0x808080;
    p.foreground = 0x101010;
    p.muted_foreground = 0x707070;
    p.icon_foreground = 0x303030;
    p.icon_muted_foreground = 0x505050;
    return p;
}

inline std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

struct Frame {
    ::ostrel::winsys::Image image = ::ostrel::winsys::Image::blank(1200, 800);
    ::ostrel::winsys::Canvas canvas{image};
    Frame() { canvas.clear(::ostrel::winsys::Color::rgb(0x000000)); }
};

}  // namespace orvane::windows::chrome::test_support
