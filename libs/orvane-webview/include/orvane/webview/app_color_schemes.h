#pragma once
// The preferred colour scheme of each mini-app's web views, and the host
// appearance last applied by the shell, which new web views follow when their
// app has no entry. Any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace orvane::webview {

// Mini-app id -> preferred colour scheme (kColorSchemeLight or kColorSchemeDark).
using AppColorSchemes = std::map<std::string, std::uint8_t, std::less<>>;

// Write access to the table, held only while changing it (never while sending commands).
class AppColorSchemesWriteGuard {
public:
    AppColorSchemesWriteGuard(std::shared_mutex& mutex, AppColorSchemes& table)
        : lock_(mutex), table_(table) {}
    AppColorSchemes& operator*() { return table_; }
    AppColorSchemes* operator->() { return &table_; }

private:
    std::unique_lock<std::shared_mutex> lock_;
    AppColorSchemes& table_;
};

AppColorSchemesWriteGuard lock_webview_global_write();

// The app's entry, read under the read lock.
std::optional<std::uint8_t> app_color_scheme(std::string_view app_id);

// Stores the app's scheme (replacing an earlier one), then sends SetColorScheme
// with it to every live web view of that app.
void apply_app_color_scheme(std::string_view app_id, std::uint8_t scheme);

// Removes the app's entry (when the mini-app closes).
void remove_app_color_scheme(std::string_view app_id);

enum class HostAppearance : std::uint8_t { NotApplied, System, Light, Dark };

// Recorded by the shell runtime each time it applies the host appearance.
void record_applied_host_appearance(HostAppearance appearance) noexcept;
HostAppearance applied_host_appearance() noexcept;

}  // namespace orvane::webview
