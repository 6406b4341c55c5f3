#pragma once
// ov.host.notification: getPermission, requestPermission, show, cancel and
// cancelAll. Checks run on the calling context's worker; the notification
// server is asked on the blocking pool.
//
// Threads: the members on the calling context's worker; the jobs on the pool.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "orvane/base/platform_error.h"
#include "orvane/platform/windows_app_config.h"

namespace orvane::logic {

// What became of one notification.
enum class NotificationDeliveryStatus : std::uint8_t { Posted, Scheduled, Suppressed };
std::string_view to_string(NotificationDeliveryStatus status);

struct ToastRequest {
    std::optional<std::uint64_t> deliver_at;  // ms since the Unix epoch
    std::string tag;                          // the notification key
    std::string title;
    std::string body;
    std::string token;  // the navigation intent's token
    bool silent = false;
    platform::WindowsAppConfig config;
};

// Shown now, scheduled (a time more than 500 ms ahead), or suppressed when
// a window of the host is in front and it would be shown now. `now_ms` and
// `host_in_front` are read by the caller's defaults when absent.
std::expected<NotificationDeliveryStatus, platform::PlatformError> deliver_toast(
    const ToastRequest& request, std::optional<std::uint64_t> now_ms = std::nullopt,
    std::optional<bool> host_in_front = std::nullopt);

// The refusal of deliver_toast when no notification server answers.
inline constexpr std::string_view kNotificationsDisabled =
    "notifications are disabled for this app in Linux Settings";

void register_notification_operations();

}  // namespace orvane::logic
