#pragma once
// The tables of the surface window layer, members of the session part of
// MiniApps (process_state.h).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane/ovapp/session/surface_panels.h"
#include "orvane/ovapp/session/surface_state.h"
#include "orvane/ovapp/session/surface_windows.h"
#include "orvane/surface/surface_presentation.h"

namespace orvane::ovapp::detail {

// surface_windows.cpp: surface records and windows waiting for their web view.
template <class Value>
struct SurfaceTableOf {
    std::mutex mutex;
    std::map<std::string, Value, std::less<>> entries;
};

// surface_panels.cpp: panel entries, the aside panel state, the show and
// navigation tokens per window key, and the URL asides of the publication
// being applied.
struct PanelEntries {
    std::mutex mutex;
    std::map<std::string, PanelEntry, std::less<>> entries;
};

struct AsidePanelHolder {
    std::mutex mutex;
    AsidePanelState state;
};

struct PanelTokens {
    std::mutex mutex;
    std::map<std::string, std::uint64_t, std::less<>> latest;
    std::atomic<std::uint64_t> next{1};
};

struct CollectedAsides {
    std::mutex mutex;
    std::vector<std::pair<std::string, AsidePanelPlacement>> url_asides;
    bool main_focused = false;                // the current main is the focused surface
    std::optional<std::string> focused_aside;  // the focused aside, if any
    // The same two of the last publication whose panel command came, for its chrome.
    bool published_main_focused = false;
    std::optional<std::string> published_focused_aside;
};

// The last focus the panel followed: whether the main had it and whether the
// panel's URL aside had it, each 0 or 1, or 2 while unset.
struct PanelFocusMemory {
    std::mutex mutex;
    std::uint8_t main = 2;
    std::uint8_t aside = 2;
};

// surface_publish.cpp: the one held presentation and each app's last accepted
// revision (each app counts its own revisions).
struct PlatformLayer {
    std::mutex mutex;
    std::optional<surface::SurfacePresentation> held;
    std::map<std::string, std::uint64_t, std::less<>> accepted;
};

// surface_state.cpp: the surface state of each window.
struct SurfaceStateTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<SurfaceState>> states;
};

}  // namespace orvane::ovapp::detail
