// Opening an app's surfaces, their records and the surface operation locks.
#include "orvane/ovapp/session/app_surfaces.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/appservice/page_bridge_state.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_chrome.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/session/page_launch.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "common/log_line.h"
#include "surface_internal.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using log::Level;

// The interaction a request ends up with.
SurfaceInteraction resolve_interaction(const SurfaceOpenRequest& request, bool url_callback) {
    // A given interaction is taken whole and not merged with the defaults. The defaults are chosen
    // to pass the checks in open_app_surface: a URL callback gets a close button along with
    // dismiss 1, and a window gets dismiss 1 because 0 is refused for windows.
    if (request.interaction) return *request.interaction;
    if (url_callback) return SurfaceInteraction{.close_button = true, .dismiss = 1, .modal = true};
    return SurfaceInteraction{.close_button = false, .dismiss = request.kind == kSurfaceKindWindow ? std::uint8_t{1} : std::uint8_t{0},
                              .modal = false};
}

// A failed lookup and an empty page both come out as no id, which later makes the system scene the
// owner of the new page.
std::optional<std::string> current_page_id(const OvApp& app) {
    auto page = current_page_instance(app);
    if (!page || !*page) return std::nullopt;
    return (*page)->instance_id;
}

// The page-opening operation of a surface: a page instance of its own with
// its lifecycle record.
std::expected<std::shared_ptr<PageInstance>, OvAppError> open_page_instance_for_surface(
    const std::shared_ptr<OvApp>& app, const SurfaceOpenRequest& request, const std::optional<std::string>& opener,
    PageSurfaceKind kind) {
    auto opened = open_page_for_session(app, OpenOrigin{1, request.surface_id},
                                        PageRequest{1, request.content.target}, LaunchQuery(request.content.query),
                                        false, std::nullopt, request.launch_payload);
    if (!opened) return std::unexpected(opened.error());
    // The open hands back an id, so the instance is looked up afterwards and may already be gone
    // by then.
    auto page = find_page_instance(*app, opened->page_id);
    if (!page) return std::unexpected(OvAppError::resource_not_found(fmt::format("surface page instance is gone: {}",
                                                                                 opened->page_id)));
    PageInstanceRecord record;
    // A page opened from another page is owned by that page; with no current page, the owner is
    // the scene named "system".
    record.owner = opener ? PageInstanceOwner{PageInstanceOwner::Kind::Page, *opener}
                          : PageInstanceOwner{PageInstanceOwner::Kind::Scene, "system"};
    // The route takes the path the page instance really has, not the requested target, while the
    // query is kept as requested.
    record.route = PageInstanceRoute{app->app_id(), page->path, request.content.query,
                                     page_definition_for_path(*app, page->path)};
    if (kind == PageSurfaceKind::Overlay) record.keep_alive = kOverlayKeepAlive;
    record.surface = kind;
    register_page_instance(*app, page->instance_id, std::move(record));
    return page;
}

// Writes one surface id into two tables, each under its own lock; forget_surface_entry is the
// counterpart and has to clear both. Each lock lasts for its own statement, so the two are not
// held together, and another thread may briefly see the record without its links.
void insert_entry(OvApp& app, const std::string& surface_id, OpenedSurfaceRecord entry) {
    // The links are copied out first because the next statement moves the entry away.
    PageSurfaceLinks links{entry.opener, entry.page_instance_id};
    app.lock_instance_state()->opened_surfaces.insert_or_assign(surface_id, std::move(entry));
    app.lock_page_session()->surface_links.insert_or_assign(surface_id, std::move(links));
}

// A null page is normal for URL content and does nothing. The disposal result is dropped so that
// callers can still return the error that led here.
void dispose_surface_page(const std::shared_ptr<OvApp>& app, const std::shared_ptr<PageInstance>& page) {
    if (page) (void)dispose_page_instance(app, page->instance_id, LifecycleReason::Programmatic, true);
}

