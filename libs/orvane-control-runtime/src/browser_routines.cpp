#include "orvane/control_runtime/browser_routines.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "orvane/control_runtime/control_routes.h"
#include "orvane/base/text.h"

namespace orvane::control_runtime {
namespace {

std::uint32_t big_endian_u32(std::span<const std::uint8_t> b) {
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

}  // namespace

std::expected<void, MethodError> decode_empty_args(std::string_view method, const Params& params) {
    if (auto decoded = browser_args::decode_empty_args(params); !decoded)
        return std::unexpected(invalid_args_error(method, decoded.error().message));
    return {};
}

std::expected<browser_args::TabArgs, MethodError> decode_tab_args(std::string_view method, const Params& params) {
    auto decoded = browser_args::decode_tab_args(params);
    if (!decoded) return std::unexpected(invalid_args_error(method, decoded.error().message));
    return std::move(*decoded);
}

std::expected<std::string, MethodError> resolve_browser_tab_id(const ControlRoutes& routes, std::string_view tab_ref) {
    const auto trimmed = base::trim_white_space(tab_ref);
    if (!base::equals_ignore_ascii_case(trimmed, "current")) return std::string(trimmed);
    auto current = routes.current_tab();
    if (!current) return std::unexpected(MethodError{MethodError::Kind::NoCurrentTab, "no current browser tab"});
    return std::move(*current);
}

std::expected<void, MethodError> check_open_target(std::string_view url) {
    if (base::trim_white_space(url).empty()) return std::unexpected(method_error(MethodError::Kind::Usage, "url must not be empty"));
    return {};
}

std::expected<void, MethodError> check_user_agent_length(std::string_view user_agent) {
    if (user_agent.size() <= kMaxUserAgentBytes) return {};
    return std::unexpected(method_error(
        MethodError::Kind::Usage,
        fmt::format("user agent is {} bytes long; at most {} are taken", user_agent.size(), kMaxUserAgentBytes)));
}

control::JsonValue tab_action_result(std::string_view action, std::string_view tab_id,
                                     std::optional<control::JsonValue> value) {
    control::Json out = control::Json::object();
    if (value && value->get().is_object()) out = std::move(value->get());
    else if (value) out["result"] = std::move(value->get());
    out["ok"] = true;
    out["action"] = action;
    out["tab_id"] = tab_id;
    return out;
}

std::chrono::milliseconds wait_timeout(std::optional<std::uint64_t> timeout_ms) {
    if (!timeout_ms) return std::chrono::seconds(5);
    // Saturates: a u64 of milliseconds can exceed what the duration holds.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(*timeout_ms, kMax)));
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 24) return std::nullopt;
    if (!std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) return std::nullopt;
    if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return std::nullopt;
    return std::pair{big_endian_u32(bytes.subspan(16, 4)), big_endian_u32(bytes.subspan(20, 4))};
}

std::expected<void, MethodError> reload_all_browser_tabs(const ListTabIds& list_tab_ids, const ReloadTab& reload_tab) {
    std::vector<std::string> failures;
    for (const auto& id : list_tab_ids()) {
        auto reloaded = reload_tab(id);
        if (reloaded) continue;
        const auto kind = reloaded.error().kind;
        // A tab closed between the listing and its reload is no failure.
        if (kind == TabReloadFailure::TabNotFound || kind == TabReloadFailure::TabWebViewNotFound) continue;
        failures.push_back(fmt::format("{}: {}", id, reloaded.error().text));
    }
    if (failures.empty()) return {};
    return std::unexpected(
        MethodError{MethodError::Kind::RequestFailed, fmt::format("failed to reload browser tabs: {}", fmt::join(failures, "; "))});
}

asio::awaitable<std::expected<std::string, MethodError>> wait_for_side_panel_tab(SidePanelTabWait wait,
                                                                                 FindTabsByUrl find_tabs_by_url,
                                                                                 StepClock clock) {
    constexpr auto kLimit = std::chrono::seconds(10);
    constexpr auto kLook = std::chrono::milliseconds(100);
    const auto deadline = clock() + kLimit;
    for (;;) {
        for (auto& id : find_tabs_by_url(wait.url)) {
            if (wait.accept_existing ||
                std::find(wait.earlier_tab_ids.begin(), wait.earlier_tab_ids.end(), id) == wait.earlier_tab_ids.end())
                co_return std::move(id);
        }
        if (clock() >= deadline)
            co_return std::unexpected(MethodError{MethodError::Kind::RequestFailed,
                                                  "the side-panel page opened but its browser tab did not appear within 10s"});
        co_await sleep_on_step(kLook);
    }
}

asio::awaitable<bool> wait_for_owner_open(std::function<bool()> opening, StepClock clock) {
    constexpr auto kLimit = std::chrono::seconds(10);
    constexpr auto kLook = std::chrono::milliseconds(100);
    const auto deadline = clock() + kLimit;
    for (;;) {
        if (!opening()) co_return true;
        if (clock() >= deadline) co_return false;
        co_await sleep_on_step(kLook);
    }
}

}  // namespace orvane::control_runtime
