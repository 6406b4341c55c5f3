/*
 * Keeps the records behind notifications, each tying a random token to a navigation target, in
 * memory and mirrored to one JSON file. A reservation writes a Pending record and returns its
 * token; the token is then used either to mark the record Posted or to take it back out, while
 * invalidation works by id or owner. These operations hold the store's guard from start to end,
 * load the file on first use, change the list and write the whole file again. Recovery points the
 * store at a directory and replaces what was in memory with what the file holds.
 */
#include "orvane/service/navigation_intents.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/limits.h"
#include "orvane/log/logging.h"
#include "process_state.h"

namespace orvane::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kIntentTarget = "orvane_service::navigation::intent";

// Reverses to_string for the stored words. An unknown word gives none, which makes read_record
// refuse the whole record rather than guess a state.
std::optional<IntentStatus> status_from_text(std::string_view text) {
    if (text == "pending") return IntentStatus::Pending;
    if (text == "posted") return IntentStatus::Posted;
    if (text == "consumed") return IntentStatus::Consumed;
    return std::nullopt;
}

// A record element of the file, or none when any field is missing or of the
// wrong type.
std::optional<NavigationIntentRecord> read_record(const ordered_json& element) {
    if (!element.is_object()) return std::nullopt;
    // Returns a pointer into `element`, or null when the key is absent, so the pointers below are
    // valid just as long as `element` is.
    auto field = [&](std::string_view key) -> const ordered_json* {
        auto it = element.find(key);
        return it == element.end() ? nullptr : &*it;
    };
    const auto* v = field("v");
    const auto* scope = field("scope");
    const auto* id = field("id");
    const auto* token = field("token");
    const auto* generation = field("generation");
    const auto* created = field("createdMs");
    const auto* target = field("target");
    const auto* status = field("status");
    // The parser stores non-negative integers as unsigned, so -1, 1.0 and "1" are all refused
    // here, as is any version other than 1.
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() != 1) return std::nullopt;
    if (!scope || !scope->is_string() || !id || !id->is_string() || !token || !token->is_string()) return std::nullopt;
    if (!generation || !generation->is_number_unsigned() || !created || !created->is_number_unsigned())
        return std::nullopt;
    // `target` is checked for presence alone; its JSON type is not looked at here, unlike the
    // other required fields.
    if (!target || !status || !status->is_string()) return std::nullopt;
    const auto parsed_status = status_from_text(status->get_ref<const std::string&>());
    if (!parsed_status) return std::nullopt;

    NavigationIntentRecord record;
    record.scope = scope->get<std::string>();
    // The owner is optional: record_json writes null for a record without one, and null reads back
    // as no owner instead of failing the record.
    if (const auto* owner = field("owner"); owner && owner->is_string()) record.owner = owner->get<std::string>();
    record.id = id->get<std::string>();
    record.generation = generation->get<std::uint64_t>();
    record.token = token->get<std::string>();
    record.target = *target;
    record.created_ms = created->get<std::uint64_t>();
    record.status = *parsed_status;
    return record;
}

// The keys and value types must stay in step with read_record, which drops a record whose required
// fields it cannot find. `v` is the number read_record compares with 1.
ordered_json record_json(const NavigationIntentRecord& record) {
    ordered_json out;
    out["v"] = 1;
    out["scope"] = record.scope;
    out["owner"] = record.owner ? ordered_json(*record.owner) : ordered_json(nullptr);
    out["id"] = record.id;
    out["generation"] = record.generation;
    out["token"] = record.token;
    out["target"] = *record.target;
    out["createdMs"] = record.created_ms;
    out["status"] = to_string(record.status);
    return out;
}

}  // namespace

std::string_view to_string(IntentStatus status) {
    switch (status) {
        case IntentStatus::Pending: return "pending";
        case IntentStatus::Posted: return "posted";
        case IntentStatus::Consumed: return "consumed";
    }
    return "pending";
}

// Callers keep the returned guard in a local for the whole operation, so that loading, changing
// and writing are not interleaved with another caller's. The functions that take a
// NavigationIntentStore& do not lock; their caller must already hold the guard.
NavigationIntentGuard lock_navigation_intents() {
    auto& slot = detail::StateRef()->intents;
    return NavigationIntentGuard(slot.mutex, slot.store);
}

// Clearing `loaded` makes the next load read from the new directory. The records and the counter
// are reset here as well, because a load that finds no file returns early and would leave the old
// directory's entries in place.
void configure_navigation_intents(NavigationIntentStore& store, fs::path directory) {
    store.directory = std::move(directory);
    store.records.clear();
    store.next_generation = 0;
    store.loaded = false;
}