// NaN stands for "no value": a missing, infinite or NaN input all become NaN, while 0 stays a real
// 0.
double geometry_value(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? *value : std::numeric_limits<double>::quiet_NaN();
}

// Fills the fields that windows and overlays have in common; the callers add chrome, the page's
// webtag, role and position before presenting.
SurfacePresentation presentation_request(const OvApp& app, const SurfaceOpenRequest& request, std::string content,
                                         const SurfaceInteraction& interaction) {
    SurfacePresentation out;
    out.platform_text = app.app_context() ? app.app_context()->product_name : std::string();
    out.app_id = app.app_id();
    out.display_name = ovapp_display_name(app);
    out.surface_id = request.surface_id;
    out.session_id = app.session_id();
    out.content = std::move(content);
    // The loops run over the request's arrays, so the presentation's arrays need at least as many
    // slots.
    for (std::size_t i = 0; i < request.geometry.size(); ++i) out.geometry[i] = geometry_value(request.geometry[i]);
    for (std::size_t i = 0; i < request.fraction.size(); ++i) out.fraction[i] = geometry_value(request.fraction[i]);
    out.close_button = interaction.close_button;
    out.dismiss = interaction.dismiss;
    out.modal = interaction.modal;
    return out;
}

// Both pointers are taken by value so that the app and the page stay alive while the detached task
// is suspended. A failure is only logged, as the open that started the task does not wait for it.
asio::awaitable<void> window_page_chrome_task(std::shared_ptr<OvApp> app, std::shared_ptr<PageInstance> page) {
    const auto revision = next_page_revision(*app);
    const bool dark = current_appearance_state(*app).dark;
    auto updated = co_await update_page_chrome(app, page, revision, dark);
    if (!updated) {
        detail::log_event(Level::Warn, {app->app_id()}, "Failed to publish window Page Chrome snapshot: {}",
                          to_string(updated.error()));
    }
}

// The role given here is the one the graph assigned, not the one requested. Role 1 reads "overlay"
// or "dock" depending on how it was placed, and an unplaced role 3 falls to the default.
std::string_view presentation_word(std::uint8_t role, bool overlay) {
    switch (role) {
        case 0: return "main";
        case 1: return overlay ? "overlay" : "dock";
        case 2: return "popover";
        default: return "overlay";
    }
}

// The set's sorted order matters: open_overlay feeds two of these to set_difference, which needs
// sorted ranges.
std::set<std::string> surface_ids(const SurfaceGraph& graph) {
    std::set<std::string> out;
    for (const auto& node : graph.nodes) out.insert(node.id);
    return out;
}

std::expected<SurfaceOpenResult, OvAppError> open_window(const std::shared_ptr<OvApp>& app,
                                                         const SurfaceOpenRequest& request, std::uint32_t chrome,
                                                         const SurfaceInteraction& interaction,
                                                         const std::optional<std::string>& opener) {
    // Refused before a page is opened, so there is nothing to undo.
    if (request.content.kind == SurfaceContentRequest::Kind::Url)
        return std::unexpected(
            OvAppError::invalid_parameter("a window hosts this ovapp's own page, not external web"));
    auto page = open_page_instance_for_surface(app, request, opener, PageSurfaceKind::Window);
    if (!page) return std::unexpected(page.error());
    const auto& id = request.surface_id;
    OpenedSurfaceRecord entry;
    entry.content_page_path = (*page)->path;
    entry.chrome_mode = static_cast<std::uint8_t>(chrome);
    entry.target = (*page)->path;
    entry.opener = opener;
    if (!(*page)->instance_id.empty()) entry.page_instance_id = (*page)->instance_id;
    // The record exists before the host is asked to present, so every failure from here on has to
    // take it out again.
    insert_entry(*app, id, entry);
    if (chrome == 1) detail::spawn_detached(shared_runtime(), window_page_chrome_task(app, *page));

    // Looked up again because the page can have been disposed since it was opened. In that case
    // only the surface record is left to remove.
    auto shown = find_page_instance(*app, (*page)->instance_id);
    if (!shown) {
        forget_surface_entry(*app, id);
        return std::unexpected(
            OvAppError::resource_not_found(fmt::format("surface page instance is gone: {}", (*page)->instance_id)));
    }
    auto presentation = presentation_request(*app, request, shown->path, interaction);
    presentation.page_webtag = shown->webtag;
    presentation.window = true;
    presentation.chrome = chrome;
    // When the host refuses, both the record and the page opened for this window are undone before
    // the host's error is returned.
    if (auto presented = surface_result_to_host(present_app_surface(presentation)); !presented) {
        forget_surface_entry(*app, id);
        dispose_surface_page(app, *page);
        return std::unexpected(presented.error());
    }
    // A window has no place in the surface graph, so its overlay, position and role are all 0.
    return SurfaceOpenResult{id, "window", entry.target, entry.page_instance_id, 0, chrome, 0, 0};
}

