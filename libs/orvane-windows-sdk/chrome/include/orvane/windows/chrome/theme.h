#pragma once
// The chrome's theme and palette: the desktop's inputs (dark apps, high
// contrast, accent, system colours) read from the desktop portal's settings,
// and the 13 colours every piece of chrome paints with, for the light, dark
// and high-contrast themes, with the configured overrides of `app.json`.
//
// Colours are 0xRRGGBB unless a name says ARGB (alpha in the top byte).
//
// Threads: any thread. The theme state is a set of atomics, each written by
// exchange: readers see every field whole, not necessarily a consistent set.
// The palette is never stored; every paint computes it afresh.
#include <cstdint>
#include <functional>
#include <optional>

namespace orvane::app_context {
struct ThemeStyle;
}

namespace orvane::windows::chrome {

// The desktop's colours for the high-contrast theme.
struct SystemColors {
    std::uint32_t window = 0xFFFFFF;
    std::uint32_t window_text = 0x000000;
    std::uint32_t gray_text = 0x6D6D6D;
    std::uint32_t highlight = 0x0078D4;
    std::uint32_t button_face = 0xF0F0F0;
    friend bool operator==(const SystemColors&, const SystemColors&) = default;
};

// The colours of a dark high-contrast desktop.
inline constexpr SystemColors kDarkHighContrastColors{0x000000, 0xFFFFFF, 0xA6A6A6, 0x1AEBFF, 0x000000};

// One reading of the desktop's theme.
struct ThemeInputs {
    bool dark_apps = false;               // the desktop prefers dark applications
    bool high_contrast = false;
    std::optional<std::uint32_t> accent;  // none: the highlight colour serves
    SystemColors colors;
    friend bool operator==(const ThemeInputs&, const ThemeInputs&) = default;
};

// Reads the desktop portal's settings over the session bus
// ("org.freedesktop.appearance": "color-scheme" 1 is dark, "contrast" 1 is
// high, "accent-color" an RGB triple of reals in 0..1). Without a session bus,
// a portal or a setting, that input keeps its default (light, normal
// contrast, no accent). Blocks for at most a second per setting.
ThemeInputs read_portal_theme();

// The reader refresh_chrome_theme uses; read_portal_theme until replaced.
using ThemeReader = std::function<ThemeInputs()>;
void install_theme_reader(ThemeReader reader);

// Called when a refresh finds the desktop's dark-apps flag changed, so the
// host appearance is published again and pages repaint.
using SystemAppearanceListener = std::function<void()>;
void install_system_appearance_listener(SystemAppearanceListener listener);

// Reads the inputs and stores them; also publishes the dark-apps flag as the
// system dark-mode setting the host appearance follows. True on the first
// call, afterwards when any input changed. The window host calls it when the
// desktop reports a setting change and repaints its chrome on true.
bool refresh_chrome_theme();
// refresh_chrome_theme once, if the state was never read.
void ensure_chrome_theme();
bool chrome_is_high_contrast();
// The host appearance preference: light, dark, or the desktop's dark-apps
// flag when following the system.
bool chrome_is_dark();

struct ChromePalette {
    std::uint32_t window_background = 0;
    std::uint32_t surface_background = 0;
    std::uint32_t selection_background = 0;
    std::uint32_t active_background = 0;
    std::uint32_t sidebar_background = 0;
    std::uint32_t foreground = 0;
    std::uint32_t muted_foreground = 0;
    std::uint32_t accent = 0;
    std::uint32_t separator = 0;
    std::uint32_t control_background = 0;
    std::uint32_t control_background_alt = 0;
    std::uint32_t icon_foreground = 0;
    std::uint32_t icon_muted_foreground = 0;
    friend bool operator==(const ChromePalette&, const ChromePalette&) = default;
};

// The palette of a theme. With high contrast the system colours fill it and
// `overrides` are ignored; otherwise the light or dark colours are blended
// over their default base and then `overrides` (the current mode's style)
// replace single fields and their copies.
ChromePalette palette_for(bool dark, bool high_contrast, std::uint32_t accent, const SystemColors& colors,
                          const app_context::ThemeStyle* overrides);
// The palette now: the stored inputs, chrome_is_dark, and the installed
// configuration's style for the current mode.
ChromePalette chrome_palette();

// ARGB over an opaque base, per channel (c·a + base·(255−a) + 127) / 255.
std::uint32_t blend_over(std::uint32_t argb, std::uint32_t base);
// 0x12FFFFFF when dark, else 0x0F000000.
std::uint32_t hover_fill_argb();
// `muted_foreground`; dimmed, 45 parts of it and 55 of `sidebar_background`.
std::uint32_t icon_tint(bool dimmed);

}  // namespace orvane::windows::chrome
