#pragma once
// The app members of a TvDevice over both transports: launch, stop, the app
// in front, the app list and uninstall; the name checks they share; and the
// airkan app list with its system flags from one UDT method call.
//
// Every call blocks its thread for the exchanges: run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ostrel/adb/error.h"
#include "ostrel/tv/bridge/records.h"
#include "ostrel/tv/bridge/screenshot.h"
#include "ostrel/tv/client.h"
#include "ostrel/tv/error.h"

namespace vesk {
struct Error;
}

namespace ostrel::tv::bridge {

// Below 256 bytes; parts between dots non-empty, each an ASCII letter or "_"
// and then letters, digits or "_". Error text: "invalid package name '<n>'".
bool valid_package_name(std::string_view name);
adb::AdbResult<void> check_package_name(std::string_view name);
std::expected<void, TvError> check_package_name_airkan(std::string_view name);
// The same rule after one leading "." is dropped, "$" allowed after the first
// character of a part; the length counts the whole text. Error text:
// "invalid activity name '<a>'".
bool valid_activity_name(std::string_view activity);
// The activity itself, or the package followed by it when it starts with ".".
std::string activity_class_name(std::string_view package, std::string_view activity);

// launch: over airkan "startapp" or "startactivity" (any 2xx succeeds); over
// ADB monkey with "am start" as fallback, or "am start -n" for an activity.
std::expected<void, vesk::Error> launch_app(const TvTransport& transport, const std::string& package,
                                            const std::optional<std::string>& activity);
// stopApp: "am force-stop <p>" over ADB; E_TV_UNSUPPORTED over airkan before
// the package is looked at.
std::expected<void, vesk::Error> stop_app(const TvTransport& transport,
                                          const std::expected<std::string, vesk::Error>& package);

// The package and activity of the first focus line of "dumpsys window" output
// that names one (" u0 " then the component up to "}" or a blank).
struct FocusedApp {
    std::string package;
    std::optional<std::string> activity;
    friend bool operator==(const FocusedApp&, const FocusedApp&) = default;
};
std::optional<FocusedApp> focused_app_from_dumpsys(std::string_view output);
// currentApp: {packageName, activity, name} or null.
std::expected<nlohmann::ordered_json, vesk::Error> current_app(const TvTransport& transport);

// Rows of "pm list packages -f" output, {packageName, name: null, system}.
std::vector<nlohmann::ordered_json> rows_from_pm_list(std::string_view output);
// Rows sorted by packageName bytewise, stable.
void sort_app_rows(std::vector<nlohmann::ordered_json>& rows);
// apps: over ADB the device helper or else pm (sorted); over airkan
// fetch_installed_apps in the TV's order.
std::expected<nlohmann::ordered_json, vesk::Error> list_apps(const TvTransport& transport);

// One app of an airkan TV with its system flag (none: the TV gave none).
struct InstalledApp {
    RawApp app;
    std::optional<bool> system;
    friend bool operator==(const InstalledApp&, const InstalledApp&) = default;
};

// One method call on the TV's UDT service, within `timeout` from connecting
// to the matching reply; gives the methodReturn object's JSON text. Errors:
// Timeout "UDT <method> timed out"; Unreachable "cannot connect to UDT
// service on <ip>:<port>: <cause>"; a frame's errors, or the last reply
// error remembered before the stream ended; Io for writes.
std::expected<std::string, TvError> udt_method_call(const Tv& link, const std::optional<PairingRecord>& pairing,
                                                    std::string_view method, const std::vector<std::string>& args,
                                                    std::chrono::milliseconds timeout);
// The two request documents (compact JSON, keys in the TV's order).
std::string udt_call_document(std::string_view request_id, std::uint64_t call_id, std::string_view method,
                              const std::vector<std::string>& args);
std::string udt_routing_document(std::string_view request_id, const std::optional<PairingRecord>& pairing);
// Package flags from a getInstalledPackages reply: result.PkgInfos[].pkgName
// and .appInfo.flags (an i64); others skipped, a later one wins.
std::vector<std::pair<std::string, std::int64_t>> package_flags_from_reply(std::string_view reply);

// The controller's installed apps ("getinstalledapp&count=999") with system
// flags from "getInstalledPackages" (5 s); a failed UDT call leaves them none.
std::expected<std::vector<InstalledApp>, TvError> fetch_installed_apps(const Tv& link);

// Settings of uninstall's confirmation over airkan.
struct UninstallSettings {
    std::chrono::milliseconds udt_timeout{10000};
    std::chrono::milliseconds window{15000};
    std::chrono::milliseconds pause{500};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // none: this thread sleeps
};
// uninstall: "pm uninstall" over ADB (telling a system app from other
// failures); "uninstallApp" over UDT, then the app list polled until the
// package is gone. Still listed at the window's end: E_TV_TIMEOUT
// "uninstall of '<p>' not confirmed within <n>s".
std::expected<void, vesk::Error> uninstall_app(const TvTransport& transport, const std::string& package,
                                               const UninstallSettings& settings = {});

}  // namespace ostrel::tv::bridge
