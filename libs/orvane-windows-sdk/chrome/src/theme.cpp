/*
 * Turns the desktop's appearance settings into the colours the window chrome is painted with.
 * refresh_chrome_theme takes one ThemeInputs from the installed reader or, without one, from the
 * desktop portal, stores it in g_theme and reports whether anything changed. The dark and
 * high-contrast queries first call ensure_chrome_theme, so the earliest query triggers the first
 * refresh. chrome_palette then combines the stored values with the app's own style through
 * palette_for, which works from its arguments alone.
 */
#include "orvane/windows/chrome/theme.h"

#include "orvane/windows/chrome/window_host.h"

#include <gio/gio.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/core/appearance.h"

#include "installed_handlers.h"

namespace orvane::windows::chrome {
namespace {

constexpr std::uint32_t kLightBase = 0xF3F3F3;
constexpr std::uint32_t kDarkBase = 0x202020;

// The stored inputs, each an atomic written by exchange.
struct ThemeState {
    // Set after the other fields in refresh_chrome_theme, so a thread that reads true here finds
    // values from at least one full refresh.
    std::atomic<bool> initialised{false};
    std::atomic<bool> dark_apps{false};
    std::atomic<bool> high_contrast{false};
    std::atomic<std::uint32_t> accent{0x000000};
    std::atomic<std::uint32_t> window{0xFFFFFF};
    std::atomic<std::uint32_t> window_text{0x000000};
    std::atomic<std::uint32_t> gray_text{0x6D6D6D};
    std::atomic<std::uint32_t> highlight{0x0078D4};
    std::atomic<std::uint32_t> button_face{0xF0F0F0};
};

// Read on every paint, from any window procedure, also one still running after
// the host's stop: atomics only, constant-initialised and trivially destroyed,
// so it needs neither a lock nor a lease.
constinit ThemeState g_theme;

// The values are passed by position, so their order must follow SystemColors.
SystemColors stored_colors() {
    auto& s = g_theme;
    return {s.window.load(), s.window_text.load(), s.gray_text.load(), s.highlight.load(), s.button_face.load()};
}

// ---- the desktop portal

struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// One setting's value, unwrapped from its variants; null when unreadable.
VariantPtr read_setting(GDBusConnection* bus, const char* key) {
    // A failed call under the first name moves on to the second; null comes back once both have
    // failed.
    for (const char* method : {"ReadOne", "Read"}) {
        GError* error = nullptr;
        // Blocks for up to 1000 ms per method, so one unanswered setting can cost about two
        // seconds. The expected reply type "(v)" makes GLib reject other shapes, which is what
        // lets the unpacking below rely on it.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", method, g_variant_new("(ss)", "org.freedesktop.appearance", key),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
        if (error) g_error_free(error);
        if (!reply) continue;
        GVariant* value = nullptr;
        // This hands out a new reference to the inner value, so the reply can be released while
        // the value lives on.
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        // The older Read wraps the value in one more variant.
        while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
            GVariant* inner = g_variant_get_variant(value);
            g_variant_unref(value);
            value = inner;
        }
        if (value) return VariantPtr(value);
    }
    return nullptr;
}

std::optional<std::uint32_t> read_u32(GDBusConnection* bus, const char* key) {
    const auto value = read_setting(bus, key);
    // GLib's typed getters require the exact type, so a value of another type is turned away
    // before it is read.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
    return g_variant_get_uint32(value.get());
}

// Packs three doubles into 0xRRGGBB: (0.2, 0.4, 1.0) becomes 51, 102 and 255, which is 0x3366FF.
std::optional<std::uint32_t> read_accent(GDBusConnection* bus) {
    const auto value = read_setting(bus, "accent-color");
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("(ddd)"))) return std::nullopt;
    double r = 0, g = 0, b = 0;
    g_variant_get(value.get(), "(ddd)", &r, &g, &b);
    // Out of range means "no accent chosen".
    for (double c : {r, g, b}) {
        // Written as a negated range test so that NaN, which fails every comparison, is rejected
        // too. It also keeps each rounded channel within 0 to 255, so the shifted bytes cannot
        // overlap.
        if (!(c >= 0.0 && c <= 1.0)) return std::nullopt;
    }
    const auto byte = [](double c) { return static_cast<std::uint32_t>(std::lround(c * 255.0)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Places 3, 4, 10 and 11 repeat places 2, 0, 9 and 5; place 12 is given.
ChromePalette with_copies(ChromePalette p, std::uint32_t icon_muted) {
    p.active_background = p.selection_background;
    p.sidebar_background = p.window_background;
    p.control_background_alt = p.control_background;
    p.icon_foreground = p.foreground;
    p.icon_muted_foreground = icon_muted;
    return p;
}

}  // namespace

ThemeInputs read_portal_theme() {
    ThemeInputs inputs;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (!bus) return inputs;
    // An empty optional never equals 1, so an unreadable setting counts as not dark, and likewise
    // below as normal contrast.
    inputs.dark_apps = read_u32(bus, "color-scheme") == 1u;
    inputs.high_contrast = read_u32(bus, "contrast") == 1u;
    inputs.accent = read_accent(bus);
    g_object_unref(bus);
    // In the other combinations the colours keep the defaults of ThemeInputs.
    if (inputs.high_contrast && inputs.dark_apps) inputs.colors = kDarkHighContrastColors;
    return inputs;
}

void install_theme_reader(ThemeReader reader) {
    // An empty function is stored as null, which puts refresh_chrome_theme back on the portal.
    installed_handlers()->replace(&InstalledHandlers::theme_reader,
                                  reader ? std::make_shared<ThemeReader>(std::move(reader)) : nullptr);
}

void install_system_appearance_listener(SystemAppearanceListener listener) {
    installed_handlers()->replace(
        &InstalledHandlers::appearance_listener,
        listener ? std::make_shared<SystemAppearanceListener>(std::move(listener)) : nullptr);
}

// Returns true on the first refresh, and later only when a colour, the dark flag or the contrast
// flag differs from what was stored.
bool refresh_chrome_theme() {
    const auto reader = installed_handlers()->get(&InstalledHandlers::theme_reader);
    const ThemeInputs in = reader ? (*reader)() : read_portal_theme();
    auto& s = g_theme;
    bool colours_changed = false;
    const auto store = [&](std::atomic<std::uint32_t>& field, std::uint32_t value) {
        // The exchange has to run for every field. A short-circuiting || would stop storing after
        // the first difference.
        colours_changed |= field.exchange(value) != value;
    };
    const bool was_dark = s.dark_apps.exchange(in.dark_apps);
    const bool was_high_contrast = s.high_contrast.exchange(in.high_contrast);
    store(s.window, in.colors.window);
    store(s.window_text, in.colors.window_text);
    store(s.gray_text, in.colors.gray_text);
    store(s.highlight, in.colors.highlight);
    store(s.button_face, in.colors.button_face);
    // With no accent chosen the highlight colour stands in, so the stored accent needs no "absent"
    // state.
    store(s.accent, in.accent.value_or(in.colors.highlight));
    // The exchange lets exactly one caller see itself as first, even when several threads refresh
    // at once.
    const bool first = !s.initialised.exchange(true);
    ovapp::set_system_prefers_dark(in.dark_apps);
    // The first refresh has no earlier reading to compare with, so the listener is not called for
    // it.
    if (first) return true;
    // Only a flip between light and dark reaches the listener; changes of contrast or colour show
    // in the return value alone.
    if (was_dark != in.dark_apps) {
        if (const auto listener = installed_handlers()->get(&InstalledHandlers::appearance_listener)) (*listener)();
    }
    return colours_changed || was_dark != in.dark_apps || was_high_contrast != in.high_contrast;
}

// With no reader installed, the first query may block here on the portal calls.
void ensure_chrome_theme() {
    if (!g_theme.initialised.load()) refresh_chrome_theme();
}

bool chrome_is_high_contrast() {
    ensure_chrome_theme();
    return g_theme.high_contrast.load();
}

bool chrome_is_dark() {
    ensure_chrome_theme();
    // The answer comes from ovapp, which each refresh tells the system preference; the stored
    // dark_apps only serves to detect changes.
    return ovapp::host_prefers_dark();
}

// Blends each channel by the alpha in the top byte of argb and returns 0xRRGGBB; the top byte of
// base is ignored. Adding 127 rounds to nearest. Example: 0x0DFFFFFF over 0x202020 gives (255 * 13
// + 32 * 242 + 127) / 255 = 43 per channel, so 0x2B2B2B.
std::uint32_t blend_over(std::uint32_t argb, std::uint32_t base) {
    const std::uint32_t a = argb >> 24;
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t c = (argb >> shift) & 0xFF;
        const std::uint32_t b = (base >> shift) & 0xFF;
        out |= ((c * a + b * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

ChromePalette palette_for(bool dark, bool high_contrast, std::uint32_t accent, const SystemColors& colors,
                          const app_context::ThemeStyle* overrides) {
    ChromePalette p;
    // High contrast takes its colours from the system set only: the dark flag, the accent argument
    // and the overrides have no effect on this branch.
    if (high_contrast) {
        p.window_background = colors.window;
        p.surface_background = colors.window;
        p.selection_background = colors.button_face;
        p.foreground = colors.window_text;
        p.muted_foreground = colors.gray_text;
        p.accent = colors.highlight;
        p.separator = colors.window_text;
        p.control_background = colors.button_face;
        return with_copies(p, colors.window_text);
    }
    // Surface, selection, foreground, muted, separator and control, each an
    // ARGB blended over the theme's default base.
    constexpr std::uint32_t kDarkLayers[] = {0x0DFFFFFF, 0x1AFFFFFF, 0xFFFFFFFF, 0xC5FFFFFF, 0x15FFFFFF, 0x0FFFFFFF};
    constexpr std::uint32_t kLightLayers[] = {0xB3FFFFFF, 0x14000000, 0xE4000000, 0x9E000000, 0x0F000000, 0xB3FFFFFF};
    const std::uint32_t base = dark ? kDarkBase : kLightBase;
    // Both tables must have the same length, otherwise this would decay to a pointer and std::size
    // below would not compile.
    const auto& layers = dark ? kDarkLayers : kLightLayers;
    p.window_background = base;
    p.accent = accent;
    // Paired with the layers by index, so a change of order here needs the same change in both
    // tables.
    std::uint32_t* derived[] = {&p.surface_background, &p.selection_background, &p.foreground,
                                &p.muted_foreground,   &p.separator,            &p.control_background};
    // Blending uses the default base and comes before the overrides, so a custom window background
    // does not shift the derived colours.
    for (std::size_t i = 0; i < std::size(layers); ++i) *derived[i] = blend_over(layers[i], base);
    if (overrides) {
        const auto apply = [](std::uint32_t& field, const std::optional<std::uint32_t>& value) {
            if (value) field = *value;
        };
        apply(p.window_background, overrides->window_background_color);
        apply(p.surface_background, overrides->surface_background_color);
        apply(p.foreground, overrides->foreground_color);
        apply(p.muted_foreground, overrides->muted_foreground_color);
        apply(p.accent, overrides->accent_color);
        apply(p.separator, overrides->separator_color);
        apply(p.selection_background, overrides->selection_background_color);
    }
    // The copies are made last so that they follow the overrides: a custom selection background
    // also becomes the active background, and a custom window background the sidebar's.
    return with_copies(p, p.muted_foreground);
}

ChromePalette chrome_palette() {
    // Asked first because it guarantees a refresh has run before the accent and system colours are
    // loaded below.
    const bool high_contrast = chrome_is_high_contrast();
    const bool dark = chrome_is_dark();
    const app_context::ThemeStyle* style = nullptr;
    if (const auto* config = app_context::installed_app_config(); config && config->theme) {
        const auto& mode = dark ? config->theme->dark : config->theme->light;
        if (mode) style = &*mode;
    }
    return palette_for(dark, high_contrast, g_theme.accent.load(), stored_colors(), style);
}

// Translucent, so it tints whatever lies beneath: white at 18/255 in dark mode, black at 15/255 in
// light mode.
std::uint32_t hover_fill_argb() { return chrome_is_dark() ? 0x12FFFFFF : 0x0F000000; }

// Dimming mixes 45% of the muted foreground with 55% of the sidebar background, rounding down:
// channels 200 and 32 give (9000 + 1760) / 100 = 107.
std::uint32_t icon_tint(bool dimmed) {
    const ChromePalette p = chrome_palette();
    if (!dimmed) return p.muted_foreground;
    std::uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const std::uint32_t m = (p.muted_foreground >> shift) & 0xFF;
        const std::uint32_t s = (p.sidebar_background >> shift) & 0xFF;
        out |= ((m * 45 + s * 55) / 100) << shift;
    }
    return out;
}

}  // namespace orvane::windows::chrome
