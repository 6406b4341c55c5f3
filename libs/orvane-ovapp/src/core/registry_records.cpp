#include "orvane/ovapp/core/registry_records.h"

#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/service_env.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/common/update_errors.h"
#include "orvane/update/update_offer.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "common/log_line.h"
#include "core/process_state.h"
#include "core/row_reading.h"
#include "common/spawn.h"

namespace orvane::ovapp {
namespace {

using namespace rows;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kMemoWholeSeconds{1};

// ---- clocks ----

// The owner's clocks (MiniAppsGiven); empty ones read the real clocks.

// The monotonic instant behind the memo and the refresh-attempt table.
Clock::time_point monotonic_now() {
    const detail::CoreStateRef state;
    return state->registry_monotonic_clock ? state->registry_monotonic_clock() : Clock::now();
}

std::int64_t real_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

// ---- JSON ----

Status read_nullable_text(Reader& r, std::optional<std::string>& out) {
    return json::read_optional(r, out, [&] { return r.read_string(); });
}

Status read_nullable_list(Reader& r, std::optional<std::vector<std::string>>& out) {
    return json::read_optional(r, out, [&] { return json::read_string_list(r); });
}

Result<StoredPermissions> read_stored_permissions(Reader& r) {
    static constexpr Field kFields[] = {{"domains"}, {"privileges"}};
    static constexpr RecordSpec kSpec{"StoredPermissions", kFields};
    StoredPermissions p;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        return read_nullable_list(r, i == 0 ? p.domains : p.privileges);
    });
    if (!st) return std::unexpected(st.error());
    return p;
}

Result<StoredGrant> read_stored_grant(Reader& r) {
    static constexpr Field kFields[] = {{"permissions"}, {"fetched_at", true}};
    static constexpr RecordSpec kSpec{"StoredGrant", kFields};
    StoredGrant g;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        if (i == 0) return json::read_optional(r, g.permissions, [&] { return read_stored_permissions(r); });
        return json::read_into(g.fetched_at, r.read_signed());
    });
    if (!st) return std::unexpected(st.error());
    return g;
}

Result<RegistryRecord> read_registry(Reader& r) {
    static constexpr Field kFields[] = {{"appid", true},     {"name"},   {"description"},
                                        {"icon_url"},        {"icon_file"}, {"status", true},
                                        {"grants"},          {"fetched_at", true}};
    static constexpr RecordSpec kSpec{"RegistryRecord", kFields};
    RegistryRecord rec;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(rec.appid, r.read_string());
            case 1: return read_nullable_text(r, rec.name);
            case 2: return read_nullable_text(r, rec.description);
            case 3: return read_nullable_text(r, rec.icon_url);
            case 4: return read_nullable_text(r, rec.icon_file);
            case 5: return json::read_into(rec.status, r.read_string());
            case 6:
                return json::read_map(r, [&](std::string key) -> Status {
                    auto grant = read_stored_grant(r);
                    if (!grant) return std::unexpected(grant.error());
                    rec.grants[std::move(key)] = std::move(*grant);
                    return {};
                });
            default: return json::read_into(rec.fetched_at, r.read_signed());
        }
    });
    if (!st) return std::unexpected(st.error());
    return rec;
}

Result<AppDisplayRecord> read_display(Reader& r) {
    static constexpr Field kFields[] = {{"name"}, {"icon_file"}};
    static constexpr RecordSpec kSpec{"AppDisplayRecord", kFields};
    AppDisplayRecord rec;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        return read_nullable_text(r, i == 0 ? rec.name : rec.icon_file);
    });
    if (!st) return std::unexpected(st.error());
    return rec;
}

