#include "host/surface_registries.h"

#include <algorithm>
#include <map>
#include <mutex>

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
Guarded<T>& guarded() {
    static auto* g = new Guarded<T>();
    return *g;
}

using TextSet = std::set<std::string, std::less<>>;
struct WebViewSurfaces : std::map<std::string, PresentedSurface, std::less<>> {};
struct NativeSurfaces : std::map<std::string, PresentedNativeSurface, std::less<>> {};
struct AttachedKeys : TextSet {};
struct CoveredSet : TextSet {};
struct UndecoratedSet : TextSet {};
struct FloatTable : std::map<std::uintptr_t, std::vector<FloatEntry>> {};
struct CoverTable : std::map<std::uintptr_t, std::string> {};
struct FrameSets {
    std::set<std::uintptr_t> framed;
    std::set<std::uintptr_t> frameless;
};

template <class Map>
void erase_key(Map& m, std::string_view key) {
    if (auto it = m.find(key); it != m.end()) m.erase(it);
}

void set_membership(TextSet& s, std::string_view key, bool in) {
    if (in) s.emplace(key);
    else if (auto it = s.find(key); it != s.end()) s.erase(it);
}

void erase_float_locked(FloatTable& table, std::string_view webtag) {
    for (auto it = table.begin(); it != table.end();) {
        std::erase_if(it->second, [&](const FloatEntry& e) { return e.webtag == webtag; });
        it = it->second.empty() ? table.erase(it) : std::next(it);
    }
}

}  // namespace

// ---- presented web-view surfaces

void write_presented_surface(std::string_view surface_id, PresentedSurface surface) {
    guarded<WebViewSurfaces>().with([&](auto& m) { m.insert_or_assign(std::string(surface_id), std::move(surface)); });
}
void forget_presented_surface(std::string_view surface_id) {
    guarded<WebViewSurfaces>().with([&](auto& m) { erase_key(m, surface_id); });
}
std::optional<PresentedSurface> presented_surface(std::string_view surface_id) {
    return guarded<WebViewSurfaces>().with([&](auto& m) -> std::optional<PresentedSurface> {
        if (auto it = m.find(surface_id); it != m.end()) return it->second;
        return std::nullopt;
    });
}
std::vector<std::pair<std::string, PresentedSurface>> presented_surfaces() {
    return guarded<WebViewSurfaces>().with(
        [](auto& m) { return std::vector<std::pair<std::string, PresentedSurface>>(m.begin(), m.end()); });
}
std::optional<std::string> surface_id_for_webtag(std::string_view webtag) {
    return guarded<WebViewSurfaces>().with([&](auto& m) -> std::optional<std::string> {
        for (const auto& [id, s] : m)
            if (s.webtag == webtag) return id;
        return std::nullopt;
    });
}
bool is_placed_as_surface(std::string_view webtag) { return surface_id_for_webtag(webtag).has_value(); }

// ---- presented native surfaces

void write_presented_native_surface(std::string_view surface_id, PresentedNativeSurface surface) {
    guarded<NativeSurfaces>().with([&](auto& m) { m.insert_or_assign(std::string(surface_id), std::move(surface)); });
}
void forget_presented_native_surface(std::string_view surface_id) {
    guarded<NativeSurfaces>().with([&](auto& m) { erase_key(m, surface_id); });
}
std::optional<PresentedNativeSurface> presented_native_surface(std::string_view surface_id) {
    return guarded<NativeSurfaces>().with([&](auto& m) -> std::optional<PresentedNativeSurface> {
        if (auto it = m.find(surface_id); it != m.end()) return it->second;
        return std::nullopt;
    });
}
std::vector<std::pair<std::string, PresentedNativeSurface>> presented_native_surfaces() {
    return guarded<NativeSurfaces>().with(
        [](auto& m) { return std::vector<std::pair<std::string, PresentedNativeSurface>>(m.begin(), m.end()); });
}

// ---- attached keys, covered and undecorated web views

