/*
 * Keeps a record for each platform surface and shows, hides or closes its window through the host
 * backend. Registering stores the record first; a surface whose web view is live is then
 * presented, while others are parked as pending until a background wait sees the web view or gives
 * up. Records and pending entries are tables with a mutex each, and callers get copies or take
 * entries out, so hooks and backend calls run without those locks. Because a close removes the
 * record, waits look it up again before they act, and a missing record means the surface is gone.
 */
#include "orvane/ovapp/session/surface_windows.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include <orvane/windows/host_backend.h>

#include "orvane/base/thread_set.h"
#include "orvane/ovapp/session/platform_surfaces.h"
#include "orvane/log/logging.h"
#include "session/process_state.h"

namespace orvane::ovapp {

namespace {

constexpr std::string_view kLogTarget = "orvane_platform::windows::surface";
constexpr std::chrono::milliseconds kPoll{50};
constexpr std::chrono::seconds kWebViewWait{5};
constexpr std::chrono::seconds kFirstContentWait{3};
// With kPoll between tries this ends after about 100 * 50 ms = 5 seconds.
constexpr int kVisibilityRetries = 100;

// Used when the services bring no clock. A steady clock keeps the deadlines from shifting when the
// system time is changed.
class SteadySurfaceClock final : public SurfaceClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

// Without installed services, none: a surface thread may ask after they went.
std::shared_ptr<const SurfaceWindowServices> services() {
    // The shared pointer keeps the services alive while a caller uses their hooks, even if others
    // are installed meanwhile. The result is never null, but its hooks may be empty, so each is
    // tested before it is called.
    auto installed = detail::SessionStateRef()->installed.get(&detail::SessionInstalled::window_services);
    return installed ? installed : std::make_shared<const SurfaceWindowServices>();
}

std::shared_ptr<SurfaceClock> clock_of(const SurfaceWindowServices& s) {
    return s.clock ? s.clock : std::make_shared<SteadySurfaceClock>();
}

// A backend given by the services goes before the one installed for the process; a missing one
// becomes a text error.
std::expected<std::shared_ptr<windows::WindowsHostBackend>, std::string> backend_of(const SurfaceWindowServices& s) {
    if (s.backend) return s.backend;
    auto installed = windows::host_backend();
    if (!installed) return std::unexpected(windows::to_string(installed.error()));
    return *installed;
}

// Without a hook no web view counts as live, so a surface then waits and finally times out.
bool webview_live(std::string_view webtag) {
    const auto s = services();
    return s->webview_live && s->webview_live(webtag);
}


// Each wait polls for up to five seconds on a thread of its own, so that a few
// floats opening at once do not hold the blocking pool's threads from the
// file and network jobs queued behind them. Thread names are cut to 15
// bytes, which leaves exactly the prefix. Not joined at the host's stop: each
// ends by itself within its five seconds.
// On the background set, which the host stops before the mini-app state goes:
// a wait still polling then ends without a window.
void start_surface_wait(std::function<void()> work) {
    (void)base::background_threads().start({"orvane-surface-"}, [work = std::move(work)] { work(); });
}

// Zero stands for "no usable size": NaN, infinity, 0 and -5 all become 0.0.
double stored_size(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }

// Webtag form: app id ":" page path, with "#" and the instance number.
bool parses_as_webtag(std::string_view text) {
    // Both sides of the first colon must be non-empty: "app:page" passes, ":page" and "app:" do
    // not.
    const auto colon = text.find(':');
    return colon != std::string_view::npos && colon > 0 && colon + 1 < text.size();
}

// The fallback when a placement hint names no edge. Each position code gives some edge, so callers
// need no error path.
std::uint8_t edge_of_position(std::uint8_t position) {
    switch (position) {
        case 1: return 3;
        case 2: return 0;
        case 4: return 2;
        default: return 1;  // center, right and anything else
    }
}

std::string error_text(const windows::BackendResult& result) {
    return result ? std::string() : windows::to_string(result.error());
}

bool float_probe_says_ready(std::string_view webtag) {
    const auto s = services();
    if (!s->first_content || !webview_live(webtag)) return false;
    // No answer from the hook counts as not ready, just like false.
    const auto answer = s->first_content(webtag);
    return answer && *answer;
}

// Runs on a wait thread after the caller has returned, hence the strings by value. It polls about
// 60 times (3 s / 50 ms) and then shows the float anyway, so a page that never signals does not
// stay invisible.
void present_after_first_content(std::string webtag, std::string surface_id, SurfacePlacementHint hint) {
    auto clock = clock_of(*services());
    const auto deadline = clock->now() + kFirstContentWait;
    while (!float_probe_says_ready(webtag)) {
        // A close takes the record, so this ends the wait without showing a float that was closed
        // meanwhile.
        if (!find_surface_window_record(surface_id)) return;
        if (clock->now() >= deadline) {
            log::warn(kLogTarget, "float surface {} had no first-content signal before presentation; revealing it anyway",
                      surface_id);
            break;
        }
        clock->sleep_for(kPoll);
    }
    present_surface_window(webtag, surface_id, hint);
}

// Only web floats wait for their first content; other surfaces, and ids without a record, go
// straight on.
void present_when_ready(std::string_view webtag, std::string_view surface_id, const SurfacePlacementHint& hint) {
    const auto record = find_surface_window_record(surface_id);
    if (record && record->role == SurfaceWindowRole::Float && record->web) {
        start_surface_wait([webtag = std::string(webtag), id = std::string(surface_id), hint] {
            present_after_first_content(webtag, id, hint);
        });
        return;
    }
    present_surface_window(webtag, surface_id, hint);
}

// Ends in one of four ways: the host stops, the surface is closed, the web view comes alive and is
// presented, or the time runs out and the surface is closed.
void await_surface_webview(const std::string& surface_id, const std::string& webtag) {
    auto clock = clock_of(*services());
    const auto deadline = clock->now() + kWebViewWait;
    while (clock->now() < deadline) {
        if (base::background_threads().stopping()) return;
        if (!find_surface_window_record(surface_id)) return cancel_pending_window(surface_id);
        if (!webview_live(webtag)) {
            clock->sleep_for(kPoll);
            continue;
        }
        // Taking the entry decides who presents; nothing there means it was already taken or
        // cancelled. The webtag and hint come from the entry, since a later ensure_surface_window
        // may have replaced those the wait began with.
        auto entry = take_pending_window(surface_id);
        if (!entry) return;
        return present_when_ready(entry->first, surface_id, entry->second);
    }
    // The pending entry goes first, so no later step can present it. If the record is gone too,
    // another close already did the work and nothing is logged.
    cancel_pending_window(surface_id);
    if (!find_surface_window_record(surface_id)) return;
    log::error(kLogTarget, "Timed out waiting for surface WebView {}; closing surface {}", webtag, surface_id);
    (void)close_platform_surface(surface_id, "unavailable");
}

// True only if a hook exists and reports that it took the change; set_surface_page_visible retries
// on false.
bool page_took_visibility(const std::string& page_instance_id, bool visible) {
    const auto s = services();
    return s->page_visibility && s->page_visibility(page_instance_id, visible);
}

void register_close_action(std::string_view webtag, std::function<void()> action) {
    if (const auto s = services(); s->register_close_action) s->register_close_action(webtag, std::move(action));
}

// For a web surface the request's content is the URL and its instance becomes the owner's session
// id.
UrlSurfaceRequest url_content_request(const PlatformSurfaceRequest& request) {
    UrlSurfaceRequest out;
    out.url = request.content;
    out.owner_app_id = request.app_id;
    out.owner_session_id = request.instance;
    out.browser_tab_id = request.browser_tab_id;
    out.ephemeral = request.ephemeral;
    out.local_files = request.local_files;
    out.url_callback = request.url_callback;
    return out;
}

}  // namespace

std::string_view surface_role_name(SurfaceWindowRole role) {
    switch (role) {
        case SurfaceWindowRole::Main: return "Main";
        case SurfaceWindowRole::Aside: return "Aside";
        case SurfaceWindowRole::Float: return "Float";
    }
    return "Main";
}

std::string_view surface_kind_name(SurfaceKind kind) { return kind == SurfaceKind::Overlay ? "Overlay" : "Window"; }

std::string_view surface_dismiss_name(SurfaceDismiss dismiss) {
    return dismiss == SurfaceDismiss::TapOutside ? "TapOutside" : "Manual";
}

// Threads already holding the former services finish with them, as they own a shared pointer.
void install_surface_window_services(std::shared_ptr<const SurfaceWindowServices> s) {
    detail::SessionStateRef()->installed.replace(&detail::SessionInstalled::window_services, std::move(s));
}

// Returns a copy, so the caller works without the lock; the surface may be closed by the time the
// copy is used.
std::optional<SurfaceWindowRecord> find_surface_window_record(std::string_view surface_id) {
    const detail::SessionStateRef owned;
    auto& table = owned->surface_records;
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(surface_id);
    if (found == table.entries.end()) return std::nullopt;
    return found->second;
}

// The owner is recorded only when the URL provider resolved the request. Surfaces that are
// unknown, not web or not asides give nullopt.
std::optional<std::string> find_aside_url_owner(std::string_view surface_id) {
    auto record = find_surface_window_record(surface_id);
    if (!record || !record->web || record->role != SurfaceWindowRole::Aside) return std::nullopt;
    return std::move(record->owner);
}

// Find and erase happen under one lock, so of two closes racing for a surface only one gets the
// record and ends what it stands for.
std::optional<SurfaceWindowRecord> take_surface_window_record(std::string_view surface_id) {
    std::optional<SurfaceWindowRecord> taken;
    const detail::SessionStateRef owned;
    auto& table = owned->surface_records;
    std::lock_guard lock(table.mutex);
    if (auto found = table.entries.find(surface_id); found != table.entries.end()) {
        taken = std::move(found->second);
        table.entries.erase(found);
    }
    return taken;
}

void insert_surface_window_record(std::string surface_id, SurfaceWindowRecord record) {
    // Locals are destroyed in reverse order, so declaring this before the guard lets the old
    // record's destructor, including any captured close hook, run with the mutex free.
    std::optional<SurfaceWindowRecord> replaced;  // released after the lock
    const detail::SessionStateRef owned;
    auto& table = owned->surface_records;
    std::lock_guard lock(table.mutex);
    auto& slot = table.entries[std::move(surface_id)];
    replaced = std::exchange(slot, std::move(record));
}

// A copy in id order. Callers can show, hide or close surfaces while walking it, but an entry may
// be out of date by then.
std::vector<std::pair<std::string, SurfaceWindowRecord>> surface_window_records() {
    const detail::SessionStateRef owned;
    auto& table = owned->surface_records;
    std::lock_guard lock(table.mutex);
    return {table.entries.begin(), table.entries.end()};
}

// True only for the first entry of a surface, which tells the caller to start a wait. Two calls
// for "s1" give true, then false: one wait runs, and it uses the second call's webtag and hint.
bool add_pending_window(std::string surface_id, std::string webtag, SurfacePlacementHint hint) {
    const detail::SessionStateRef owned;
    auto& table = owned->pending_surface_windows;
    std::lock_guard lock(table.mutex);
    auto [entry, absent] = table.entries.try_emplace(std::move(surface_id));
    entry->second = {std::move(webtag), hint};
    return absent;
}

// Removal under the lock makes presenting and cancelling exclusive: whoever takes the entry first
// settles it.
std::optional<std::pair<std::string, SurfacePlacementHint>> take_pending_window(std::string_view surface_id) {
    const detail::SessionStateRef owned;
    auto& table = owned->pending_surface_windows;
    std::lock_guard lock(table.mutex);
    auto found = table.entries.find(surface_id);
    if (found == table.entries.end()) return std::nullopt;
    auto entry = std::move(found->second);
    table.entries.erase(found);
    return entry;
}

void cancel_pending_window(std::string_view surface_id) { (void)take_pending_window(surface_id); }

void invoke_surface_session_hook(std::string_view surface_id, std::string_view reason) {
    if (const auto s = services(); s->session_event) s->session_event(surface_id, reason);
}

namespace {
// What a taken record stands for ends here, once: whichever close took the
// record disposes of its page or destroys its web view.
void end_surface_record(const SurfaceWindowRecord& record, std::string_view reason) {
    // Registration sets page_instance_id only for non-web surfaces and on_close only for web ones,
    // so returning from this branch skips no close hook.
    if (record.page_instance_id) {
        const auto s = services();
        // A main that follows the shell shows its app's own page, which goes with the app's session.
        if (record.role == SurfaceWindowRole::Main && s->mains_follow_shell) return;
        // The page and its web view are the page layer's to dispose of.
        if (s->surface_close) s->surface_close(*record.page_instance_id, reason);
        return;
    }
    // The close hook runs before the web view is destroyed.
    if (record.on_close && *record.on_close) (*record.on_close)();
    if (const auto s = services(); s->destroy_webview) s->destroy_webview(record.webtag);
}
}  // namespace

// The session hook is told first, before the page is disposed of or the web view destroyed.
void end_surface_session(const SurfaceWindowRecord& record, std::string_view surface_id, std::string_view reason) {
    invoke_surface_session_hook(surface_id, reason);
    end_surface_record(record, reason);
}

// Unlike close_platform_surface, this does not call the session hook, and it reports whether there
// was a record to end.
bool forget_platform_surface(std::string_view surface_id, std::string_view reason) {
    cancel_pending_window(surface_id);
    auto record = take_surface_window_record(surface_id);
    if (!record) return false;
    end_surface_record(*record, reason);
    return true;
}

std::expected<void, platform::PlatformError> close_platform_surface(std::string_view surface_id,
                                                                    std::string_view reason) {
    // Cancelled before the record is taken, so a wait finds nothing left to present. A wait that
    // already took its entry still looks for the record before it calls the backend.
    cancel_pending_window(surface_id);
    // The session hook runs even for an unknown id, and closing such a surface still succeeds.
    if (auto record = take_surface_window_record(surface_id)) end_surface_session(*record, surface_id, reason);
    else invoke_surface_session_hook(surface_id, reason);
    return {};
}

void close_surface_by_user(std::string_view surface_id) { (void)close_platform_surface(surface_id, "user"); }

// A page may not be able to take the change yet. The first try is made at once on the caller's
// thread; later ones run in the background every 50 ms and end silently when the retries are used
// up.
void set_surface_page_visible(std::string_view page_instance_id, bool visible) {
    std::string id(page_instance_id);
    if (page_took_visibility(id, visible)) return;
    start_surface_wait([id = std::move(id), visible] {
        auto clock = clock_of(*services());
        for (int attempt = 0; attempt < kVisibilityRetries; ++attempt) {
            clock->sleep_for(kPoll);
            if (page_took_visibility(id, visible)) return;
        }
    });
}

// NaN, infinity, 0 and negative sizes give nullopt. Otherwise 2.5 gives 3, 0.3 rounds to 0 and is
// raised to 1, and 3e9 is cut to 2147483647. The clamp must come before the cast, because
// converting a double outside the int32 range is undefined.
std::optional<std::int32_t> whole_surface_size(double value) {
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    const double whole = std::round(value);  // halves away from zero
    return static_cast<std::int32_t>(std::clamp(whole, 1.0, 2147483647.0));
}

// Builds and stores the record, then opens a window unless the surface is an aside or a main that
// the shell shows. Success means registered: the window may still be waiting for its web view, and
// later failures go only to the log.
std::expected<void, platform::PlatformError> register_platform_surface(const PlatformSurfaceRequest& request,
                                                                       std::string_view group_key) {
    SurfaceWindowRecord record;
    record.webtag = request.content;
    if (request.web) {
        auto resolved = provide_url_surface(url_content_request(request));
        // App "demo", page "view" and instance 7 give "demo:view#7". If the provider resolves
        // nothing, the tag is made from the request itself, and the record gets neither owner nor
        // close hook.
        record.webtag = resolved ? fmt::format("{}:{}#{}", resolved->app_id, resolved->page, resolved->instance)
                                 : fmt::format("{}:{}#{}", request.app_id, request.content, request.instance);
        if (resolved) {
            record.owner = request.app_id;
            // Held through a shared pointer so that the many copies made of a record share one
            // hook.
            if (resolved->close_hook)
                record.on_close = std::make_shared<const std::function<void()>>(std::move(resolved->close_hook));
        }
    }
    record.group_key = request.web ? request.content : std::string(group_key);
    // A web surface's webtag has the same form, so the web test is what keeps URL surfaces from
    // being handled as pages.
    if (!request.web && parses_as_webtag(record.webtag)) record.page_instance_id = record.webtag;
    for (std::size_t i = 0; i < record.size.size(); ++i) record.size[i] = stored_size(request.size[i]);
    record.position = request.position;
    record.kind = request.kind;
    record.chrome = request.chrome;
    record.role = request.role;
    record.web = request.web;
    record.close_button = request.close_button;
    record.dismiss = request.dismiss;
    record.modal = request.modal;
    if (log::enabled(log::Level::Info)) {
        log::info(kLogTarget,
                  "windows surface present: id={} role={} kind={} web={} close_button={} dismiss={} modal={} webtag={}",
                  request.surface_id, surface_role_name(record.role), surface_kind_name(record.kind), record.web,
                  record.close_button, surface_dismiss_name(record.dismiss), record.modal, record.webtag);
    }
    // Copied out because the record is moved into the table below and these values are still
    // needed after that.
    const auto webtag = record.webtag;
    const auto role = record.role;
    const bool web = record.web;
    const bool window = record.kind == SurfaceKind::Window;
    // Must come before the window is opened: presenting and waiting both look the record up and
    // give up without it.
    insert_surface_window_record(request.surface_id, std::move(record));
    // Web asides are left out here; any surface that reaches present_surface_window gets its close
    // action there.
    if (role == SurfaceWindowRole::Float || (role == SurfaceWindowRole::Aside && !web)) {
        register_close_action(webtag, [id = request.surface_id] { (void)close_platform_surface(id, "user"); });
    }
    // An aside is only recorded; its window is opened by a later call that shows or places it.
    if (role == SurfaceWindowRole::Aside) return {};
    // The shell shows mains in the host's window; a page window shows itself.
    if (role == SurfaceWindowRole::Main && !window && services()->mains_follow_shell) return {};
    ensure_surface_window(webtag, request.surface_id, {});
    return {};
}

// Presents now if the web view is live. Otherwise the surface is parked; if it was parked already,
// only its webtag and hint are renewed and the running wait picks them up.
void ensure_surface_window(std::string_view webtag, std::string_view surface_id, SurfacePlacementHint hint) {
    if (webview_live(webtag)) return present_when_ready(webtag, surface_id, hint);
    if (!add_pending_window(std::string(surface_id), std::string(webtag), hint)) return;
    start_surface_wait([id = std::string(surface_id), tag = std::string(webtag)] { await_surface_webview(id, tag); });
}

// Failures are only logged, and the record stays in the table, so the surface can be shown again
// later.
void present_surface_window(std::string_view webtag, std::string_view surface_id, SurfacePlacementHint hint) {
    register_close_action(webtag, [id = std::string(surface_id)] { close_surface_by_user(id); });
    const auto record = find_surface_window_record(surface_id);
    if (!record) return;
    if (auto presented = present_through_backend(surface_id, *record, hint); !presented) {
        // A close that came meanwhile took the web view with it: nothing failed.
        if (!find_surface_window_record(surface_id)) return;
        log::warn(kLogTarget, "Failed to present surface {}: {}", webtag, to_string(presented.error()));
        return;
    }
    // Looked up again because the surface may have been closed while the backend worked; a page
    // that is gone must not be told it is visible.
    if (const auto now = find_surface_window_record(surface_id); now && now->page_instance_id)
        set_surface_page_visible(*now->page_instance_id, true);
}

// Works on the caller's copy of the record and touches no table. NoBackend means there was nothing
// to call; Backend carries the text of a refused call.
std::expected<void, SurfacePresentError> present_through_backend(std::string_view surface_id,
                                                                 const SurfaceWindowRecord& record,
                                                                 const SurfacePlacementHint& hint) {
    using Kind = SurfacePresentError::Kind;
    auto backend = backend_of(*services());
    if (!backend) return std::unexpected(SurfacePresentError{Kind::NoBackend, std::move(backend.error())});
    auto& host = **backend;
    const auto& tag = record.webtag;
    windows::BackendResult shown;
    switch (record.role) {
        // An overlay main joins the group's window, while a window main gets a standalone one,
        // with sizes passed only where a positive finite value was stored.
        case SurfaceWindowRole::Main:
            if (record.kind == SurfaceKind::Overlay) shown = host.present_group_main(tag);
            else
                shown = host.present_standalone_window_styled(tag, record.group_key, true,
                                                              whole_surface_size(record.size[0]),
                                                              whole_surface_size(record.size[1]), record.chrome == 1);
            break;
        case SurfaceWindowRole::Float:
            shown = host.present_float_surface(tag, record.size[0], record.size[1], record.size[2], record.size[3],
                                               record.position);
            break;
        case SurfaceWindowRole::Aside: {
            const std::string_view host_id = hint.in_panel ? kAsidePanelSurfaceId : surface_id;
            // The hint's edge counts only if the hint places the surface and names an edge. An
            // unplaced hint with position 4 thus gives edge 2 from edge_of_position.
            const bool edge_given = hint.kind != SurfacePlacementHint::Kind::Unplaced && hint.edge != kNoAsideEdge;
            const auto edge = edge_given ? hint.edge : edge_of_position(record.position);
            if (hint.kind == SurfacePlacementHint::Kind::AtEdge) {
                shown = host.present_aside_surface(tag, record.group_key, host_id, edge);
            } else {
                // A width is passed on only for a sized hint: 320.4 becomes 320, while a missing
                // or unusable width is sent as 0.
                const auto width = hint.kind == SurfacePlacementHint::Kind::Sized && hint.width
                                       ? whole_surface_size(*hint.width)
                                       : std::nullopt;
                // The panel's id can stand in for the surface only with a sized hint here; an
                // unplaced surface keeps its own id even if in_panel is set.
                shown = host.present_surface_with_edge(tag, record.group_key,
                                                       hint.kind == SurfacePlacementHint::Kind::Sized ? host_id
                                                                                                      : surface_id,
                                                       edge, width ? static_cast<std::uint32_t>(*width) : 0U, 0U);
            }
            break;
        }
    }
    if (!shown) return std::unexpected(SurfacePresentError{Kind::Backend, error_text(shown)});
    // Applied after the surface is shown, so an error from here can concern a surface that is
    // already on screen.
    if (auto configured = host.configure_surface_interaction(tag, record.close_button,
                                                             record.dismiss == SurfaceDismiss::TapOutside, record.modal);
        !configured)
        return std::unexpected(SurfacePresentError{Kind::Backend, error_text(configured)});
    return {};
}

std::expected<void, platform::PlatformError> show_platform_surface(std::string_view surface_id) {
    const auto record = find_surface_window_record(surface_id);
    if (!record) return std::unexpected(platform::PlatformError::invalid_parameter(fmt::format("unknown surface: {}", surface_id)));
    // Without a live web view the surface is queued and success returned; a later timeout or
    // backend failure reaches the log, not this caller.
    if (!webview_live(record->webtag)) {
        ensure_surface_window(record->webtag, surface_id, {});
        return {};
    }
    if (auto shown = present_through_backend(surface_id, *record, {}); !shown) {
        return std::unexpected(platform::PlatformError::platform(
            fmt::format("failed to show surface {}: {}", surface_id, to_string(shown.error()))));
    }
    if (record->page_instance_id) set_surface_page_visible(*record->page_instance_id, true);
    return {};
}

// nullopt means that no main has this webtag, which the caller can tell apart from a main that
// failed to show. The walk is over a copy, so the table is not locked while showing.
std::optional<std::expected<void, platform::PlatformError>> present_main_surface_window(std::string_view webtag) {
    for (const auto& [id, record] : surface_window_records())
        if (record.role == SurfaceWindowRole::Main && record.webtag == webtag) return show_platform_surface(id);
    return std::nullopt;
}

std::expected<void, platform::PlatformError> hide_platform_surface(std::string_view surface_id) {
    const auto record = find_surface_window_record(surface_id);
    if (!record) return std::unexpected(platform::PlatformError::invalid_parameter(fmt::format("unknown surface: {}", surface_id)));
    // A missing backend or a failed hide is ignored, and the page is still told that it is hidden.
    // The record stays, so show_platform_surface can bring the surface back.
    if (auto backend = backend_of(*services())) (void)(*backend)->hide_surface_window(record->webtag);
    if (record->page_instance_id) set_surface_page_visible(*record->page_instance_id, false);
    return {};
}

// Floats missing from the list are hidden, not closed, so a later list can show them again. Listed
// ids without a record are passed over, since only recorded surfaces are walked.
void follow_published_floats(const std::vector<std::string>& listed_floats) {
    for (const auto& [id, record] : surface_window_records()) {
        if (record.role != SurfaceWindowRole::Float) continue;
        if (std::ranges::find(listed_floats, id) != listed_floats.end()) ensure_surface_window(record.webtag, id, {});
        else (void)hide_platform_surface(id);
    }
}

}  // namespace orvane::ovapp
