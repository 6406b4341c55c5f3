// Clearing the browser's cache, site data and browsing data.
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/browser_shell/history.h"
#include "orvane/browser_shell/privacy.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/service/favicon.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"
#include "orvane/windows/web_view_error.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

// Clears web-view profile data, cached favicons and history rows, either completely or from a
// cutoff time on. The browsing-data command turns a range name into a TimeRange and then into a
// cutoff through one shared table, and passes that cutoff to each chosen category. The categories
// run one after another and the first failure ends the command, so its error also names what was
// already cleared. Nothing is rolled back.
struct NamedRange {
    std::string_view name;
    TimeRange range;
    std::uint64_t ms;
};
// Supplies both the accepted names and the lengths in milliseconds; a new range needs its entry
// here to be parsed and to have a cutoff. The 0 for AllTime is never used as a length, because
// time_range_since_ms skips that entry.
constexpr NamedRange kRanges[] = {
    {"lastHour", TimeRange::LastHour, 3'600'000},
    {"last24Hours", TimeRange::Last24Hours, 86'400'000},
    {"last7Days", TimeRange::Last7Days, 604'800'000},
    {"last4Weeks", TimeRange::Last4Weeks, 2'419'200'000},
    {"allTime", TimeRange::AllTime, 0},
};

enum class ProfileDataKind : std::uint8_t { Cache, SiteData };

std::expected<void, windows::WebViewError> clear_profile_data(ProfileDataKind kind,
                                                              std::optional<std::uint64_t> since_ms) {
    auto profile = webview::webview_profile_for_site_data();
    if (!profile) return std::unexpected(profile.error());
    // Read before the reset, since the profile cannot be asked afterwards. The clearing call works
    // from this address alone, with the profile already released.
    const auto address = (*profile)->address();
    profile->reset();
    return webview::webview_clear_browsing_data(address, kind == ProfileDataKind::SiteData, since_ms);
}

OvAppError favicon_error(const std::error_code& ec) {
    return OvAppError::runtime("clear favicon cache: " + ec.message());
}

}  // namespace

// Matches the whole name, including case; anything else gives no value, which the command reports
// as an unknown variant.
std::optional<TimeRange> parse_time_range(std::string_view text) {
    for (const auto& r : kRanges)
        if (r.name == text) return r.range;
    return std::nullopt;
}

// No value means no lower limit, which is the result for AllTime.
std::optional<std::uint64_t> time_range_since_ms(TimeRange range, std::uint64_t now_ms) {
    for (const auto& r : kRanges) {
        if (r.range != range || range == TimeRange::AllTime) continue;
        // The subtraction is unsigned and would wrap if the clock were smaller than the range, so
        // it stops at 0. For the last hour, a now of 10000000 gives 6400000 and a now of 3000000
        // gives 0.
        return now_ms > r.ms ? now_ms - r.ms : 0;
    }
    return std::nullopt;
}

OvAppError webview_error_to_ovapp_error(std::string_view name, const windows::WebViewError& error) {
    auto message = fmt::format("{}: {}", name, windows::to_string(error));
    // Unsupported keeps its own error kind, so a caller can tell a missing capability from a
    // failed operation; the other kinds all become runtime errors.
    if (error.kind == windows::WebViewError::Kind::Unsupported)
        return OvAppError::unsupported_operation(std::move(message));
    return OvAppError::runtime(std::move(message));
}

// With "cache" and "site data" done and an error text E, the message reads "cache, site data
// cleared; E". The result is then a runtime error whatever the original kind; with nothing cleared
// the original error is returned unchanged.
OvAppError with_cleared_categories(const std::vector<std::string>& cleared, const OvAppError& error) {
    if (cleared.empty()) return error;
    return OvAppError::runtime(fmt::format("{} cleared; {}", fmt::join(cleared, ", "), error.message));
}

std::expected<void, OvAppError> clear_favicon_cache(std::optional<std::uint64_t> since_ms) {
    auto platform = ovapp::current_platform();
    // Without a current platform there is no data directory to look in, and the call succeeds
    // without doing anything.
    if (!platform) return {};
    if (auto cleared = service::clear_favicon_cache(platform->data_dir, since_ms); !cleared)
        return std::unexpected(favicon_error(cleared.error()));
    return {};
}

