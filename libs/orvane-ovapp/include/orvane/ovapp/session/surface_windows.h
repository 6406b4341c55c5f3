#pragma once
// The surface window registry: every surface handed to the platform surface
// layer for display, the wait for its web view, its presentation through the
// window host's backend, and its close with a reason. A page surface shows a
// page instance (closing it asks the page layer to dispose of the page); a URL
// surface owns its web view (closing it destroys that web view).
//
// A surface's end is announced to the session listener exactly once per
// close, whether or not a record was left. A surface whose web view does not
// exist yet gets one wait on the blocking pool that polls every
// 50 ms for 5 s and then closes the surface with "unavailable"; a float URL
// surface is shown after its first content or after 3 s.
//
// The neighbours (the backend, live web views, close actions, the page
// layer's hooks and the clock) come from SurfaceWindowServices; until the
// window host installs them web views never exist and hooks do nothing.
//
// Threads: any thread. Each table has its own mutex; nothing is called while
// one is held.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::windows {
class WindowsHostBackend;
}

namespace orvane::ovapp {

enum class SurfaceWindowRole : std::uint32_t { Main = 0, Aside = 1, Float = 2 };
enum class SurfaceKind : std::uint32_t { Window = 0, Overlay = 1 };
enum class SurfaceDismiss : std::uint8_t { TapOutside = 0, Manual = 1 };
// Positions: 0 center, 1 bottom, 2 left, 3 right, 4 top.
// Chrome: 0 system, 1 full. Edges: 0 left, 1 right, 2 top, 3 bottom, 4 none.
inline constexpr std::uint8_t kNoAsideEdge = 4;
inline constexpr std::string_view kAsidePanelSurfaceId = "ov.aside-panel";

std::string_view surface_role_name(SurfaceWindowRole role);
std::string_view surface_kind_name(SurfaceKind kind);
std::string_view surface_dismiss_name(SurfaceDismiss dismiss);

struct SurfaceWindowRecord {
    std::string webtag;
    std::string group_key;
    std::optional<std::string> page_instance_id;  // page surfaces only
    std::optional<std::string> owner;              // URL surfaces the resolver placed
    std::shared_ptr<const std::function<void()>> on_close;
    std::array<double, 4> size{};  // logical pixels; 0 is not given
    std::uint8_t position = 0;
    SurfaceKind kind = SurfaceKind::Window;
    std::uint32_t chrome = 0;
    SurfaceWindowRole role = SurfaceWindowRole::Main;
    bool web = false;
    bool close_button = false;
    SurfaceDismiss dismiss = SurfaceDismiss::Manual;
    bool modal = false;
};

struct SurfacePlacementHint {
    enum class Kind : std::uint8_t { Unplaced, AtEdge, Sized };
    Kind kind = Kind::Unplaced;
    std::optional<double> width;  // Sized only
    bool in_panel = false;        // present under "ov.aside-panel"
    std::uint8_t edge = kNoAsideEdge;
};

// What the page layer asks to display.
struct PlatformSurfaceRequest {
    bool web = false;
    std::string content;  // page surface: the page's webtag; URL surface: the URL
    std::string surface_id;
    std::string app_id;
    std::uint64_t instance = 0;
    std::array<double, 4> size{kNaN, kNaN, kNaN, kNaN};
    SurfaceKind kind = SurfaceKind::Window;
    std::uint32_t chrome = 0;
    SurfaceWindowRole role = SurfaceWindowRole::Main;
    std::uint8_t position = 0;
    bool close_button = false;
    SurfaceDismiss dismiss = SurfaceDismiss::Manual;
    bool modal = false;
    // Read only by the URL-surface content provider.
    std::optional<std::string> browser_tab_id;
    bool ephemeral = false;
    bool local_files = false;
    bool url_callback = false;

    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
};

// The clock every wait of this layer runs on.
class SurfaceClock {
public:
    virtual ~SurfaceClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds delay) = 0;
};

