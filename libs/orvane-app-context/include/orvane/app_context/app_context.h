#pragma once
// The application context: the process-wide home of the AppConfig read from
// `app.json`, with the accessors every part of the host asks its configuration
// questions through.
//
// The bootstrap installs the configuration once; it never changes or goes away
// afterwards. Code that runs before the installation, or in a run that never
// installs one (a command-line run), calls the same accessors and gets the
// documented "no context" answer: an empty or default value, never a failure.
//
// Threads: every function here may be called from any thread at any time. Reads
// take no lock and never block; installation is a one-time atomic publication, so
// a reader sees either nothing or the complete value.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/app_context/app_config.h"
#include "orvane/app_context/app_config_error.h"

namespace orvane::app_context {

// ---- Installation --------------------------------------------------------

// Installs `config` as the process's configuration.
// - Nothing installed yet: stores it and succeeds.
// - Already installed and equal field by field (nested records and maps included):
//   succeeds; `config` is discarded.
// - Already installed and different: AppConfigLoadError Invalid "app config is
//   already initialized with different values"; the installed one stays.
// - Another thread installed a different one while this call ran:
//   Invalid "app config was initialized concurrently with different values".
std::expected<void, AppConfigLoadError> install_app_config(AppConfig config);

// The installed configuration, or null when none is installed. The record lives
// until the process ends and never changes.
const AppConfig* installed_app_config();

// ---- Accessors (answer in parentheses: no context installed) --------------

// `productVersion` (none).
std::optional<std::string> product_version();
// `homeAppId`; none when it is empty (none).
std::optional<std::string> home_app_id();
// `orvaneId`; none when absent or empty (none).
std::optional<std::string> orvane_id();

// Storage limits in bytes: the MB value × 2^20, saturating at 2^64 − 1 (a value of
// 2^44 MB or more). The cache limit comes from `storage.cacheMaxSizeMB` when
// `storage` is present, else the top-level `cacheMaxSizeMB` (2048 MiB without a
// context). The other three take their `storage` value, else their defaults
// (1024, 4096, 16384 MiB), also without a context.
std::uint64_t cache_max_size_bytes();
std::uint64_t temp_max_size_bytes();
std::uint64_t data_max_size_bytes();
std::uint64_t app_storage_max_size_bytes();

// `updateCheckIntervalSecs` as a duration; none when absent or 0 (none). Values
// beyond the range of std::chrono::seconds saturate at its maximum.
std::optional<std::chrono::seconds> update_check_interval();

// The App Link hosts in force for the current service environment
// (current_service_env()): the `hostsByEnv` list of that environment when present
// (even empty); else nothing when the other environment's list is present and not
// empty; else `hosts`. Entries come back trimmed, blank ones dropped, order kept.
// Empty without a context or without `appLinks`.
std::vector<std::string> app_link_hosts();

// Whether the host updates itself directly rather than through the store. False
// unless `packaged` and not `store_signed`; then true when the delivery is
// `direct`: `updateChannels["windows"]`, else `updateChannel`, else `direct`
// (also without a context).
bool package_uses_direct_updates(bool packaged, bool store_signed);

// `capabilities.browser`; false when `capabilities` is absent (false).
bool capabilities_browser();

// ---- Host feature flags ---------------------------------------------------

// The host's built-in features, set once by the bootstrap; all false before.
struct HostFeatureFlags {
    bool browser = false;   // the in-app browser is built in
    bool proxy = false;     // proxy support is built in
    bool terminal = false;  // terminal support is built in
    friend bool operator==(const HostFeatureFlags&, const HostFeatureFlags&) = default;
};

// Sets the flags once. True when this call set them; a later call is ignored and
// gives false, so the caller may log it.
bool install_host_feature_flags(HostFeatureFlags flags);
// The installed flags, all false before the installation. Independent of the
// context.
HostFeatureFlags host_feature_flags();
// The browser flag of host_feature_flags() and capabilities_browser() (false).
bool browser_feature_enabled();

// ---- Display language and the localised product name ----------------------

// Gives the current display-language text, or nothing. Called on the thread that
// asks for the localised product name; it must be thread-safe.
using DisplayLanguageProvider = std::function<std::optional<std::string>()>;

// Installs the provider once. True when this call installed it; a later call is
// ignored and gives false.
bool install_display_language_provider(DisplayLanguageProvider provider);

// The product name for the current display language (none without a context).
// `productName` unless `productNames` has an entry for the language: the
// provider's text (cut at the first "@" or ".", "_" read as "-", trimmed) must be
// a valid BCP 47 tag; its canonical form T, then T's language with its last
// two-letter region-like subtag (zh-Hant-TW gives zh-TW), then T's prefixes cut
// at "-" are looked up in that order, each first exactly, then ignoring ASCII case
// (first such key in key order).
std::optional<std::string> localized_product_name();

}  // namespace orvane::app_context
