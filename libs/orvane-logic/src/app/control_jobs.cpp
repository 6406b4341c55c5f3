/*
 * Runs the cache and autostart calls as pooled jobs, so that their work does not block the script
 * worker. Each member starts a job on the blocking pool and gives a second function that turns the
 * plain result into a script value or an error. Clearing has two parts, the mini-app caches and
 * then the web view's site data, and trouble in the second is reported inside a fulfilled result
 * instead of rejecting the promise.
 */
#include "app/control_jobs.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/promise_call.h"
#include "device/pooled_promise.h"
#include "device/script_args.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/update/cache_clearing.h"
#include "orvane/platform/autostart.h"
#include "orvane/webview/command_bridge.h"
#include "orvane/webview/session.h"

namespace orvane::logic {
namespace {

// What clearing did: the mini-app caches' report, then the web view's part.
struct ClearOutcome {
    // An error here rejects the whole call; problems with single items are lines in the report's
    // own `failures`.
    std::expected<ovapp::CacheClearReport, ovapp::OvAppError> report;
    // Not filled in when `report` is an error, because the web view is then left alone.
    std::string webview;  // "cleared", "unsupported" or "failed"
};

// Clears the site data of the live web-view profile; a failure other than
// "not supported" becomes a line of `failures`.
std::string clear_webview_site_data(std::vector<std::string>& failures) {
    // The inner function gives getting the profile and clearing it one common result, so both
    // kinds of failure are sorted in one place below.
    auto cleared = [] () -> std::expected<void, windows::WebViewError> {
        auto profile = webview::webview_profile_for_site_data();
        if (!profile) return std::unexpected(profile.error());
        const auto address = (*profile)->address();
        // The profile handle is let go before the clearing starts, which needs only the address
        // taken above.
        profile->reset();
        return webview::webview_clear_browsing_data(address, /*site_data=*/true, std::nullopt);
    }();
    if (cleared) return "cleared";
    // Adds no line to `failures`: the script learns of it from the `webview` field alone.
    if (cleared.error().kind == windows::WebViewError::Kind::Unsupported) return "unsupported";
    failures.push_back("WebView cache: " + windows::to_string(cleared.error()));
    return "failed";
}

// Builds the script's record from the outcome. The failures array is filled first, and the first
// value that cannot be set rejects the call.
vesk::Result<vesk::Value> clear_record(const vesk::Context& context, ClearOutcome outcome) {
    if (!outcome.report) return std::unexpected(ovapp_error_to_js_error(outcome.report.error()));
    const auto& report = *outcome.report;
    auto failures = context.new_array();
    for (std::size_t i = 0; i < report.failures.size(); ++i)
        if (auto set = failures.set(static_cast<std::uint32_t>(i), context.string(report.failures[i])); !set)
            return std::unexpected(std::move(set.error()));
    auto record = context.new_object();
    // All four fields are set while the list is being built; the loop then looks at the results
    // and returns the first error.
    for (auto done : {record.set("freedBytes", u64_to_js(context, report.freed_bytes)),
                      record.set("skippedActivePaths", context.number(static_cast<double>(report.skipped_active_paths))),
                      record.set("webview", context.string(outcome.webview)), record.set("failures", failures)})
        if (!done) return std::unexpected(std::move(done.error()));
    return record;
}

// Fulfils with the total number of bytes measured. It takes no arguments, so nothing can be
// refused before the job starts.
vesk::Result<vesk::Value> cache_size(const vesk::CallInfo& call) {
    return promise_call(call, [&](const vesk::PromiseCapability& capability, const auto&) -> std::expected<void, ApiError> {
        device::run_pooled<std::uint64_t>(
            call.context, capability, [] { return ovapp::measure_ovapp_caches(); },
            [](const vesk::Context& context, std::uint64_t total) -> vesk::Result<vesk::Value> {
                return u64_to_js(context, total);
            },
            "cache size task failed: ");
        return {};
    });
}

vesk::Result<vesk::Value> cache_clear(const vesk::CallInfo& call) {
    return promise_call(call, [&](const vesk::PromiseCapability& capability, const auto&) -> std::expected<void, ApiError> {
        device::run_pooled<ClearOutcome>(
            call.context, capability,
            [] {
                ClearOutcome outcome{ovapp::clear_ovapp_caches(), {}};
                // Runs only after the caches were cleared with a report, since the web view's
                // failure line is appended to that report's list. When the first part fails, site
                // data stays untouched.
                if (outcome.report) outcome.webview = clear_webview_site_data(outcome.report->failures);
                return outcome;
            },
            clear_record, "cache cleanup task failed: ");
        return {};
    });
}

// The platform's own error travels inside Answer as an ordinary job result, and the completion
// turns it into the rejection.
vesk::Result<vesk::Value> autostart_is_enabled(const vesk::CallInfo& call) {
    using Answer = std::expected<bool, platform::PlatformError>;
    return promise_call(call, [&](const vesk::PromiseCapability& capability, const auto&) -> std::expected<void, ApiError> {
        device::run_pooled<Answer>(
            call.context, capability, [] { return platform::autostart_enabled(); },
            [](const vesk::Context& context, Answer answer) -> vesk::Result<vesk::Value> {
                if (!answer) return std::unexpected(platform_error_to_js_error(answer.error()));
                return context.boolean(*answer);
            },
            "autostart query task failed: ");
        return {};
    });
}

vesk::Result<vesk::Value> autostart_set_enabled(const vesk::CallInfo& call) {
    using Answer = std::expected<void, platform::PlatformError>;
    return promise_call(call, [&](const vesk::PromiseCapability& capability, const auto&) -> std::expected<void, ApiError> {
        // Converted on the worker, before the job is started: an argument that does not convert is
        // refused and the autostart setting is not touched.
        auto enabled = convert_bool(call.arg(0));
        if (!enabled) return std::unexpected(device::conversion_error(enabled.error()));
        // The flag is captured by value because the job may run after this call has returned.
        device::run_pooled<Answer>(
            call.context, capability, [on = *enabled] { return platform::set_autostart_enabled(on); },
            [](const vesk::Context& context, Answer answer) -> vesk::Result<vesk::Value> {
                if (!answer) return std::unexpected(platform_error_to_js_error(answer.error()));
                return context.undefined();
            },
            "autostart update task failed: ");
        return {};
    });
}

}  // namespace

// Binds the four operation names to their handlers; the names must match those the script side
// calls.
void register_control_job_operations() {
    register_ov_operation("host.cache.size", cache_size);
    register_ov_operation("host.cache.clear", cache_clear);
    register_ov_operation("host.autostart.isEnabled", autostart_is_enabled);
    register_ov_operation("host.autostart.setEnabled", autostart_set_enabled);
}

}  // namespace orvane::logic
