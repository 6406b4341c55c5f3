#include "host/surface_registries.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "host/host_window.h"
#include "host/window_host.h"

namespace orvane::windows {
namespace {

// A process-wide value behind its own lock; never destroyed, since window
// threads may still read it during static destruction.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value;

    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex);
        return f(value);
    }
};

template <class T>
std::shared_ptr<Guarded<T>> guarded() { return window_host()->own<Guarded<T>>(); }

using TextSet = std::set<std::string, std::less<>>;
struct WebViewSurfaces : std::map<std::string, PresentedSurface, std::less<>> {};
struct NativeSurfaces : std::map<std::string, PresentedNativeSurface, std::less<>> {};
struct AttachedKeys : TextSet {};
struct CoveredSet : TextSet {};
struct UndecoratedSet : TextSet {};
// A window's own records in its HostWindow: its floats, the webtag covering
// it and its frame kind.
struct WindowFloats {
    std::vector<FloatEntry> floats;
};
struct WindowCover {
    std::string webtag;
};
struct FrameKind {
    bool frameless = false;
};

template <class Map>
void erase_key(Map& m, std::string_view key) {
    if (auto it = m.find(key); it != m.end()) m.erase(it);
}

void set_membership(TextSet& s, std::string_view key, bool in) {
    if (in) s.emplace(key);
    else if (auto it = s.find(key); it != s.end()) s.erase(it);
}

// A webtag floats over one window at a time: its entry goes from every other.
void erase_float(std::string_view webtag) {
    for (const auto& w : window_host()->windows())
        w->with_existing<WindowFloats>([&](WindowFloats& r) {
            std::erase_if(r.floats, [&](const FloatEntry& e) { return e.webtag == webtag; });
        });
}

}  // namespace

// ---- presented web-view surfaces

void write_presented_surface(std::string_view surface_id, PresentedSurface surface) {
    guarded<WebViewSurfaces>()->with([&](auto& m) { m.insert_or_assign(std::string(surface_id), std::move(surface)); });
}
void forget_presented_surface(std::string_view surface_id) {
    guarded<WebViewSurfaces>()->with([&](auto& m) { erase_key(m, surface_id); });
}
std::optional<PresentedSurface> presented_surface(std::string_view surface_id) {
    return guarded<WebViewSurfaces>()->with([&](auto& m) -> std::optional<PresentedSurface> {
        if (auto it = m.find(surface_id); it != m.end()) return it->second;
        return std::nullopt;
    });
}
std::vector<std::pair<std::string, PresentedSurface>> presented_surfaces() {
    return guarded<WebViewSurfaces>()->with(
        [](auto& m) { return std::vector<std::pair<std::string, PresentedSurface>>(m.begin(), m.end()); });
}
std::optional<std::string> surface_id_for_webtag(std::string_view webtag) {
    return guarded<WebViewSurfaces>()->with([&](auto& m) -> std::optional<std::string> {
        for (const auto& [id, s] : m)
            if (s.webtag == webtag) return id;
        return std::nullopt;
    });
}
bool is_placed_as_surface(std::string_view webtag) { return surface_id_for_webtag(webtag).has_value(); }

// ---- presented native surfaces

void write_presented_native_surface(std::string_view surface_id, PresentedNativeSurface surface) {
    guarded<NativeSurfaces>()->with([&](auto& m) { m.insert_or_assign(std::string(surface_id), std::move(surface)); });
}
void forget_presented_native_surface(std::string_view surface_id) {
    guarded<NativeSurfaces>()->with([&](auto& m) { erase_key(m, surface_id); });
}
std::optional<PresentedNativeSurface> presented_native_surface(std::string_view surface_id) {
    return guarded<NativeSurfaces>()->with([&](auto& m) -> std::optional<PresentedNativeSurface> {
        if (auto it = m.find(surface_id); it != m.end()) return it->second;
        return std::nullopt;
    });
}
std::vector<std::pair<std::string, PresentedNativeSurface>> presented_native_surfaces() {
    return guarded<NativeSurfaces>()->with(
        [](auto& m) { return std::vector<std::pair<std::string, PresentedNativeSurface>>(m.begin(), m.end()); });
}

