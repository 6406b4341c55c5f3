/*
 * Keeps a table from app id to source override inside the shared common state. Code that touches
 * the table first takes a CommonStateRef and then app_source_mutex, so the lock is released before
 * the reference goes. The table stays null until a setter builds it, and readers take null as no
 * overrides. Lookups hand out copies, so callers need no lock for what they receive.
 */
#include "orvane/ovapp/common/app_source.h"

#include <map>
#include <memory>
#include <mutex>

#include "process_state.h"

namespace orvane::ovapp {
namespace {

using OverrideMap = detail::AppSourceOverrideMap;

}  // namespace

std::optional<AppSourceOverride> app_source_override(std::string_view app_id) {
    const detail::CommonStateRef state;
    std::lock_guard lock(state->app_source_mutex);
    const auto& map = state->app_sources;
    if (!map) return std::nullopt;
    auto it = map->find(app_id);
    if (it == map->end()) return std::nullopt;
    return it->second;
}

bool has_dev_source_path(std::string_view app_id) {
    // Works on the copy, since the lookup has already released the lock.
    auto entry = app_source_override(app_id);
    return entry && entry->kind == AppSourceOverride::Kind::DevPath;
}

std::vector<std::pair<std::string, std::filesystem::path>> dev_source_paths() {
    std::vector<std::pair<std::string, std::filesystem::path>> out;
    const detail::CommonStateRef state;
    std::lock_guard lock(state->app_source_mutex);
    const auto& map = state->app_sources;
    if (!map) return out;
    // Map order makes the result ascending by app id.
    for (const auto& [app_id, entry] : *map)
        if (entry.kind == AppSourceOverride::Kind::DevPath) out.emplace_back(app_id, entry.path);
    return out;
}

void set_app_source_override(std::string_view app_id) {
    set_app_source_override_value(app_id, AppSourceOverride::host_native());
}

void set_app_source_override_value(std::string_view app_id, AppSourceOverride value) {
    const detail::CommonStateRef state;
    std::lock_guard lock(state->app_source_mutex);
    auto& map = state->app_sources;
    if (!map) map = std::make_unique<OverrideMap>();
    // A second call for the same id replaces the earlier entry, whatever its kind.
    map->insert_or_assign(std::string(app_id), std::move(value));
}

void remove_host_bundled_override(std::string_view app_id) {
    const detail::CommonStateRef state;
    std::lock_guard lock(state->app_source_mutex);
    auto& map = state->app_sources;
    if (!map) return;
    // An entry of another kind, such as DevPath, stays in place.
    if (auto it = map->find(app_id); it != map->end() && it->second.kind == AppSourceOverride::Kind::HostBundled)
        map->erase(it);
}

}  // namespace orvane::ovapp