nlohmann::ordered_json nullable(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json nullable(const std::optional<std::vector<std::string>>& list) {
    return list ? nlohmann::ordered_json(*list) : nlohmann::ordered_json(nullptr);
}

// JSON text, or the serialiser's message (texts that are not UTF-8).
std::expected<std::string, OvAppError> dump(const nlohmann::ordered_json& j) {
    try {
        return j.dump();
    } catch (const std::exception& e) {
        return std::unexpected(OvAppError::invalid_parameter(std::string(e.what())));
    }
}



// ---- caches ----

// ---- refresh ----

RegistryRecord rebuild_record(const std::string& app_id, bool draft, const std::optional<RegistryEntry>& answer,
                              const std::optional<RegistryRecord>& current) {
    RegistryRecord next;
    next.appid = app_id;
    if (answer) {
        next.name = answer->name;
        next.description = answer->description;
        next.icon_url = answer->icon_url;
        const bool same_icon = answer->icon_url && !answer->icon_url->empty() && current &&
                               current->icon_url == answer->icon_url;
        if (same_icon) next.icon_file = current->icon_file;
        next.status = std::string(registry_status_text(answer->status));
    } else {
        if (current) next.icon_file = current->icon_file;
        next.status = std::string(registry_status_text(RegistryStatus::Unknown));
    }
    if (current) next.grants = current->grants;
    StoredGrant grant;
    if (answer && answer->permissions) {
        grant.permissions = StoredPermissions{answer->permissions->trusted_domains, answer->permissions->privileges};
    }
    grant.fetched_at = unix_now_seconds();
    next.grants[draft ? "draft" : "release"] = std::move(grant);
    next.fetched_at = unix_now_seconds();
    return next;
}

// The provider's answer; a provider that throws (it should not) counts as an
// internal failure.
asio::awaitable<OvAppRegistryProvider::FetchResult> fetch_entry(std::shared_ptr<OvAppRegistryProvider> provider,
                                                                std::string app_id, bool draft) {
    try {
        co_return co_await provider->fetch(std::move(app_id), draft);
    } catch (const std::exception& e) {
        co_return std::unexpected(update::ProviderError{update::ProviderError::Kind::Internal, e.what()});
    }
}

asio::awaitable<void> background_refresh(std::string app_id) {
    auto guard = begin_registry_refresh(app_id);
    if (!guard) co_return;
    auto result = co_await refresh_registry_record(app_id, false);
    if (!result) {
        detail::log_event(log::Level::Warn, {app_id}, "ovapp registry refresh failed: {}", to_string(result.error()));
        co_return;
    }
    if (!*result) co_return;
    co_await cache_registry_icon(app_id, std::move(**result));
}

}  // namespace

std::string_view registry_status_text(RegistryStatus status) {
    switch (status) {
        case RegistryStatus::Published: return "published";
        case RegistryStatus::Maintain: return "maintain";
        case RegistryStatus::Delisted: return "delisted";
        case RegistryStatus::Suspended: return "suspended";
        case RegistryStatus::Unknown: break;
    }
    return "unknown";
}

std::expected<std::string, OvAppError> registry_record_json(const RegistryRecord& record) {
    nlohmann::ordered_json grants = nlohmann::ordered_json::object();
    for (const auto& [channel, grant] : record.grants) {
        nlohmann::ordered_json g;
        if (grant.permissions) {
            nlohmann::ordered_json p;
            p["domains"] = nullable(grant.permissions->domains);
            p["privileges"] = nullable(grant.permissions->privileges);
            g["permissions"] = std::move(p);
        } else {
            g["permissions"] = nullptr;
        }
        g["fetched_at"] = grant.fetched_at;
        grants[channel] = std::move(g);
    }
    nlohmann::ordered_json j;
    j["appid"] = record.appid;
    j["name"] = nullable(record.name);
    j["description"] = nullable(record.description);
    j["icon_url"] = nullable(record.icon_url);
    j["icon_file"] = nullable(record.icon_file);
    j["status"] = record.status;
    j["grants"] = std::move(grants);
    j["fetched_at"] = record.fetched_at;
    return dump(j);
}

std::expected<RegistryRecord, OvAppError> parse_registry_record(std::string_view text) {
    auto rec = json::parse_document(text, read_registry);
    if (!rec) return std::unexpected(OvAppError::invalid_parameter(rec.error().to_string()));
    return std::move(*rec);
}

std::expected<std::string, OvAppError> app_display_record_json(const AppDisplayRecord& record) {
    nlohmann::ordered_json j;
    j["name"] = nullable(record.name);
    j["icon_file"] = nullable(record.icon_file);
    return dump(j);
}

std::expected<AppDisplayRecord, OvAppError> parse_app_display_record(std::string_view text) {
    auto rec = json::parse_document(text, read_display);
    if (!rec) return std::unexpected(OvAppError::invalid_parameter(rec.error().to_string()));
    return std::move(*rec);
}

std::optional<std::string> usable_icon_file(const std::optional<std::string>& icon_file) {
    if (!icon_file || !is_safe_path_component(*icon_file)) return std::nullopt;
    if (icon_file->find('\0') != std::string::npos) return std::nullopt;
    return icon_file;
}

std::string registry_record_key(std::string_view app_id, ServiceEnv env) {
    return fmt::format("{}::{}", app_id, app_context::to_string(env));
}

std::string registry_record_key(std::string_view app_id) { return registry_record_key(app_id, app_context::current_service_env()); }