std::expected<SurfaceOpenResult, OvAppError> open_overlay(const std::shared_ptr<OvApp>& app,
                                                          const SurfaceOpenRequest& request, std::uint32_t chrome,
                                                          bool ephemeral, bool url_callback,
                                                          const std::optional<std::string>& adopt_tab_id,
                                                          const SurfaceInteraction& interaction,
                                                          const std::optional<std::string>& opener) {
    const bool is_url = request.content.kind == SurfaceContentRequest::Kind::Url;
    // Stays null for URL content; the later steps test it to tell the two kinds of content apart.
    std::shared_ptr<PageInstance> page;
    if (!is_url) {
        auto opened = open_page_instance_for_surface(app, request, opener, PageSurfaceKind::Overlay);
        if (!opened) return std::unexpected(opened.error());
        page = std::move(*opened);
    }

    // Larger roles are clamped, so a request for 7 is handled as 2, while 0 and 1 pass unchanged.
    // The edge is set only for role 1 and the float spec only for role 2.
    const auto requested_role = std::min<std::uint8_t>(request.role, 2);
    SurfaceNode node;
    node.id = request.surface_id;
    node.role = static_cast<SurfaceNodeRole>(requested_role);
    if (requested_role == 1) node.edge = position_edge(request.position);
    if (requested_role == 2) node.float_spec = float_spec_of(interaction);
    if (is_url) {
        // Another surface may take over only a request, not an adopted tab or a URL callback.
        const bool request_url = !adopt_tab_id && !url_callback;
        node.content = request_url ? SurfaceContent::browser(request.content.target)
                                   : SurfaceContent::url(request.content.target, std::string());
    } else {
        node.content = SurfaceContent::ovapp(app->app_id(), page->path);
    }

    auto state = primary_surface_state(*app);
    SurfacePlacement placement;
    std::uint8_t placed_role = 3;
    std::uint8_t role = 0;
    std::uint32_t overlay = 0;
    std::uint32_t position = 0;
    std::vector<std::string> displaced;
    {
        // The two snapshots and the placement share one hold of the graph mutex, so that a surface
        // missing afterwards was displaced by this placement and not by another thread.
        std::lock_guard lock(state->graph_mutex);
        const auto before = surface_ids(state->graph);
        placement = place_window_surface(state->graph, std::move(node));
        const auto after = surface_ids(state->graph);
        // The graph has the last word on the role, so it is read back instead of trusting the
        // request.
        placed_role = surface_role_of(state->graph, placement.id);
        switch (placed_role) {
            case 0: break;
            case 2: role = 2; overlay = 1; position = request.position; break;
            case 1: {
                role = 1;
                overlay = 1;
                const auto* placed = find_surface_node(state->graph, placement.id);
                // The reported position follows the edge the node ended up with, which can differ
                // from the requested one; a node without an edge reports 4.
                position = placed ? edge_position(placed->edge) : 4;
                break;
            }
            default:
                // Here the graph gave no role this switch knows, so overlay and position fall back
                // to the request while role stays 0. A request with role 1 thus reports overlay 1
                // and role 0.
                overlay = requested_role == 1 || requested_role == 2 ? 1 : 0;
                position = request.position;
        }
        // Before minus after: with {a, b, c} before and {a, c, d} after, only b is displaced. The
        // new id d is in the second set alone and never shows up.
        std::ranges::set_difference(before, after, std::back_inserter(displaced));
    }
    const auto word = std::string(presentation_word(placed_role, placement.overlay));

    // Another id means an existing surface took the request. The page opened above is then surplus
    // and is disposed, no record is made and nothing is presented; the caller gets the existing id
    // without a target or page.
    if (placement.id != request.surface_id) {
        dispose_surface_page(app, page);
        publish_app_surfaces(*state);
        return SurfaceOpenResult{placement.id, word, std::nullopt, std::nullopt, overlay, chrome, position, role};
    }

    OpenedSurfaceRecord entry;
    entry.chrome_mode = static_cast<std::uint8_t>(chrome);
    entry.target = is_url ? request.content.target : page->path;
    if (!is_url) entry.content_page_path = page->path;
    entry.opener = opener;
    if (page && !page->instance_id.empty()) entry.page_instance_id = page->instance_id;
    entry.is_url = is_url;
    entry.overlay = overlay == 1;
    entry.url_callback = url_callback;
    entry.ephemeral = ephemeral;
    entry.role = role;
    // Recorded before presenting, as for windows, so the steps below can fail with a record
    // already in place.
    insert_entry(*app, request.surface_id, entry);

    std::string content = request.content.target;
    std::string webtag;
    if (page) {
        auto shown = find_page_instance(*app, page->instance_id);
        if (!shown) {
            // By now the overlay also has a node in the graph, which forget_surface_entry does not
            // touch, so this path closes the surface instead of only forgetting its record as
            // open_window does.
            close_app_surface_by_user(*app, request.surface_id);
            return std::unexpected(
                OvAppError::resource_not_found(fmt::format("surface page instance is gone: {}", page->instance_id)));
        }
        content = shown->path;
        webtag = shown->webtag;
    }
    auto presentation = presentation_request(*app, request, std::move(content), interaction);
    presentation.page_webtag = std::move(webtag);
    presentation.adopt_tab_id = adopt_tab_id;
    // Uses the role that was placed, so a request for role 1 that the graph placed otherwise is
    // not presented as an aside.
    presentation.aside = role == 1;
    presentation.overlay = overlay;
    presentation.chrome = chrome;
    presentation.role = role;
    presentation.position = position;
    presentation.ephemeral = ephemeral;
    presentation.url_callback = url_callback;
    if (auto presented = surface_result_to_host(present_app_surface(presentation)); !presented) {
        close_app_surface_by_user(*app, request.surface_id);
        dispose_surface_page(app, page);
        return std::unexpected(presented.error());
    }

    // Displaced surfaces are closed only after the host has accepted the new one.
    for (const auto& id : displaced) {
        // The state lock is a temporary that ends with this statement, so it is not held during
        // the close below. An id this app has no record of is not its own to close, so only the
        // notifier hears of it.
        bool own = app->lock_instance_state()->opened_surfaces.contains(id);
        if (own) {
            (void)close_app_surface(*app, id, "programmatic");
        } else {
            notify_surface_closed(id, "programmatic");
        }
    }
    // Published last, after the displaced surfaces are dealt with, so this call sees the graph as
    // the whole operation leaves it.
    publish_app_surfaces(*state);
    return SurfaceOpenResult{request.surface_id, word, entry.target, entry.page_instance_id, overlay, chrome, position,
                             role};
}

}  // namespace