CommandResult clear_cache_command(const CommandContext&, const CommandInput&, CancelSignal) {
    // Favicons go first. If the profile cache then fails, the command reports an error although
    // the favicons are already cleared.
    if (auto cleared = clear_favicon_cache(std::nullopt); !cleared) return std::unexpected(cleared.error());
    if (auto cleared = clear_profile_data(ProfileDataKind::Cache, std::nullopt); !cleared)
        return std::unexpected(webview_error_to_ovapp_error("privacy.clearCache", cleared.error()));
    return std::string("null");
}

CommandResult clear_all_site_data_command(const CommandContext&, const CommandInput&, CancelSignal) {
    if (auto cleared = clear_profile_data(ProfileDataKind::SiteData, std::nullopt); !cleared)
        return std::unexpected(webview_error_to_ovapp_error("privacy.clearAllSiteData", cleared.error()));
    return std::string("null");
}

CommandResult clear_browsing_data_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    static constexpr json::Field kFields[] = {{"timeRange", true}, {"history"}, {"cache"}, {"siteData"}};
    static constexpr json::RecordSpec kSpec{"ClearBrowsingDataInput", kFields};
    TimeRange range = TimeRange::AllTime;
    bool flags[3] = {false, false, false};  // history, cache, siteData
    // The callback gets the index of the field within kFields, so the order of that table matters:
    // 0 is the time range, and 1 to 3 map to flags 0 to 2. Reordering one without the other would
    // clear the wrong category.
    auto read = detail::decode_input(input, kSpec, [&](std::size_t i, json::Reader& r) -> json::Status {
        if (i == 0) {
            auto text = r.read_string();
            if (!text) return std::unexpected(text.error());
            auto parsed = parse_time_range(*text);
            if (!parsed)
                return std::unexpected(r.error(fmt::format(
                    "unknown variant `{}`, expected one of `lastHour`, `last24Hours`, `last7Days`, `last4Weeks`, "
                    "`allTime`",
                    *text)));
            range = *parsed;
            return {};
        }
        std::optional<bool> value;
        auto status = json::read_optional(r, value, [&] { return r.read_bool(); });
        // A flag without a value counts as not selected.
        flags[i - 1] = value.value_or(false);
        return status;
    });
    if (!read) return std::unexpected(read.error());
    const auto [history, cache, site_data] = flags;
    if (!history && !cache && !site_data)
        return std::unexpected(OvAppError::invalid_parameter("select at least one browsing data category"));
    // Computed once, so all categories use the same cutoff however long the earlier ones take.
    const auto since = time_range_since_ms(range, detail::now_ms());
    std::vector<std::string> cleared;
    if (cache) {
        if (auto done = clear_profile_data(ProfileDataKind::Cache, since); !done)
            return std::unexpected(with_cleared_categories(
                cleared, webview_error_to_ovapp_error("privacy.clearBrowsingData.cache", done.error())));
        if (auto done = clear_favicon_cache(since); !done)
            return std::unexpected(with_cleared_categories(cleared, done.error()));
        // Added only after both the profile cache and the favicons succeeded, so a favicon failure
        // does not report the cache as cleared.
        cleared.emplace_back("cache");
    }
    if (site_data) {
        if (auto done = clear_profile_data(ProfileDataKind::SiteData, since); !done)
            return std::unexpected(with_cleared_categories(
                cleared, webview_error_to_ovapp_error("privacy.clearBrowsingData.siteData", done.error())));
        cleared.emplace_back("site data");
    }
    std::uint64_t removed = 0;
    if (history) {
        auto done = clear_history(context.app_data_dir, since);
        if (!done) return std::unexpected(with_cleared_categories(cleared, done.error()));
        removed = *done;
    }
    // Doubled braces are literal ones in a format string: 12 removed rows give
    // {"historyRemoved":12}. The count stays 0 when history was not selected.
    return fmt::format(R"({{"historyRemoved":{}}})", removed);
}

}  // namespace orvane::browser_shell