std::optional<RegistryRecord> read_registry_record(const MetadataDatabase& db, std::string_view app_id,
                                                   ServiceEnv env) {
    auto txn = db.begin_read();
    if (!txn) return std::nullopt;
    auto table = db.table(kRegistryTable);
    if (!table) return std::nullopt;
    auto value = txn->get(*table, registry_record_key(app_id, env));
    txn->abort();
    if (!value || !*value) return std::nullopt;
    auto record = parse_registry_record(**value);
    if (!record) return std::nullopt;
    return std::move(*record);
}

std::optional<RegistryRecord> read_registry_record(std::string_view app_id) {
    auto db = metadata_database();
    if (!db) return std::nullopt;
    return read_registry_record(**db, app_id, app_context::current_service_env());
}

std::expected<void, OvAppError> write_registry_record(MetadataDatabase& db, const RegistryRecord& record,
                                                      ServiceEnv env) {
    auto text = registry_record_json(record);
    if (!text) return std::unexpected(json_processing_error(text.error().message));
    auto txn = db.begin_write();
    if (!txn) return std::unexpected(metadata_store_error("begin write transaction", txn.error()));
    auto table = db.table(kRegistryTable);
    if (!table) return std::unexpected(metadata_store_error("open registry table", table.error()));
    if (auto put = txn->put(*table, registry_record_key(record.appid, env), *text); !put)
        return std::unexpected(metadata_store_error("write registry record", put.error()));
    if (auto done = txn->commit(); !done)
        return std::unexpected(metadata_store_error("commit registry write", done.error()));
    return {};
}

std::expected<void, OvAppError> write_registry_record(const RegistryRecord& record) {
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    return write_registry_record(**db, record, app_context::current_service_env());
}

std::expected<std::optional<AppDisplayRecord>, OvAppError> read_app_display_record(std::string_view app_id) {
    auto read = read_metadata_table(kAppDisplayTable, "open app display table");
    if (!read) return std::unexpected(read.error());
    auto value = read->txn.get(read->table, registry_record_key(app_id));
    if (!value) return std::unexpected(metadata_store_error("read app display record", value.error()));
    read->txn.abort();
    if (!*value) return std::optional<AppDisplayRecord>{};
    auto record = parse_app_display_record(**value);
    if (!record) return std::unexpected(json_processing_error(record.error().message));
    return std::optional<AppDisplayRecord>(std::move(*record));
}

CachedRegistryRecord cached_registry_record(std::string_view app_id) {
    const detail::CoreStateRef state;
    auto& m = state->registry_memo;
    std::lock_guard lock(m.mutex);
    const auto now = monotonic_now();
    auto it = m.entries.find(app_id);
    if (it != m.entries.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second.second) <= kMemoWholeSeconds) {
        return {it->second.first, false};
    }
    auto record = read_registry_record(app_id);
    m.entries.insert_or_assign(std::string(app_id), std::make_pair(record, now));
    return {std::move(record), true};
}

void invalidate_registry_record_cache(std::string_view app_id) {
    const detail::CoreStateRef state;
    auto& m = state->registry_memo;
    std::lock_guard lock(m.mutex);
    if (auto it = m.entries.find(app_id); it != m.entries.end()) m.entries.erase(it);
}

CachedAppDisplay cached_app_display_record(std::string_view app_id) {
    const detail::CoreStateRef state;
    auto& c = state->app_display_cache;
    std::lock_guard lock(c.mutex);
    const auto key = registry_record_key(app_id);
    auto it = c.entries.find(key);
    if (it == c.entries.end()) {
        auto read = read_app_display_record(app_id);
        if (!read) return {};
        it = c.entries.emplace(key, std::move(*read)).first;
    }
    if (!it->second) return {CachedAppDisplay::State::Absent, {}};
    return {CachedAppDisplay::State::Record, *it->second};
}

void invalidate_app_display_cache(std::string_view app_id) {
    const detail::CoreStateRef state;
    auto& c = state->app_display_cache;
    std::lock_guard lock(c.mutex);
    if (auto it = c.entries.find(registry_record_key(app_id)); it != c.entries.end()) c.entries.erase(it);
}

std::int64_t unix_now_seconds() {
    const detail::CoreStateRef state;
    return state->registry_unix_clock ? state->registry_unix_clock() : real_unix_seconds();
}

bool is_expired(std::int64_t fetched_at, std::int64_t ttl_seconds) {
    const auto now = unix_now_seconds();
    if (now < fetched_at) return true;
    return now - fetched_at > ttl_seconds;
}