void load_navigation_intents(NavigationIntentStore& store) {
    if (store.loaded) return;
    // Set before the read, so a missing or unreadable file is not tried again on the next
    // operation; from here on the memory copy is what counts.
    store.loaded = true;
    if (!store.directory) return;
    auto text = base::read_file_bytes(*store.directory / kNavigationIntentsFileName, base::kMaxStateFileBytes);
    if (!text) return;
    // With exceptions turned off, malformed text yields a discarded value, which is tested next,
    // instead of a throw.
    const auto document = ordered_json::parse(*text, nullptr, false);
    if (document.is_discarded()) {
        log::warn(kIntentTarget, "navigation intent store is unreadable; starting empty");
        return;
    }
    store.next_generation = 0;
    store.records.clear();
    if (!document.is_object()) return;
    // Read on its own, so the counter survives even if `records` is missing or not an array. A
    // saved 7 means the next reservation gets generation 8.
    if (auto it = document.find("nextGeneration"); it != document.end() && it->is_number_unsigned())
        store.next_generation = it->get<std::uint64_t>();
    auto records = document.find("records");
    if (records == document.end() || !records->is_array()) return;
    for (const auto& element : *records) {
        // A record that cannot be read is skipped and the rest are kept. It also disappears from
        // the file at the next write, which is built from this list alone.
        if (auto record = read_record(element)) store.records.push_back(std::move(*record));
    }
}

// Writes the complete store, not a difference, so one successful write also brings the file up to
// date with changes whose own write failed.
std::expected<void, NavigationIntentError> write_navigation_intents_file(const NavigationIntentStore& store) {
    const auto io = [](std::string text) {
        return std::unexpected(NavigationIntentError{NavigationIntentError::Kind::Io, std::move(text)});
    };
    // Without a directory the store lives in memory only, and writing counts as a success.
    if (!store.directory) return {};
    ordered_json document;
    document["v"] = 1;
    document["nextGeneration"] = store.next_generation;
    document["records"] = ordered_json::array();
    for (const auto& record : store.records) document["records"].push_back(record_json(record));
    std::string bytes;
    // dump() throws when a string is not valid UTF-8; that becomes an Io error like the other
    // failures here.
    try {
        bytes = document.dump();
    } catch (const std::exception& e) {
        return io(fmt::format("serialize: {}", e.what()));
    }

    std::error_code ec;
    // An existing directory is not an error; `ec` is set only when the directory could not be
    // made.
    fs::create_directories(*store.directory, ec);
    if (ec) return io(fmt::format("create {}: {}", store.directory->string(), ec.message()));
    if (auto written = base::write_file_atomic(*store.directory / kNavigationIntentsFileName, bytes); !written)
        return io(fmt::format("write: {}", written.error().message()));
    return {};
}

// For changes that stand even if the disk refuses them: it tries twice, then logs, and the caller
// is not told. Reserving calls write_navigation_intents_file directly instead, because it has to
// report the failure and undo its record.
void persist_navigation_intents(const NavigationIntentStore& store, std::string_view reason) {
    auto first = write_navigation_intents_file(store);
    if (first) return;
    log::warn(kIntentTarget, "navigation intent store persist retrying after {}", to_string(first.error()));
    auto second = write_navigation_intents_file(store);
    if (second) return;
    log::error(kIntentTarget, "navigation intent store persist failed ({}): {}", reason, to_string(second.error()));
}

void purge_consumed_intents(NavigationIntentStore& store, std::uint64_t now_ms) {
    std::erase_if(store.records, [now_ms](const NavigationIntentRecord& record) {
        // A creation time ahead of now, as after the clock was set back, counts as age 0. With
        // created 5000 and now 4000, the plain unsigned subtraction would wrap to a huge age and
        // purge the record at once. A record exactly kConsumedIntentKeepMs old is still kept.
        const auto age = now_ms > record.created_ms ? now_ms - record.created_ms : 0;
        return record.status == IntentStatus::Consumed && age > kConsumedIntentKeepMs;
    });
}

// Reconfiguring discards whatever the store held in memory, so this belongs before the first
// reservation of a run. The file is rewritten only if a record was dropped.
void recover_navigation_intents(const fs::path& directory) {
    auto store = lock_navigation_intents();
    configure_navigation_intents(*store, directory);
    load_navigation_intents(*store);
    const auto dropped =
        std::erase_if(store->records, [](const NavigationIntentRecord& record) { return !record.confirmed(); });
    if (dropped == 0) return;
    log::info(kIntentTarget, "dropped {} unconfirmed notification intent(s) from a previous run", dropped);
    persist_navigation_intents(*store, "recover");
}

// Sixteen random bytes become 32 lowercase hex digits, high half first: the byte 0xA7 gives "a7".
std::string new_intent_token() {
    unsigned char bytes[16];
    // Without secure randomness no token is safe to hand out.
    if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0x0F]);
    }
    return token;
}

