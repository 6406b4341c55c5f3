#pragma once
// The navigation intent store: for every notification the host shows, where a
// tap on it should lead, kept in memory behind one process-wide lock and
// mirrored to "navigation-intents.json" in the app-state folder, so that a tap
// that starts the program again still finds its target.
//
// File (compact JSON, keys in this order):
//   {"v":1,"nextGeneration":N,"records":[
//     {"v":1,"scope":..,"owner":..|null,"id":..,"generation":N,"token":..,
//      "target":{..},"createdMs":N,"status":"pending"|"posted"|"consumed"},..]}
//
// Until the bootstrap configures the store with its folder the store is "not
// ready": nothing is read and writing succeeds without touching the disk.
//
// Threads: any thread. Every operation runs under the store lock, the file
// write included, so writes never interleave; hold the guard only for one
// look-up-and-update, never across a dispatch or an asynchronous wait.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/json_box.h"
#include "orvane/windows/hook_slot.h"

namespace orvane::service {

inline constexpr std::string_view kNavigationIntentsFileName = "navigation-intents.json";
// A consumed record stays this long so that a repeated tap is recognised.
inline constexpr std::uint64_t kConsumedIntentKeepMs = 86'399'999;

enum class IntentStatus : std::uint8_t {
    Pending = 0,   // "pending": shown, not yet confirmed by the system
    Posted = 1,    // "posted": confirmed; a tap may consume it
    Consumed = 2,  // "consumed": a tap used it
};
std::string_view to_string(IntentStatus status);

struct NavigationIntentRecord {
    std::string scope;                 // `scope`: install scope when created (intent_scope)
    std::optional<std::string> owner;  // `owner`: the posting mini-app; none for the host's own
    std::string id;                    // `id`: the notification id
    std::uint64_t generation = 0;      // `generation`
    std::string token;                 // `token`: what the notification's activation carries
    json::Box target;                  // `target`: the navigation target's JSON form
    std::uint64_t created_ms = 0;      // `createdMs`: creation, later consumption time
    IntentStatus status = IntentStatus::Pending;  // `status`

    // Whether the system confirmed the notification (posted or consumed).
    bool confirmed() const { return status != IntentStatus::Pending; }
    friend bool operator==(const NavigationIntentRecord&, const NavigationIntentRecord&) = default;
};

struct NavigationIntentStore {
    std::vector<NavigationIntentRecord> records;  // in creation order
    std::optional<std::filesystem::path> directory;  // none: not ready
    std::uint64_t next_generation = 0;  // the last generation handed out
    bool loaded = false;
};

// Exclusive access to the process-wide store (created empty on first use).
using NavigationIntentGuard = windows::Locked<NavigationIntentStore>;
NavigationIntentGuard lock_navigation_intents();

// Points the store at `directory`, empties it and marks it not loaded.
void configure_navigation_intents(NavigationIntentStore& store, std::filesystem::path directory);

// Loads the file once per configuration: a file that cannot be read leaves
// the store as it is; text that is not JSON logs the warning "navigation
// intent store is unreadable; starting empty"; `nextGeneration` is taken when
// it is an unsigned integer (else 0); invalid records (wrong types, `v` not
// 1, an unknown status) are skipped silently.
void load_navigation_intents(NavigationIntentStore& store);

// Why the store gave no token or was not written; the text is the display text.
struct NavigationIntentError {
    enum class Kind : std::uint8_t {
        StoreFull,      // "the notification intent store is full (256 live entries); cancel some first"
        OwnerFull,      // "this ovapp already has 32 live notifications; cancel some first"
        PersistFailed,  // "failed to persist the notification target: {error}"
        Io,             // "serialize: {}", "create {directory}: {error}", "write: {error}"
    };
    Kind kind = Kind::Io;
    std::string text;
    friend bool operator==(const NavigationIntentError&, const NavigationIntentError&) = default;
};
inline const std::string& to_string(const NavigationIntentError& error) { return error.text; }

// One write: the document to "navigation-intents.json.tmp", flushed, renamed
// over the file. Without a directory, success without writing. Errors (Io):
// "create {directory}: {error}", "write: {error}".
std::expected<void, NavigationIntentError> write_navigation_intents_file(const NavigationIntentStore& store);

// Writes the store; a failure is retried once at once after the warning
// "navigation intent store persist retrying after {error}", and a second
// failure is logged as the error "navigation intent store persist failed
// ({reason}): {error}". The in-memory store keeps its changes either way.
void persist_navigation_intents(const NavigationIntentStore& store, std::string_view reason);

// Removes consumed records older than kConsumedIntentKeepMs at `now_ms` (a
// record from the future has age 0). Does not persist.
void purge_consumed_intents(NavigationIntentStore& store, std::uint64_t now_ms);

// The start-up step: configures the store with `directory` (the data
// directory's "app_state" folder), loads it, drops every record the system
// never confirmed and, when any was dropped, logs at info level "dropped {n}
// unconfirmed notification intent(s) from a previous run" and persists with
// the reason "recover".
void recover_navigation_intents(const std::filesystem::path& directory);

// Limits checked when a record is reserved.
inline constexpr std::size_t kMaxNavigationIntents = 256;
inline constexpr std::size_t kMaxLiveIntentsPerOwner = 32;

// Reserves the record of a notification about to be shown, under the store
// lock: drops earlier records of `id`, purges expired consumed ones, checks
// the limits, takes the next generation and a fresh token (16 random bytes,
// 32 lowercase hexadecimal characters), appends the pending record and writes
// the file once. Gives the token. Errors: "the notification intent store is
// full (256 live entries); cancel some first", "this ovapp already has 32 live
// notifications; cancel some first", "failed to persist the notification
// target: {error}" (the record is then taken out again, so a failed write
// never holds a place in the limits).
std::expected<std::string, NavigationIntentError> reserve_navigation_intent(std::optional<std::string> owner,
                                                                             std::string id,
                                                                             nlohmann::ordered_json target,
                                                                             std::uint64_t now_ms);
std::expected<std::string, NavigationIntentError> reserve_navigation_intent(std::optional<std::string> owner,
                                                                             std::string id,
                                                                             nlohmann::ordered_json target);
// The system accepted the notification: its first record becomes posted.
// Persists ("commit") even when no record matched.
void commit_navigation_intent(std::string_view token);
// Showing failed: removes the token's records; persists ("rollback") when any.
void rollback_navigation_intent(std::string_view token);
// A notification was cancelled: removes every record of `id`; persists
// ("invalidate") when any.
void invalidate_navigation_intent(std::string_view id);
// Without an owner removes every record ("invalidate_all" when the store was
// not empty); with one invalidates each of that owner's ids in store order.
void invalidate_all_navigation_intents(const std::optional<std::string>& owner);

// 16 bytes of the system's secure random source as 32 lowercase hexadecimal
// characters.
std::string new_intent_token();

// The install scope records are created under: the identity ("orvaneId",
// else the localised product name, else "orvane"), "/", and "prod" (no
// configuration, or a production one) or "dev".
std::string intent_scope();

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_time_millis();

}  // namespace orvane::service