struct SurfaceWindowServices {
    std::shared_ptr<windows::WindowsHostBackend> backend;  // null: the installed one
    std::shared_ptr<SurfaceClock> clock;                   // null: the steady clock
    std::function<bool(std::string_view webtag)> webview_live;
    // Whether the page has painted (true), has not yet (false) or cannot be asked (none).
    std::function<std::optional<bool>(std::string_view webtag)> first_content;
    std::function<void(std::string_view webtag)> destroy_webview;
    std::function<void(std::string_view webtag, std::function<void()> action)> register_close_action;
    // Disposes of a closed page surface's page (the record's page webtag) for
    // the close reason; called once per record, by whichever close took it.
    std::function<void(std::string_view page_instance_id, std::string_view reason)> surface_close;
    std::function<void(std::string_view surface_id, std::string_view reason)> session_event;
    std::function<bool(std::string_view page_instance_id, bool visible)> page_visibility;
    // Set by a host whose shell decides what its main area shows (the app's
    // main or a browser tab): a main is then registered without a window and
    // presented only when the shell asks (present_main_surface_window), and
    // its close leaves the page, the app's own main, to the app's session.
    bool mains_follow_shell = false;
};
void install_surface_window_services(std::shared_ptr<const SurfaceWindowServices> services);

// ---- the registry --------------------------------------------------------------

std::optional<SurfaceWindowRecord> find_surface_window_record(std::string_view surface_id);
// The owner of a URL aside; none for anything else.
std::optional<std::string> find_aside_url_owner(std::string_view surface_id);
std::optional<SurfaceWindowRecord> take_surface_window_record(std::string_view surface_id);
void insert_surface_window_record(std::string surface_id, SurfaceWindowRecord record);
std::vector<std::pair<std::string, SurfaceWindowRecord>> surface_window_records();

// Pending windows: a surface whose window waits for its web view.
bool add_pending_window(std::string surface_id, std::string webtag, SurfacePlacementHint hint);
std::optional<std::pair<std::string, SurfacePlacementHint>> take_pending_window(std::string_view surface_id);
void cancel_pending_window(std::string_view surface_id);

// ---- closing -------------------------------------------------------------------

std::expected<void, platform::PlatformError> close_platform_surface(std::string_view surface_id,
                                                                    std::string_view reason);
void end_surface_session(const SurfaceWindowRecord& record, std::string_view surface_id, std::string_view reason);
void invoke_surface_session_hook(std::string_view surface_id, std::string_view reason);
void close_surface_by_user(std::string_view surface_id);
// The page layer's own close, which announces it by itself: the record and
// any pending window go and what the record stands for ends as in a close
// (the page's disposal asked for with `reason`, or a URL surface's close
// action and web view), but no listener is told. False without a record.
bool forget_platform_surface(std::string_view surface_id, std::string_view reason);
// Hands a page's visibility to the page layer, retrying every 50 ms (at most
// 100 times) on a thread of its own until it is taken.
void set_surface_page_visible(std::string_view page_instance_id, bool visible);

// ---- windows -------------------------------------------------------------------

// Registers the surface and shows it once its web view exists. A URL
// surface's webtag, owner and close action come from the URL-surface content
// provider (platform_surfaces.h); without an answer the webtag is formed from
// the request's app id, URL and instance.

std::expected<void, platform::PlatformError> register_platform_surface(const PlatformSurfaceRequest& request,
                                                                       std::string_view group_key);
void ensure_surface_window(std::string_view webtag, std::string_view surface_id, SurfacePlacementHint hint);
void present_surface_window(std::string_view webtag, std::string_view surface_id, SurfacePlacementHint hint);

// Why the window host did not present a surface; the text is the display text.
struct SurfacePresentError {
    enum class Kind : std::uint8_t {
        NoBackend,  // no window host is installed: its text
        Backend,    // the window host refused the presentation or its settings: its text
    };
    Kind kind = Kind::Backend;
    std::string text;
    friend bool operator==(const SurfacePresentError&, const SurfacePresentError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const SurfacePresentError& error) { return error.text; }

std::expected<void, SurfacePresentError> present_through_backend(std::string_view surface_id,
                                                                 const SurfaceWindowRecord& record,
                                                                 const SurfacePlacementHint& hint);
std::expected<void, platform::PlatformError> show_platform_surface(std::string_view surface_id);
// The shell shows `webtag` as its main: the main record showing that page is
// presented as by show_platform_surface (now, or once its web view exists).
// None when no main record shows it; the caller then presents it itself.
std::optional<std::expected<void, platform::PlatformError>> present_main_surface_window(std::string_view webtag);
std::expected<void, platform::PlatformError> hide_platform_surface(std::string_view surface_id);

// After a publication: each registered float among `listed_floats` gets its
// window (now, or once its web view exists); every other registered float is
// hidden as by hide_platform_surface. Mains and asides are left alone.
void follow_published_floats(const std::vector<std::string>& listed_floats);

// A size as whole logical pixels: rounded half away from zero, clamped to
// 1 .. 2147483647; none for a value that is not positive and finite.
std::optional<std::int32_t> whole_surface_size(double value);

}  // namespace orvane::ovapp