std::expected<std::string, NavigationIntentError> reserve_navigation_intent(std::optional<std::string> owner,
                                                                             std::string id, ordered_json target,
                                                                             std::uint64_t now_ms) {
    using Kind = NavigationIntentError::Kind;
    auto store = lock_navigation_intents();
    load_navigation_intents(*store);
    // A notification shown again replaces its earlier record.
    std::erase_if(store->records, [&](const NavigationIntentRecord& record) { return record.id == id; });
    // Runs before the limits are checked, so that consumed records past their keep time do not
    // take up places.
    purge_consumed_intents(*store, now_ms);
    // This total includes consumed records still within their keep time; the per-owner count below
    // leaves consumed ones out. A reservation without an owner is held to this limit alone.
    if (store->records.size() >= kMaxNavigationIntents)
        return std::unexpected(NavigationIntentError{
            Kind::StoreFull,
            fmt::format("the notification intent store is full ({} live entries); cancel some first",
                        kMaxNavigationIntents)});
    if (owner && !store->records.empty()) {
        const auto live = std::ranges::count_if(store->records, [&](const NavigationIntentRecord& record) {
            return record.owner == owner && record.status != IntentStatus::Consumed;
        });
        if (static_cast<std::size_t>(live) >= kMaxLiveIntentsPerOwner)
            return std::unexpected(NavigationIntentError{
                Kind::OwnerFull, fmt::format("this ovapp already has {} live notifications; cancel some first",
                                             kMaxLiveIntentsPerOwner)});
    }
    NavigationIntentRecord record;
    record.scope = intent_scope();
    record.owner = std::move(owner);
    record.id = std::move(id);
    // Raised before use: with the counter at 4 the record gets 5, and 5 is what the file stores. A
    // failed write does not lower it again, so that number is skipped.
    record.generation = ++store->next_generation;
    record.token = new_intent_token();
    record.target = std::move(target);
    record.created_ms = now_ms;
    record.status = IntentStatus::Pending;
    // Copied rather than moved, because the token is still read from `record` for the return
    // value.
    store->records.push_back(record);
    if (auto written = write_navigation_intents_file(*store); !written) {
        // A record that will never show must not hold a place in the limits.
        store->records.pop_back();
        return std::unexpected(NavigationIntentError{
            Kind::PersistFailed, "failed to persist the notification target: " + to_string(written.error())});
    }
    return record.token;
}

// Supplies the current time; the overload above takes it as an argument.
std::expected<std::string, NavigationIntentError> reserve_navigation_intent(std::optional<std::string> owner,
                                                                             std::string id, ordered_json target) {
    return reserve_navigation_intent(std::move(owner), std::move(id), std::move(target), unix_time_millis());
}

// An unknown token changes no record. A failed write is logged, not returned, and the record stays
// Posted in memory.
void commit_navigation_intent(std::string_view token) {
    auto store = lock_navigation_intents();
    load_navigation_intents(*store);
    auto found = std::ranges::find(store->records, token, &NavigationIntentRecord::token);
    if (found != store->records.end()) found->status = IntentStatus::Posted;
    persist_navigation_intents(*store, "commit");
}

// Matches the token rather than the id, so a late rollback cannot remove a newer reservation that
// reused the same id under a fresh token.
void rollback_navigation_intent(std::string_view token) {
    auto store = lock_navigation_intents();
    load_navigation_intents(*store);
    if (std::erase_if(store->records, [&](const NavigationIntentRecord& r) { return r.token == token; }) > 0)
        persist_navigation_intents(*store, "rollback");
}

namespace {
// The caller must hold the guard and have loaded the store. Nothing is written when no record has
// the id.
void invalidate_locked(NavigationIntentStore& store, std::string_view id) {
    if (std::erase_if(store.records, [&](const NavigationIntentRecord& r) { return r.id == id; }) > 0)
        persist_navigation_intents(store, "invalidate");
}
}  // namespace

void invalidate_navigation_intent(std::string_view id) {
    auto store = lock_navigation_intents();
    load_navigation_intents(*store);
    invalidate_locked(*store, id);
}

void invalidate_all_navigation_intents(const std::optional<std::string>& owner) {
    auto store = lock_navigation_intents();
    load_navigation_intents(*store);
    // No owner means all records go, including those that belong to some owner, with a single
    // write.
    if (!owner) {
        if (store->records.empty()) return;
        store->records.clear();
        persist_navigation_intents(*store, "invalidate_all");
        return;
    }
    // The ids are copied out first because invalidate_locked erases from `records`, which would
    // break a loop still running over it.
    std::vector<std::string> ids;
    for (const auto& record : store->records)
        if (record.owner == owner) ids.push_back(record.id);
    for (const auto& id : ids) invalidate_locked(*store, id);
}

// Builds "identity/env" from the first name available: the orvane id, then a non-empty product
// name, then "orvane". An id of "acme" with a config outside Prod gives "acme/dev"; with no config
// installed it counts as prod.
std::string intent_scope() {
    std::string identity;
    if (auto id = app_context::orvane_id()) identity = std::move(*id);
    else if (auto name = app_context::localized_product_name(); name && !name->empty()) identity = std::move(*name);
    else identity = "orvane";
    const auto* config = app_context::installed_app_config();
    const bool prod = !config || config->env == app_context::ServiceEnv::Prod;
    return fmt::format("{}/{}", identity, prod ? "prod" : "dev");
}

std::uint64_t unix_time_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned value;
    // 0 is returned instead.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace orvane::service