// ---- shared with the close and focus code ------------------------------------------

void notify_surface_closed(const std::string& surface_id, const std::string& reason) {
    // With no notifier installed, the notice is silently dropped.
    if (auto notifier = installed_handler(&detail::SessionInstalled::surface_closed_notifier)) (*notifier)(surface_id, reason);
}

// Returns whether the app had a record of the surface; the links are erased either way. Forgetting
// an id twice does no harm, and the second call returns false.
bool forget_surface_entry(OvApp& app, const std::string& surface_id) {
    const bool held = app.lock_instance_state()->opened_surfaces.erase(surface_id) > 0;
    app.lock_page_session()->surface_links.erase(surface_id);
    return held;
}

// ---- words and numbers ---------------------------------------------------------------

std::optional<SurfaceEdge> position_edge(std::uint32_t position) {
    // The numbering is shared with edge_position, and the two must change together. 0 and anything
    // above 4 give no edge.
    switch (position) {
        case 1: return SurfaceEdge::Bottom;
        case 2: return SurfaceEdge::Left;
        case 3: return SurfaceEdge::Right;
        case 4: return SurfaceEdge::Top;
        default: return std::nullopt;
    }
}

std::uint32_t edge_position(std::optional<SurfaceEdge> edge) {
    // No edge maps to the same number as Top, so the round trip is not exact: position 0 becomes
    // no edge, and that comes back as 4.
    if (!edge) return 4;
    switch (*edge) {
        case SurfaceEdge::Left: return 2;
        case SurfaceEdge::Right: return 3;
        case SurfaceEdge::Top: return 4;
        case SurfaceEdge::Bottom: return 1;
    }
    return 4;
}

