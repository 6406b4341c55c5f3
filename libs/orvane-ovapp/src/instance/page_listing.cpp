// The page-instance listing and the route and selection helpers.
#include "orvane/ovapp/instance/page_listing.h"

#include <algorithm>
#include <map>

#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_config.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/page/instance_records.h"
#include "orvane/ovapp/session/page_navigation.h"

namespace orvane::ovapp {
namespace {

std::string_view callback_name(std::uint8_t callback) {
    if (callback >= kNoLifecycleEvent) return "unknown";
    return page_lifecycle_event_name(static_cast<PageLifecycleEvent>(callback));
}

std::string_view trim_slashes(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

PageRouteOwner owner_of(const PageInstanceOwner& owner) {
    switch (owner.kind) {
        case PageInstanceOwner::Kind::Scene: return SceneOwner{owner.id};
        case PageInstanceOwner::Kind::Page: return PageOwner{owner.id};
        case PageInstanceOwner::Kind::Host: break;
    }
    return HostOwner{};
}

}  // namespace

PageStatusSnapshot page_status_snapshot(const PageInstance& page) {
    PageStatusSnapshot status;
    status.webview_attached = page_webview_handle(page) != nullptr;
    status.webview_ready = page.webview_ready.state() == PageWebViewReadyChannel::State::Ready;
    std::lock_guard lock(page.state_mutex);
    status.webview_error = page.state.webview_failure;
    if (page.state.query.is_object()) status.query = page.state.query;
    status.last_callback = std::string(callback_name(page.state.last_callback));
    return status;
}

std::vector<PageInstanceSummary> list_page_instances(const OvApp& app) {
    std::vector<std::shared_ptr<PageInstance>> pages;
    std::vector<std::string> stack;
    std::map<std::string, PageInstanceRecord> records;
    {
        auto session = app.lock_page_session();
        for (const auto& [id, page] : session->page_table) {
            pages.push_back(page);
            if (auto record = session->page_instances.find(id); record != session->page_instances.end())
                records.emplace(id, record->second);
        }
        stack.assign(session->page_stack.begin(), session->page_stack.end());
    }
    std::map<std::string, std::uint64_t> positions;  // an id met twice keeps its higher index
    for (std::size_t i = 0; i < stack.size(); ++i) positions[stack[i]] = i;
    const std::optional<std::string> current_id = stack.empty() ? std::nullopt : std::optional(stack.back());

    std::vector<PageInstanceSummary> out;
    out.reserve(pages.size());
    for (const auto& page : pages) {
        PageInstanceSummary summary;
        if (auto found = positions.find(page->instance_id); found != positions.end())
            summary.stack_position = found->second;
        summary.instance_id = page->instance_id;
        summary.path = page->path;
        summary.status = page_status_snapshot(*page);
        summary.query = summary.status.query;
        summary.current = current_id == page->instance_id;
        const auto found = records.find(page->instance_id);
        const PageInstanceRecord* record = found == records.end() ? nullptr : &found->second;
        if (record) {
            summary.owner = owner_of(record->owner);
            summary.presentation = static_cast<std::uint8_t>(record->surface);
        }
        summary.name = record && record->route.definition.name ? record->route.definition.name
                                                               : page_config_for_path(app, page->path).name;
        const auto state = record ? record->state : PageInstanceState::Created;
        if (summary.current) {
            summary.lifecycle = "visible";
        } else if (state == PageInstanceState::Hidden || summary.status.last_callback == "onHide") {
            summary.lifecycle = "hidden";
        } else if (state != PageInstanceState::Created) {
            summary.lifecycle = std::string(page_instance_state_name(state));
        } else {
            summary.lifecycle = summary.status.webview_attached ? "mounted" : "created";
        }
        out.push_back(std::move(summary));
    }
    std::stable_sort(out.begin(), out.end(), [](const PageInstanceSummary& a, const PageInstanceSummary& b) {
        if (a.in_stack() != b.in_stack()) return a.in_stack();
        if (a.in_stack() && *a.stack_position != *b.stack_position) return *a.stack_position < *b.stack_position;
        if (a.path != b.path) return a.path < b.path;
        return a.instance_id < b.instance_id;
    });
    return out;
}

std::pair<std::string, std::optional<std::string>> split_route_query(std::string_view route) {
    const auto mark = route.find('?');
    if (mark == std::string_view::npos) return {std::string(route), std::nullopt};
    return {std::string(route.substr(0, mark)), std::string(route.substr(mark + 1))};
}

std::optional<std::chrono::steady_clock::time_point> read_last_activity(const PageInstance& page) {
    std::lock_guard lock(page.binding_mutex);
    return page.last_activity;
}

std::optional<std::chrono::steady_clock::time_point> later_optional_instant(
    std::optional<std::chrono::steady_clock::time_point> a, std::optional<std::chrono::steady_clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return *b < *a ? a : b;
}

bool route_target_matches(std::string_view target_path, const std::set<std::string>& excluded_keys,
                          const PageInstance& page) {
    return !page.disposed.load() && page.path == target_path && !excluded_keys.contains(page.instance_id);
}

bool page_routes_equal(std::string_view a, std::string_view b) {
    return trim_slashes(a.substr(0, a.find('?'))) == trim_slashes(b.substr(0, b.find('?')));
}

bool entry_live_on_route(const PageInstanceSummary& entry, std::string_view route) {
    return page_routes_equal(entry.path, route) && entry.in_stack();
}

bool entry_shown_on_route(const PageInstanceSummary& entry, std::string_view route) {
    return page_routes_equal(entry.path, route) && !entry.in_stack() && entry.status.webview_ready && entry.tag == 1 &&
           (entry.lifecycle == "visible" || entry.lifecycle == "mounted");
}

std::tuple<bool, std::string_view> entry_rank_key(const PageInstanceSummary& entry) {
    return {entry.lifecycle == "visible", entry.instance_id};
}

}  // namespace orvane::ovapp