bool registry_record_stale(const RegistryRecord& record) {
    if (!record.name || base::is_blank(*record.name)) return true;
    return is_expired(record.fetched_at, kDisplayFreshSeconds);
}

bool registry_icon_missing(const RegistryRecord& record, const std::filesystem::path& icon_dir) {
    auto file = usable_icon_file(record.icon_file);
    if (!file) return false;
    std::error_code ec;
    return !std::filesystem::exists(icon_dir / *file, ec);
}

bool registry_refresh_attempted_recently(std::string_view app_id) {
    const detail::CoreStateRef state;
    auto& s = state->registry_refresh;
    std::lock_guard lock(s.mutex);
    auto it = s.attempts.find(app_id);
    if (it == s.attempts.end()) return false;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(monotonic_now() - it->second);
    return elapsed < kRefreshAttemptInterval;
}

void mark_registry_refresh_attempt(std::string_view app_id) {
    const detail::CoreStateRef state;
    auto& s = state->registry_refresh;
    std::lock_guard lock(s.mutex);
    s.attempts.insert_or_assign(std::string(app_id), monotonic_now());
}

std::optional<RegistryRefreshGuard> begin_registry_refresh(std::string_view app_id) {
    auto keys = detail::CoreStateRef()->running_registry_refreshes;
    auto guard = keys->try_begin(std::string(app_id));
    if (!guard) return std::nullopt;
    return RegistryRefreshGuard{std::move(keys), std::move(*guard)};
}

// g++ 12 pairs Asio's aligned frame allocation with the wrong delete when it
// inlines this frame's early return (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<RegistryFetch> refresh_registry_record(std::string app_id, bool draft) {
    auto provider = registry_provider();
    if (!provider || base::is_blank(app_id)) co_return std::optional<RegistryEntry>{};

    auto answer = co_await fetch_entry(std::move(provider), app_id, draft);
    if (!answer) co_return std::unexpected(to_ovapp_error(update::FetchError(update::provider_error_detail(answer.error()))));

    mark_registry_refresh_attempt(app_id);
    const auto current = read_registry_record(app_id);
    const auto next = rebuild_record(app_id, draft, *answer, current);
    if (auto written = write_registry_record(next); !written) {
        detail::log_event(log::Level::Warn, {app_id}, "Failed to cache registry record for {}: {}", app_id,
                          to_string(written.error()));
    }
    invalidate_registry_record_cache(app_id);
    notify_app_metadata_changed(app_id);
    co_return std::move(*answer);
}
#pragma GCC diagnostic pop

void maybe_refresh_registry(std::string_view app_id) {
    if (!registry_provider() || base::is_blank(app_id)) return;
    auto cached = cached_registry_record(app_id);
    if (!cached.from_table) return;
    if (cached.record) {
        bool refresh = registry_record_stale(*cached.record);
        if (!refresh) {
            if (auto dir = registry_icon_dir()) refresh = registry_icon_missing(*cached.record, *dir);
        }
        if (!refresh) return;
    }
    if (registry_refresh_attempted_recently(app_id)) return;
    mark_registry_refresh_attempt(app_id);
    detail::spawn_detached(shared_runtime(), background_refresh(std::string(app_id)));
}

std::optional<std::string> lookup_app_display_name(std::string_view app_id) {
    maybe_refresh_registry(app_id);
    auto display = cached_app_display_record(app_id);
    if (display.state == CachedAppDisplay::State::Record && display.record.name) {
        if (base::is_blank(*display.record.name)) return std::nullopt;
        return display.record.name;
    }
    if (registry_provider()) {
        auto cached = cached_registry_record(app_id);
        if (cached.record && cached.record->name && !base::is_blank(*cached.record->name)) return cached.record->name;
    }
    if (auto instance = lookup_ovapp(app_id)) {
        auto name = ovapp_info(*instance).name;
        if (!base::is_blank(name)) return name;
    }
    return std::nullopt;
}

void install_app_metadata_hook(std::function<void(const std::string& app_id, bool changed)> handler) {
    detail::CoreStateRef()->app_metadata_hook.install(
        handler ? std::make_shared<detail::AppMetadataHook>(std::move(handler)) : nullptr);
}

void notify_app_metadata_changed(std::string_view app_id) {
    // Called outside the slot's lock: the shell's relayout reads display names,
    // and a registry refresh that completes at once notifies again.
    if (const auto hook = detail::CoreStateRef()->app_metadata_hook.get(); hook && *hook)
        (*hook)(std::string(app_id), true);
}

}  // namespace orvane::ovapp