// ---- attached keys, covered and undecorated web views

void attach_surface_key(std::string_view surface_id) {
    guarded<AttachedKeys>()->with([&](auto& s) { set_membership(s, surface_id, true); });
}
void detach_surface_key(std::string_view surface_id) {
    guarded<AttachedKeys>()->with([&](auto& s) { set_membership(s, surface_id, false); });
}
bool is_surface_attached(std::string_view surface_id) {
    return guarded<AttachedKeys>()->with([&](auto& s) { return s.contains(surface_id); });
}
std::set<std::string, std::less<>> attached_surface_keys() {
    return guarded<AttachedKeys>()->with([](auto& s) { return TextSet(s); });
}

void set_covered(std::string_view webtag, bool covered) {
    guarded<CoveredSet>()->with([&](auto& s) { set_membership(s, webtag, covered); });
}
bool is_covered(std::string_view webtag) {
    return guarded<CoveredSet>()->with([&](auto& s) { return s.contains(webtag); });
}

void set_undecorated(std::string_view webtag, bool undecorated) {
    guarded<UndecoratedSet>()->with([&](auto& s) { set_membership(s, webtag, undecorated); });
}
bool is_undecorated(std::string_view webtag) {
    return guarded<UndecoratedSet>()->with([&](auto& s) { return s.contains(webtag); });
}

// ---- floats

void add_float(WindowHandle owner, FloatEntry entry) {
    erase_float(entry.webtag);
    window_host()->window(to_hwnd(owner))->with<WindowFloats>([&](WindowFloats& r) { r.floats.push_back(std::move(entry)); });
}
void remove_float(std::string_view webtag) { erase_float(webtag); }
std::optional<WindowHandle> float_owner(std::string_view webtag) {
    for (const auto& w : window_host()->windows()) {
        bool owns = false;
        w->with_existing<WindowFloats>([&](const WindowFloats& r) {
            owns = std::ranges::any_of(r.floats, [&](const FloatEntry& e) { return e.webtag == webtag; });
        });
        if (owns) return to_handle(w->handle());
    }
    return std::nullopt;
}
std::vector<FloatEntry> floats_of(WindowHandle owner) {
    if (auto r = window_host()->copy<WindowFloats>(to_hwnd(owner))) return std::move(r->floats);
    return {};
}

// ---- covers

void set_cover(WindowHandle host, std::string webtag) { window_host()->put(to_hwnd(host), WindowCover{std::move(webtag)}); }
std::optional<std::string> cover_of(WindowHandle host) {
    if (auto r = window_host()->copy<WindowCover>(to_hwnd(host))) return std::move(r->webtag);
    return std::nullopt;
}
std::vector<WindowHandle> remove_covers_of(std::string_view webtag) {
    std::vector<WindowHandle> hosts;
    for (const auto& w : window_host()->windows()) {
        bool covered = false;
        w->with_existing<WindowCover>([&](const WindowCover& r) { covered = r.webtag == webtag; });
        if (covered && window_host()->take<WindowCover>(w->handle())) hosts.push_back(to_handle(w->handle()));
    }
    return hosts;
}

// ---- frame kinds

void set_window_frame_kind(WindowHandle window, bool frameless) { window_host()->put(to_hwnd(window), FrameKind{frameless}); }
void remove_from_framed_set(WindowHandle window) {
    if (const auto kind = window_host()->copy<FrameKind>(to_hwnd(window)); kind && !kind->frameless)
        (void)window_host()->take<FrameKind>(to_hwnd(window));
}
bool is_framed_window(WindowHandle window) {
    const auto kind = window_host()->copy<FrameKind>(to_hwnd(window));
    return kind && !kind->frameless;
}
bool is_framed_window(HostWindow& window) {
    const auto kind = window.copy<FrameKind>();
    return kind && !kind->frameless;
}
bool is_frameless_window(WindowHandle window) {
    const auto kind = window_host()->copy<FrameKind>(to_hwnd(window));
    return kind && kind->frameless;
}

}  // namespace orvane::windows
