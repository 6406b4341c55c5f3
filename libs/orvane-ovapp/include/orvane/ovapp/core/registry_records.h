#pragma once
// Registry and display records: the local copy of each app's entry in the cloud
// app registry (table `registry`) and the display record an app set for itself
// (table `app_display`), both in `ovapp-index.kvs`, with the in-memory caches
// in front of them, the refresh of a registry row through the registry provider
// and the background refresh trigger.
//
// Keys: the app id, "::", then "prod" or "dev" after the current service
// environment, so the two environments never see each other's rows. Values are
// compact JSON (records below, keys in the order listed). Reading follows the
// strict reader's conventions leniently: unknown keys are ignored, a record may
// be an array of its values in order, a missing required key makes the row
// unreadable (read as no row).
//
// Freshness: grants and the listing status count as fresh for 900 seconds,
// display data (the name) for 86400 seconds. Readers use the local row at once;
// maybe_refresh_registry starts a background refresh at most once a minute per
// app.
//
// An `icon_file` text is a file name inside a directory of ours; one that is not
// a single safe path component (no "/", "\", ":", NUL, not "." or "..") is never
// joined to a directory: the app then has no icon of that source.
//
// Threads: any thread. Each cache has its own mutex; the memo and the
// app-display cache keep theirs while a missing entry is read from the table.
// No lock is held across a provider call.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane/app_context/app_config.h"
#include "orvane/base/in_flight_keys.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/update/provider.h"

namespace orvane::ovapp {

// ---- what the registry says -------------------------------------------------

// Listing status of an app in the registry.
enum class RegistryStatus : std::uint8_t { Unknown = 0, Published = 1, Maintain = 2, Delisted = 3, Suspended = 4 };

// "unknown", "published", "maintain", "delisted", "suspended".
std::string_view registry_status_text(RegistryStatus status);

// The permissions of a registry entry: the host patterns the app may reach
// (`trusted_domains`) and its privilege ids, each list optional. "No
// permissions at all" is a distinct value: an absent RegistryPermissions.
struct RegistryPermissions {
    std::optional<std::vector<std::string>> trusted_domains;
    std::optional<std::vector<std::string>> privileges;
    friend bool operator==(const RegistryPermissions&, const RegistryPermissions&) = default;
};

// The provider's answer for one app and channel.
struct RegistryEntry {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon_url;
    std::optional<RegistryPermissions> permissions;
    RegistryStatus status = RegistryStatus::Unknown;
    friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

// The cloud registry, as the product implements it. Registered once at start-up.
class OvAppRegistryProvider {
public:
    using FetchResult = std::expected<std::optional<RegistryEntry>, update::ProviderError>;
    virtual ~OvAppRegistryProvider() = default;

