#pragma once
// The window host's registries of where surfaces are: presented web-view and
// native surfaces by surface id, the attached surface keys, the covered web
// views, the float table, the cover registry, the framed and frameless window
// sets and the undecorated web views. The layout pass reads them to place
// everything; the presentation flows and the backend write them.
//
// Threads: any thread. Each registry has its own lock, held only for one
// lookup, update or copy; readers get copies.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/windows/host_backend.h>


namespace orvane::windows {

class HostWindow;

// A web-view surface laid out in a host window.
struct PresentedSurface {
    std::string webtag;
    std::string label{};
    std::uint32_t size_a = 0;  // preferred width, logical pixels; 0: none
    std::uint32_t size_b = 0;  // preferred height
    bool flag_c = false;
    bool overlay = false;
    bool keeps_below_visible = false;
    std::uint8_t edge = 0;
    friend bool operator==(const PresentedSurface&, const PresentedSurface&) = default;
};

// A native (non-web-view) surface laid out in a host window.
struct PresentedNativeSurface {
    std::string label;
    std::string message{};
    std::uint8_t flag = 0;
    std::uint8_t flag_2 = 0;
    std::uint32_t size_a = 0;
    std::uint32_t size_b = 0;
    bool flag_c = false;
    bool overlay = false;
    std::uint8_t edge = 0;
    friend bool operator==(const PresentedNativeSurface&, const PresentedNativeSurface&) = default;
};

// ---- presented web-view surfaces (iteration order: surface id)
void write_presented_surface(std::string_view surface_id, PresentedSurface surface);
void forget_presented_surface(std::string_view surface_id);
std::optional<PresentedSurface> presented_surface(std::string_view surface_id);
std::vector<std::pair<std::string, PresentedSurface>> presented_surfaces();
// The surface id whose record names `webtag`.
std::optional<std::string> surface_id_for_webtag(std::string_view webtag);
// Whether `webtag` is placed as a surface (a record names it).
bool is_placed_as_surface(std::string_view webtag);

// ---- presented native surfaces
void write_presented_native_surface(std::string_view surface_id, PresentedNativeSurface surface);
void forget_presented_native_surface(std::string_view surface_id);
std::optional<PresentedNativeSurface> presented_native_surface(std::string_view surface_id);
std::vector<std::pair<std::string, PresentedNativeSurface>> presented_native_surfaces();

// ---- attached surface keys: surface ids currently laid out
void attach_surface_key(std::string_view surface_id);
void detach_surface_key(std::string_view surface_id);
bool is_surface_attached(std::string_view surface_id);
std::set<std::string, std::less<>> attached_surface_keys();

// ---- covered web views: shown as visible but hidden under an overlay
void set_covered(std::string_view webtag, bool covered);
bool is_covered(std::string_view webtag);

// ---- float table: owner window -> its floats
inline constexpr std::uint8_t kFloatCentre = 0;

struct FloatEntry {
    std::string webtag;
    std::optional<std::string> anchor{};
    double width = 0;  // not a positive finite number: not given
    double height = 0;
    double width_fraction = 0;
    double height_fraction = 0;
    std::uint8_t placement = kFloatCentre;
    friend bool operator==(const FloatEntry&, const FloatEntry&) = default;
};

// Removes `webtag` from every list, then appends the entry to the owner's list.
void add_float(WindowHandle owner, FloatEntry entry);
// Removes `webtag` from every list and drops lists left empty.
void remove_float(std::string_view webtag);
// The window whose list holds `webtag`.
std::optional<WindowHandle> float_owner(std::string_view webtag);
std::vector<FloatEntry> floats_of(WindowHandle owner);

// ---- cover registry: host window -> the webtag covering it
void set_cover(WindowHandle host, std::string webtag);
std::optional<std::string> cover_of(WindowHandle host);
// Removes every entry naming `webtag`; the hosts they named.
std::vector<WindowHandle> remove_covers_of(std::string_view webtag);

// ---- framed and frameless windows
void set_window_frame_kind(WindowHandle window, bool frameless);  // enters one set, leaves the other
void remove_from_framed_set(WindowHandle window);
bool is_framed_window(WindowHandle window);
bool is_framed_window(HostWindow& window);  // from the window's procedure
bool is_frameless_window(WindowHandle window);

// ---- web views drawn without corner decoration
void set_undecorated(std::string_view webtag, bool undecorated);
bool is_undecorated(std::string_view webtag);

}  // namespace orvane::windows
