// The page instance table: ids, records, lifecycle notifications and the
// keep-alive policy of hidden instances.
#include "orvane/ovapp/page/instance_records.h"

#include <cctype>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/core/page_lookup.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/page/page_disposal.h"
#include "orvane/ovapp/page/page_session_hooks.h"
#include "orvane/ovapp/page/webview_budget.h"
#include "common/log_line.h"
#include "common/spawn.h"
#include "page/process_state.h"

namespace orvane::ovapp {
namespace {

using log::Level;
using Kind = PageInstanceEvent::Kind;

bool all_hex(std::string_view text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The 32 digits of a hyphenated 8-4-4-4-12 text, or none.
std::optional<std::string> hyphenated_digits(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
        } else {
            digits.push_back(text[i]);
        }
    }
    if (!all_hex(digits)) return std::nullopt;
    return digits;
}

std::string_view event_name(Kind kind) {
    switch (kind) {
        case Kind::Mounted: return "mounted";
        case Kind::Visible: return "visible";
        case Kind::Hidden: return "hidden";
        case Kind::Disposed: return "disposed";
        case Kind::Resized: return "resized";
    }
    return "resized";
}

std::string_view reason_variant(LifecycleReason reason) {
    switch (reason) {
        case LifecycleReason::User: return "User";
        case LifecycleReason::Programmatic: return "Programmatic";
        case LifecycleReason::OwnerClosed: return "OwnerClosed";
        case LifecycleReason::AppClosed: return "AppClosed";
        case LifecycleReason::Reclaimed: return "Reclaimed";
        case LifecycleReason::Unknown: return "Unknown";
    }
    return "Unknown";
}

// A float as a debug form prints it: always with a fractional part.
std::string float_debug(double value) {
    auto text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

PageInstanceRecord implicit_record(const OvApp& app, const PageInstance& page) {
    PageInstanceRecord record;
    record.route.app_id = app.app_id();
    record.route.path = page.path;
    record.route.definition = page_definition_for_path(app, page.path);
    return record;
}

}  // namespace

void apply_view_step(PageInstance& page, PageViewStep step) {
    if (auto hooks = detail::PageStateRef()->installed.get(&detail::PageInstalled::page_session_hooks))
        hooks->apply_view_step(page, step);
}

void set_page_session_hooks(std::shared_ptr<PageSessionHooks> hooks) {
    detail::PageStateRef()->installed.replace(&detail::PageInstalled::page_session_hooks, std::move(hooks));
}

std::optional<std::string> parse_page_instance_id(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    std::optional<std::string> digits;
    if (trimmed.size() == 32 && all_hex(trimmed)) {
        digits = std::string(trimmed);
    } else if (trimmed.size() == 36) {
        digits = hyphenated_digits(trimmed);
    } else if (trimmed.size() == 38 && trimmed.front() == '{' && trimmed.back() == '}') {
        digits = hyphenated_digits(trimmed.substr(1, 36));
    } else if (trimmed.size() == 45 && base::ascii_lower(trimmed.substr(0, 9)) == "urn:uuid:") {
        digits = hyphenated_digits(trimmed.substr(9));
    }
    if (!digits) return std::nullopt;
    const auto lower = base::ascii_lower(*digits);
    return fmt::format("{}-{}-{}-{}-{}", lower.substr(0, 8), lower.substr(8, 4), lower.substr(12, 4),
                       lower.substr(16, 4), lower.substr(20));
}

std::string_view page_instance_state_name(PageInstanceState state) {
    switch (state) {
        case PageInstanceState::Created: return "created";
        case PageInstanceState::Mounted: return "mounted";
        case PageInstanceState::Visible: return "visible";
        case PageInstanceState::Hidden: return "hidden";
        case PageInstanceState::Disposed: return "disposed";
    }
    return "created";
}

std::string_view page_surface_kind_name(PageSurfaceKind kind) {
    switch (kind) {
        case PageSurfaceKind::Window: return "Window";
        case PageSurfaceKind::Panel: return "Panel";
        case PageSurfaceKind::Overlay: return "Overlay";
    }
    return "Window";
}

std::string page_instance_owner_debug(const PageInstanceOwner& owner) {
    switch (owner.kind) {
        case PageInstanceOwner::Kind::Scene: return fmt::format("Scene({:?})", owner.id);
        case PageInstanceOwner::Kind::Page: return fmt::format("Page({:?})", owner.id);
        case PageInstanceOwner::Kind::Host: return "Host";
    }
    return "Host";
}

std::string page_instance_event_debug(const PageInstanceEvent& event) {
    switch (event.kind) {
        case Kind::Mounted: return "Mounted";
        case Kind::Visible: return "Visible";
        case Kind::Hidden: return fmt::format("Hidden {{ reason: {} }}", reason_variant(event.reason));
        case Kind::Disposed: return fmt::format("Disposed {{ reason: {} }}", reason_variant(event.reason));
        case Kind::Resized:
            return fmt::format("Resized {{ width: {}, height: {} }}", float_debug(event.width),
                               float_debug(event.height));
    }
    return "Mounted";
}

std::expected<PageInstanceState, OvAppError> page_instance_transition(PageInstanceState state,
                                                                      const PageInstanceEvent& event) {
    using S = PageInstanceState;
    const auto refused = [](std::string text) { return std::unexpected(OvAppError::unsupported_operation(std::move(text))); };
    if (state == S::Disposed) {
        if (event.kind == Kind::Disposed) return refused("page instance already disposed");
        return refused(fmt::format("cannot notify {} after disposed", event_name(event.kind)));
    }
    switch (event.kind) {
        case Kind::Mounted: return state == S::Created ? S::Mounted : state;
        case Kind::Visible:
            if (state == S::Created) return refused("visible before mounted is not allowed");
            return S::Visible;
        case Kind::Hidden:
            if (state == S::Created) return refused("hidden before mounted is not allowed");
            return S::Hidden;
        case Kind::Disposed: return S::Disposed;
        case Kind::Resized: return state;
    }
    return state;
}

PageDefinition page_definition_for_path(const OvApp& app, std::string_view path) {
    PageDefinition definition;
    definition.path = std::string(path);
    if (auto configured = match_configured_page(app, path)) {
        auto manifest = app.lock_manifest();
        for (const auto& entry : manifest->manifest.pages) {
            if (entry.path == *configured) {
                definition.name = entry.name;
                break;
            }
        }
    }
    if (auto config = parse_page_config(app, path)) definition.config = std::move(*config);
    return definition;
}

void register_page_instance(OvApp& app, const std::string& id, PageInstanceRecord record) {
    cancel_delayed_dispose(app, id);
    record.state = PageInstanceState::Created;
    app.lock_page_session()->page_instances.insert_or_assign(id, std::move(record));
    discard_hidden_tab_webviews();
}

void register_session_page(OvApp& app, const PageInstance& page, std::string query) {
    PageInstanceRecord record;
    const auto scene = app.lock_instance_state()->options.scene;
    record.owner = PageInstanceOwner{PageInstanceOwner::Kind::Scene, std::to_string(scene)};
    record.route = PageInstanceRoute{app.app_id(), page.path, std::move(query), page_definition_for_path(app, page.path)};
    register_page_instance(app, page.instance_id, std::move(record));
}

std::optional<PageInstanceRecord> page_instance_record(const OvApp& app, std::string_view id) {
    auto session = app.lock_page_session();
    auto found = session->page_instances.find(std::string(id));
    if (found == session->page_instances.end()) return std::nullopt;
    return found->second;
}

std::expected<void, OvAppError> notify_page_instance(const std::shared_ptr<OvApp>& app, std::string_view id,
                                                     const PageInstanceEvent& event) {
    auto page = find_page_instance(*app, id);
    if (!page) return std::unexpected(OvAppError::resource_not_found(fmt::format("page instance id: {}", id)));
    const std::string key(id);
    if (!page_instance_record(*app, key)) {
        // Built outside the lock: the page's configuration is read from disk.
        auto record = implicit_record(*app, *page);
        app->lock_page_session()->page_instances.try_emplace(key, std::move(record));
    }

    PageInstanceRecord seen;
    {
        auto session = app->lock_page_session();
        auto found = session->page_instances.find(key);
        if (found == session->page_instances.end()) {
            // Disposed between the two locks.
            return std::unexpected(OvAppError::resource_not_found(fmt::format("page instance id: {}", id)));
        }
        auto next = page_instance_transition(found->second.state, event);
        if (!next) return std::unexpected(std::move(next).error());
        found->second.state = *next;
        seen = found->second;
    }

    detail::log_event(Level::Info, {app->app_id(), page->path},
                      "notify_page_instance id={} owner={} surface={} path={} query={} definition={} event={}", key,
                      page_instance_owner_debug(seen.owner), page_surface_kind_name(seen.surface), seen.route.path,
                      seen.route.query, seen.route.definition.path, page_instance_event_debug(event));

    switch (event.kind) {
        case Kind::Mounted:
            cancel_delayed_dispose(*app, key);
            return {};
        case Kind::Visible:
            cancel_delayed_dispose(*app, key);
            apply_view_step(*page, PageViewStep::Shown);  // also the last activity
            return {};
        case Kind::Hidden:
            apply_view_step(*page, PageViewStep::Hidden);
            if (event.reason == LifecycleReason::AppClosed)
                return dispose_page_instance(app, key, LifecycleReason::AppClosed, false);
            if (!seen.keep_alive) {
                cancel_delayed_dispose(*app, key);
                return {};
            }
            if (seen.keep_alive->count() == 0) return dispose_page_instance(app, key, LifecycleReason::Reclaimed, false);
            schedule_delayed_dispose(app, key, *seen.keep_alive);
            return {};
        case Kind::Disposed:
            cancel_delayed_dispose(*app, key);
            return dispose_page_instance(app, key, event.reason, true);
        case Kind::Resized: return {};
    }
    return {};
}

std::expected<void, OvAppError> notify_page_instance_by_id(std::string_view id_text, const PageInstanceEvent& event) {
    auto id = parse_page_instance_id(id_text);
    if (!id) return std::unexpected(OvAppError::resource_not_found(fmt::format("page instance id: {}", id_text)));
    for (const auto& app : running_instances()) {
        if (find_page_instance(*app, *id)) return notify_page_instance(app, *id, event);
    }
    return std::unexpected(OvAppError::resource_not_found(fmt::format("page instance id: {}", *id)));
}

// The cancel signal is fired under the page-session lock, so that a task
// whose sender is still alive knows it is the one filed for the instance.
void cancel_delayed_dispose(OvApp& app, std::string_view id) {
    auto session = app.lock_page_session();
    auto found = session->delayed_disposes.find(std::string(id));
    if (found == session->delayed_disposes.end()) return;
    (void)found->second.send(true);
    session->delayed_disposes.erase(found);
}

void schedule_delayed_dispose(const std::shared_ptr<OvApp>& app, const std::string& id, std::chrono::nanoseconds delay,
                              asio::any_io_executor executor) {
    auto [cancel, cancelled] = messaging::oneshot<bool>();
    {
        auto session = app->lock_page_session();
        if (auto found = session->delayed_disposes.find(id); found != session->delayed_disposes.end())
            (void)found->second.send(true);
        session->delayed_disposes.insert_or_assign(id, std::move(cancel));
    }
    detail::spawn_detached(std::move(executor),
                           delayed_dispose_task(app->app_id(), id, delay, std::move(cancelled),
                                                LifecycleReason::Reclaimed));
}

bool delayed_dispose_pending(const OvApp& app, std::string_view id) {
    return app.lock_page_session()->delayed_disposes.contains(std::string(id));
}

}  // namespace orvane::ovapp
