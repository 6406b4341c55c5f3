#pragma once
// The lifecycle record of a page instance, as the app's page instance table
// keeps it: who opened the instance, its route, how long it may stay hidden,
// the kind of surface that shows it and where it stands in its lifecycle.
// The table and its operations are in page/instance_records.h.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/core/page_config.h"

namespace orvane::ovapp {

// Why a page instance is hidden or disposed; also the reason a surface closes.
enum class LifecycleReason : std::uint8_t {
    User = 0, Programmatic = 1, OwnerClosed = 2, AppClosed = 3, Reclaimed = 4, Unknown = 5
};

// "user", "programmatic", "owner_closed", "app_closed", "reclaimed", "unknown".
constexpr std::string_view lifecycle_reason_name(LifecycleReason reason) {
    switch (reason) {
        case LifecycleReason::User: return "user";
        case LifecycleReason::Programmatic: return "programmatic";
        case LifecycleReason::OwnerClosed: return "owner_closed";
        case LifecycleReason::AppClosed: return "app_closed";
        case LifecycleReason::Reclaimed: return "reclaimed";
        case LifecycleReason::Unknown: return "unknown";
    }
    return "unknown";
}

// Who opened an instance: a scene (its id), a page (its instance id) or the host.
struct PageInstanceOwner {
    enum class Kind : std::uint8_t { Scene, Page, Host };
    Kind kind = Kind::Host;
    std::string id;  // the scene id or the opening page's instance id; empty for Host
    friend bool operator==(const PageInstanceOwner&, const PageInstanceOwner&) = default;
};

enum class PageSurfaceKind : std::uint8_t { Window = 0, Panel = 1, Overlay = 2 };

enum class PageInstanceState : std::uint8_t { Created = 0, Mounted = 1, Visible = 2, Hidden = 3, Disposed = 4 };

// The page an instance shows: the definition path (the page path), the name
// of the manifest page entry with that path, and the page's configuration.
struct PageDefinition {
    std::string path;
    std::optional<std::string> name;
    PageConfig config;
};

struct PageInstanceRoute {
    std::string app_id;
    std::string path;
    std::string query;  // empty when the page was opened without one
    PageDefinition definition;
};

struct PageInstanceRecord {
    PageInstanceOwner owner;
    PageInstanceRoute route;
    // How long a hidden instance stays; absent: until it is disposed explicitly.
    std::optional<std::chrono::nanoseconds> keep_alive;
    PageSurfaceKind surface = PageSurfaceKind::Window;
    PageInstanceState state = PageInstanceState::Created;
};

// The keep-alive of overlay-kind surfaces.
inline constexpr std::chrono::seconds kOverlayKeepAlive{30};

}  // namespace orvane::ovapp