void attach_surface_key(std::string_view surface_id) {
    guarded<AttachedKeys>().with([&](auto& s) { set_membership(s, surface_id, true); });
}
void detach_surface_key(std::string_view surface_id) {
    guarded<AttachedKeys>().with([&](auto& s) { set_membership(s, surface_id, false); });
}
bool is_surface_attached(std::string_view surface_id) {
    return guarded<AttachedKeys>().with([&](auto& s) { return s.contains(surface_id); });
}
std::set<std::string, std::less<>> attached_surface_keys() {
    return guarded<AttachedKeys>().with([](auto& s) { return TextSet(s); });
}

void set_covered(std::string_view webtag, bool covered) {
    guarded<CoveredSet>().with([&](auto& s) { set_membership(s, webtag, covered); });
}
bool is_covered(std::string_view webtag) {
    return guarded<CoveredSet>().with([&](auto& s) { return s.contains(webtag); });
}

void set_undecorated(std::string_view webtag, bool undecorated) {
    guarded<UndecoratedSet>().with([&](auto& s) { set_membership(s, webtag, undecorated); });
}
bool is_undecorated(std::string_view webtag) {
    return guarded<UndecoratedSet>().with([&](auto& s) { return s.contains(webtag); });
}

// ---- floats

void add_float(WindowHandle owner, FloatEntry entry) {
    guarded<FloatTable>().with([&](auto& t) {
        erase_float_locked(t, entry.webtag);
        t[std::uintptr_t(owner)].push_back(std::move(entry));
    });
}
void remove_float(std::string_view webtag) {
    guarded<FloatTable>().with([&](auto& t) { erase_float_locked(t, webtag); });
}
std::optional<WindowHandle> float_owner(std::string_view webtag) {
    return guarded<FloatTable>().with([&](auto& t) -> std::optional<WindowHandle> {
        for (const auto& [owner, list] : t)
            if (std::ranges::any_of(list, [&](const FloatEntry& e) { return e.webtag == webtag; }))
                return WindowHandle(owner);
        return std::nullopt;
    });
}
std::vector<FloatEntry> floats_of(WindowHandle owner) {
    return guarded<FloatTable>().with([&](auto& t) {
        auto it = t.find(std::uintptr_t(owner));
        return it == t.end() ? std::vector<FloatEntry>{} : it->second;
    });
}

// ---- covers

void set_cover(WindowHandle host, std::string webtag) {
    guarded<CoverTable>().with([&](auto& t) { t[std::uintptr_t(host)] = std::move(webtag); });
}
std::optional<std::string> cover_of(WindowHandle host) {
    return guarded<CoverTable>().with([&](auto& t) -> std::optional<std::string> {
        if (auto it = t.find(std::uintptr_t(host)); it != t.end()) return it->second;
        return std::nullopt;
    });
}
std::vector<WindowHandle> remove_covers_of(std::string_view webtag) {
    return guarded<CoverTable>().with([&](auto& t) {
        std::vector<WindowHandle> hosts;
        for (auto it = t.begin(); it != t.end();) {
            if (it->second == webtag) {
                hosts.push_back(WindowHandle(it->first));
                it = t.erase(it);
            } else {
                ++it;
            }
        }
        return hosts;
    });
}

// ---- frame kinds

void set_window_frame_kind(WindowHandle window, bool frameless) {
    guarded<FrameSets>().with([&](auto& s) {
        (frameless ? s.frameless : s.framed).insert(std::uintptr_t(window));
        (frameless ? s.framed : s.frameless).erase(std::uintptr_t(window));
    });
}
void remove_from_framed_set(WindowHandle window) {
    guarded<FrameSets>().with([&](auto& s) { s.framed.erase(std::uintptr_t(window)); });
}
bool is_framed_window(WindowHandle window) {
    return guarded<FrameSets>().with([&](auto& s) { return s.framed.contains(std::uintptr_t(window)); });
}
bool is_frameless_window(WindowHandle window) {
    return guarded<FrameSets>().with([&](auto& s) { return s.frameless.contains(std::uintptr_t(window)); });
}

}  // namespace orvane::windows