std::expected<std::uint8_t, OvAppError> parse_surface_anchor(std::string_view word) {
    auto edge = surface::parse_surface_anchor(word);
    if (!edge) return std::unexpected(OvAppError::invalid_parameter(surface::to_string(edge.error())));
    return static_cast<std::uint8_t>(*edge);
}

// Anything unknown, including an empty word, means Right. The match is case-sensitive, so "Left"
// also ends up on the right.
SurfaceEdge aside_edge_from_word(std::string_view word) {
    if (word == "left" || word == "leading") return SurfaceEdge::Left;
    if (word == "top") return SurfaceEdge::Top;
    if (word == "bottom") return SurfaceEdge::Bottom;
    return SurfaceEdge::Right;
}

// ---- opening --------------------------------------------------------------------------

std::expected<SurfaceOpenResult, OvAppError> open_app_surface(const std::shared_ptr<OvApp>& app,
                                                              SurfaceOpenRequest request, std::uint32_t chrome,
                                                              bool ephemeral, bool url_callback,
                                                              std::optional<std::string> adopt_tab_id) {
    // All checks in this method run before a page is opened or a record is made, so a refused
    // request leaves no trace.
    if (app->session_state() != SessionState::Opened)
        return std::unexpected(OvAppError::unsupported_operation("ovapp is closed; surface suppressed"));
    // The trimmed id is written back into the request, so that the records, the graph and the
    // result use the same key; an id of blanks alone counts as empty.
    request.surface_id = std::string(base::trim_white_space(request.surface_id));
    if (request.surface_id.empty())
        return std::unexpected(OvAppError::invalid_parameter("surface id must not be empty"));
    const auto interaction = resolve_interaction(request, url_callback);
    // Tests the resolved interaction. The window default is dismiss 1, so only an interaction
    // given by the caller can fail here.
    if (request.kind == kSurfaceKindWindow && interaction.dismiss == 0)
        return std::unexpected(OvAppError::invalid_parameter("tapOutside dismissal requires an overlay surface"));
    // Also reachable only with an explicit interaction, because the URL callback defaults include
    // the close button.
    if (url_callback && interaction.dismiss == 1 && !interaction.close_button)
        return std::unexpected(OvAppError::invalid_parameter("a manual URL callback surface requires closeButton"));
    // Read before the new page opens, so it names the page that was current when the request came
    // in.
    const auto opener = current_page_id(*app);
    if (request.kind == kSurfaceKindWindow) return open_window(app, request, chrome, interaction, opener);
    return open_overlay(app, request, chrome, ephemeral, url_callback, adopt_tab_id, interaction, opener);
}

