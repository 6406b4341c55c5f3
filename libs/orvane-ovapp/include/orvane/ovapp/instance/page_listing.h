#pragma once
// The page instances of a running mini-app as development tools and the
// control methods see them (one snapshot, sorted), and the small route and
// selection helpers that pick one page among several.
//
// Route records: a page's owner, presentation, name and lifecycle state come
// from its record in the app's page instance table (page/instance_records.h);
// a page without one is owned by the host and presented as a window.
//
// Threads: any thread; the page-session lock is held only while the tables
// are copied, each page's own locks afterwards, one at a time.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// What a page's status says: web view attached and ready, its error, the
// page's query (an object) and the name of the last lifecycle callback
// delivered ("unknown" when none).
struct PageStatusSnapshot {
    bool webview_attached = false;
    bool webview_ready = false;
    std::optional<std::string> webview_error;
    nlohmann::json query = nlohmann::json::object();
    std::string last_callback = "unknown";
};
PageStatusSnapshot page_status_snapshot(const PageInstance& page);

struct SceneOwner {
    std::string scene_id;
};
struct PageOwner {
    std::string page_instance_id;
};
struct HostOwner {};
using PageRouteOwner = std::variant<SceneOwner, PageOwner, HostOwner>;

struct PageInstanceSummary {
    std::optional<std::uint64_t> stack_position;  // from the bottom, 0 first
    PageRouteOwner owner = HostOwner{};
    std::string instance_id;
    std::string path;
    std::string lifecycle;  // "created", "mounted", "visible", "hidden", "disposed"
    std::optional<std::string> name;
    PageStatusSnapshot status;
    nlohmann::json query = nlohmann::json::object();
    bool current = false;
    std::uint8_t presentation = 0;  // 0 window, 1 panel, 2 overlay
    std::uint8_t tag = 1;           // 1: a page instance of the app's session

    bool in_stack() const { return stack_position.has_value(); }
};

// Every page of the app's page table: stack pages first (bottom first), then
// by path, then by instance id. The top of the stack is current and
// "visible"; a page off the stack whose record is Hidden or whose last
// callback was onHide is "hidden"; otherwise its record's state when past
// Created, else "mounted" with a web view, "created" without.
std::vector<PageInstanceSummary> list_page_instances(const OvApp& app);

// ---- route and selection helpers ---------------------------------------------

// "pages/a?x=1?y=2" -> ("pages/a", "x=1?y=2"); "pages/a?" -> ("pages/a", "").
std::pair<std::string, std::optional<std::string>> split_route_query(std::string_view route);

// The page's last-activity time; none before its first activity.
std::optional<std::chrono::steady_clock::time_point> read_last_activity(const PageInstance& page);

// The later of two optional instants; ties and an absent `a` give `b`.
std::optional<std::chrono::steady_clock::time_point> later_optional_instant(
    std::optional<std::chrono::steady_clock::time_point> a, std::optional<std::chrono::steady_clock::time_point> b);

// The page is not closing (disposed), its path equals `target_path` exactly
// and its instance id is not among the keys of the exclusion map.
bool route_target_matches(std::string_view target_path, const std::set<std::string>& excluded_keys,
                          const PageInstance& page);

// Whether two routes name the same page: their paths (before "?") equal once
// leading and trailing "/" are removed.
bool page_routes_equal(std::string_view a, std::string_view b);
// On that route and on the stack.
bool entry_live_on_route(const PageInstanceSummary& entry, std::string_view route);
// On that route, off the stack, its web view ready, tag 1, labelled "visible" or "mounted".
bool entry_shown_on_route(const PageInstanceSummary& entry, std::string_view route);
// Ranking: "visible" above the rest, then instance id (byte order).
std::tuple<bool, std::string_view> entry_rank_key(const PageInstanceSummary& entry);

}  // namespace orvane::ovapp