    // The entry of `app_id` on the draft or the release channel, none when the
    // registry has no entry for the app, or the provider's failure. Runs on the
    // caller's executor; destroying the awaitable before it ends abandons the
    // request.
    virtual asio::awaitable<FetchResult> fetch(std::string app_id, bool draft) = 0;
};

// Installs the provider for the rest of the process. A second call is a
// programming error: it throws std::logic_error "register_ovapp_registry_provider
// called more than once" (nothing catches it).
void register_ovapp_registry_provider(std::shared_ptr<OvAppRegistryProvider> provider);
// The registered provider, or null.
std::shared_ptr<OvAppRegistryProvider> registry_provider();

// ---- the records ------------------------------------------------------------

struct StoredPermissions {
    std::optional<std::vector<std::string>> domains;  // the registry's trusted domains
    std::optional<std::vector<std::string>> privileges;
    friend bool operator==(const StoredPermissions&, const StoredPermissions&) = default;
};

struct StoredGrant {
    std::optional<StoredPermissions> permissions;  // null: the registry gave none
    std::int64_t fetched_at = 0;                   // Unix seconds
    friend bool operator==(const StoredGrant&, const StoredGrant&) = default;
};

// Table `registry`: keys appid, name, description, icon_url, icon_file, status,
// grants (by channel "release"/"draft", sorted), fetched_at.
struct RegistryRecord {
    std::string appid;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon_url;
    std::optional<std::string> icon_file;  // file name inside registry_icon_dir()
    std::string status = "unknown";
    std::map<std::string, StoredGrant> grants;
    std::int64_t fetched_at = 0;  // Unix seconds of the last refresh
    friend bool operator==(const RegistryRecord&, const RegistryRecord&) = default;
};

// Table `app_display`: keys name, icon_file.
struct AppDisplayRecord {
    std::optional<std::string> name;
    std::optional<std::string> icon_file;  // file name inside display_icons_dir()
    friend bool operator==(const AppDisplayRecord&, const AppDisplayRecord&) = default;
};

// Row texts. Errors are InvalidParameter: a reader's holds the strict reader's
// message, a writer's the text of the write that failed.
std::expected<std::string, OvAppError> registry_record_json(const RegistryRecord& record);
std::expected<RegistryRecord, OvAppError> parse_registry_record(std::string_view text);
std::expected<std::string, OvAppError> app_display_record_json(const AppDisplayRecord& record);
std::expected<AppDisplayRecord, OvAppError> parse_app_display_record(std::string_view text);

// `icon_file` when it is one safe path component, else none.
std::optional<std::string> usable_icon_file(const std::optional<std::string>& icon_file);

// ---- table access -----------------------------------------------------------

// "{app id}::{prod|dev}" for the current service environment, or the one given.
std::string registry_record_key(std::string_view app_id);
std::string registry_record_key(std::string_view app_id, app_context::ServiceEnv env);

// The app's row, or none. Never fails: no database, a storage error or an
// unreadable row all read as none, without a log line.
std::optional<RegistryRecord> read_registry_record(std::string_view app_id);
std::optional<RegistryRecord> read_registry_record(const MetadataDatabase& db, std::string_view app_id,
                                                   app_context::ServiceEnv env);

// Stores the row under the key of its `appid`, replacing any previous one.
// Errors: Runtime "metadata database {context} failed: {error}" with the
// contexts "begin write transaction", "open registry table", "write registry
// record", "commit registry write"; Bridge "JSON Processing Error: {}" when the
// record does not serialise; Runtime "metadata database not initialized".
std::expected<void, OvAppError> write_registry_record(const RegistryRecord& record);
std::expected<void, OvAppError> write_registry_record(MetadataDatabase& db, const RegistryRecord& record,
                                                      app_context::ServiceEnv env);

// The app's display row, or none. Errors: Runtime "metadata database {context}
// failed: {error}" with "begin read transaction", "open app display table",
// "read app display record"; Bridge "JSON Processing Error: {}" for an
// unreadable row.
std::expected<std::optional<AppDisplayRecord>, OvAppError> read_app_display_record(std::string_view app_id);

// ---- caches -----------------------------------------------------------------

struct CachedRegistryRecord {
    std::optional<RegistryRecord> record;
    bool from_table = false;  // the table was read (not the memo)
};

// The memo: a read less than 2 seconds old (whole seconds elapsed at most 1) is
// answered from memory; otherwise the table is read and the answer (none too)
// is kept with the current instant.
CachedRegistryRecord cached_registry_record(std::string_view app_id);
// Forgets the app's memo entry. Called after every registry write.
void invalidate_registry_record_cache(std::string_view app_id);

struct CachedAppDisplay {
    enum class State : std::uint8_t { Record, Absent, Unknown };
    State state = State::Unknown;
    AppDisplayRecord record;  // State::Record only
};

// The app-display cache: a known record or known absence is kept for the rest
// of the process (until invalidated); a table that cannot be read answers
// Unknown and is read again next time.
CachedAppDisplay cached_app_display_record(std::string_view app_id);
// Forgets the app's cached display record.
void invalidate_app_display_cache(std::string_view app_id);

// ---- staleness --------------------------------------------------------------

inline constexpr std::int64_t kGrantFreshSeconds = 900;
inline constexpr std::int64_t kDisplayFreshSeconds = 86400;
inline constexpr std::chrono::seconds kRefreshAttemptInterval{60};

// Whole seconds since the Unix epoch; 0 when the clock reads before 1970.
std::int64_t unix_now_seconds();
// True when now − fetched_at exceeds `ttl_seconds` (strictly), or when the
// clock reads before fetched_at.
bool is_expired(std::int64_t fetched_at, std::int64_t ttl_seconds);
// True when `name` is absent or blank, else is_expired(fetched_at, 86400).
bool registry_record_stale(const RegistryRecord& record);
// False without a usable `icon_file`; otherwise whether `icon_dir`/icon_file
// does not exist.
bool registry_icon_missing(const RegistryRecord& record, const std::filesystem::path& icon_dir);

// Whether an attempt was recorded less than 60 whole seconds ago.
bool registry_refresh_attempted_recently(std::string_view app_id);
void mark_registry_refresh_attempt(std::string_view app_id);

// Marks a background refresh of the app as running until it is dropped. It
// keeps the set it marks: a refresh may end after the MiniApps that began it.
struct RegistryRefreshGuard {
    std::shared_ptr<base::InFlightKeys> keys;
    base::InFlightKeys::Guard guard;  // after keys: given back first
};

// A guard, or none when a background refresh of the app is running.
std::optional<RegistryRefreshGuard> begin_registry_refresh(std::string_view app_id);
// Ends the refresh the guard marks (the same as dropping it).
inline void end_registry_refresh(RegistryRefreshGuard guard) { (void)guard; }

// ---- refresh ----------------------------------------------------------------

using RegistryFetch = std::expected<std::optional<RegistryEntry>, OvAppError>;

// Fetches the app's entry on a channel and rewrites its row:
// - no provider, or a blank app id: none, the table untouched;
// - the provider's failure: the host error of provider_error_detail, nothing
//   written, no attempt recorded;
// - an answer (entry or none): the attempt is recorded; the row is rebuilt from
//   the answer (a changed or missing icon URL forgets `icon_file`; the other
//   channel's grant is kept; this channel's grant is replaced, stamped now) and
//   written (a failed write is logged "Failed to cache registry record for {}:
//   {}" and ignored); the memo is invalidated and the change announced; the
//   answer is returned.
// Runs on the caller's executor.
asio::awaitable<RegistryFetch> refresh_registry_record(std::string app_id, bool draft);

// Returns at once. When a provider is registered, the app id is not blank, the
// memo had to read the table, and the row is missing, stale, or names an icon
// file missing from registry_icon_dir(), and no attempt was made in the last
// minute: records an attempt and spawns a background refresh of the release
// channel on the shared runtime (at most one per app at a time; a failure is
// logged "ovapp registry refresh failed: {}"; an entry goes to the icon cache).
void maybe_refresh_registry(std::string_view app_id);

// The name to show for an app: a display record's name decides when it has one
// (none when it is blank); else, with a provider, the registry row's non-blank
// name; else the running instance's non-blank manifest name; else none. Starts
// maybe_refresh_registry first. The name is returned as stored.
std::optional<std::string> lookup_app_display_name(std::string_view app_id);

// The registry icon cache (registry_icon_dir()): after a refresh that gave
// `entry`, downloads its `icon_url` (http or https only; 20 seconds overall,
// 10 to connect) into a temporary "download-{uuid}.part" file, stores it as
// "{SHA-256 of the bytes}.{svg|jpg|webp|ico|png}" (the extension chosen from
// the URL's last path segment, "png" when unknown) and records that file name
// as the app row's `icon_file` (the row read before the download; no row: the
// icon stays unrecorded). An unchanged icon URL whose file exists downloads
// nothing. Each run first removes ".part" files untouched for more than an
// hour. Cached icons are never deleted here. Every failure is a warning
// ("Failed to create ovapp icon cache dir: {}", "Failed to start icon
// download: {}", "Icon download failed for {}: {}", "Failed to store cached
// icon for {}: {}", "Failed to cache registry icon for {}: {}") and nothing is
// reported to the caller. Nothing runs before start-up (no platform handle).
// Runs on the caller's executor; the transfer and the hashing on the store's
// blocking pool.
asio::awaitable<void> cache_registry_icon(std::string app_id, RegistryEntry entry);

// ---- change notification ----------------------------------------------------

// The window host's handler of app-metadata changes: (app id, flag).
void install_app_metadata_hook(std::function<void(const std::string& app_id, bool changed)> handler);
// Calls the installed handler with (app id, true) under the slot's lock;
// nothing without one.
void notify_app_metadata_changed(std::string_view app_id);

}  // namespace orvane::ovapp