std::expected<SurfaceOpenResult, OvAppError> open_app_surface_default(const std::shared_ptr<OvApp>& app,
                                                                      SurfaceOpenRequest request) {
    // Chrome 0 also means that open_window starts no page chrome task.
    return open_app_surface(app, std::move(request), 0, false, false, std::nullopt);
}

// Three kinds keep a matching app error and carry the platform's text; all others become a runtime
// error, so callers cannot tell those apart by kind.
std::expected<void, OvAppError> surface_result_to_host(const std::expected<void, platform::PlatformError>& result) {
    if (result) return {};
    const auto& error = result.error();
    switch (error.kind) {
        case platform::PlatformError::Kind::NotSupported:
            return std::unexpected(OvAppError::unsupported_operation(error.text));
        case platform::PlatformError::Kind::AssetNotFound:
            return std::unexpected(OvAppError::resource_not_found(error.text));
        case platform::PlatformError::Kind::InvalidParameter:
            return std::unexpected(OvAppError::invalid_parameter(error.text));
        default: return std::unexpected(OvAppError::runtime(platform::to_string(error)));
    }
}

// Callers that overlap on the same id and key get the same mutex. The map keeps only weak
// references, so a lock lives as long as someone holds the returned pointer, and the caller must
// keep it for the whole operation. A missing key and an empty key are two different locks.
std::shared_ptr<bridge::AsyncMutex> surface_operation_lock(SurfaceState& state, std::string_view id,
                                                           std::optional<std::string_view> key) {
    SurfaceOperationKey wanted{std::string(id), key ? std::optional<std::string>(std::string(*key)) : std::nullopt};
    std::lock_guard lock(state.operation_locks_mutex);
    // Sweeping on each call keeps ids that are no longer in use from piling up in the map.
    std::erase_if(state.operation_locks, [](const auto& entry) { return entry.second.expired(); });
    if (auto found = state.operation_locks.find(wanted); found != state.operation_locks.end()) {
        // The last holder can let go between the sweep and this line, so the upgrade may still
        // fail; insert_or_assign below then replaces the dead entry.
        if (auto alive = found->second.lock()) return alive;
    }
    auto mutex = std::make_shared<bridge::AsyncMutex>();
    state.operation_locks.insert_or_assign(std::move(wanted), mutex);
    return mutex;
}

// Gives no identity for content that does not count as a declared surface.
std::optional<std::pair<std::string, std::optional<std::string>>> native_surface_identity(const SurfaceNode& node) {
    const auto declared = surface::declared_surface_of(node.content);
    if (!declared) return std::nullopt;
    return std::pair{declared->name, declared->key};
}

std::vector<SurfaceEntryInfo> list_surface_entries(const OvApp& app) {
    std::vector<SurfaceEntryInfo> out;
    // Held for the whole loop, so the list is one consistent snapshot of the app's records.
    auto state = app.lock_instance_state();
    for (const auto& [id, entry] : state->opened_surfaces) {  // a std::map: already in byte order
        SurfaceEntryInfo info;
        info.app_id = app.app_id();
        info.surface_id = id;
        info.target = entry.target;
        info.opener = entry.opener;
        info.page_instance_id = entry.page_instance_id;
        info.content = entry.is_url ? "url" : "page";
        info.kind = entry.overlay ? "overlay" : "window";
        // A role number without a text leaves the field at its default.
        if (auto text = surface_role_text(entry.role)) info.role = std::string(*text);
        info.url_callback = entry.url_callback;
        info.ephemeral = entry.ephemeral;
        out.push_back(std::move(info));
    }
    return out;
}

void install_surface_closed_notifier(SurfaceClosedNotifier notifier) {
    install_handler(&detail::SessionInstalled::surface_closed_notifier, std::move(notifier));
}

// The app contributes only its context to the lookup, not its own id. The graph can therefore hold
// surfaces this app did not open, which is why open_overlay checks who owns a displaced one.
std::shared_ptr<SurfaceState> primary_surface_state(const OvApp& app) {
    return surface_state_for(kPrimarySurfaceId, app.app_context());
}

}  // namespace orvane::ovapp
