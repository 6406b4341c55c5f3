#include "orvane/ovapp/core/transient_file_grants.h"

#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

// Length-prefixed so that no two sessions share a prefix.
std::string session_prefix(std::string_view app_id, std::uint64_t session_id) {
    return fmt::format("{}:{}\n{}\n", app_id.size(), app_id, session_id);
}

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (UTF-8 C2 80 to C2 9F).
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

std::expected<std::string, OvAppError> normalize_transient_file_reference(std::string_view reference) {
    const auto invalid = [] { return std::unexpected(OvAppError::invalid_parameter("invalid transient file reference")); };
    const auto trimmed = base::trim_white_space(reference);
    if (trimmed.empty()) return invalid();
    if (has_control(trimmed)) return invalid();
    const auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return invalid();
    const auto scheme = base::ascii_lower(trimmed.substr(0, colon));
    if (scheme != "content" && scheme != "datashare" && scheme != "file") return invalid();
    return std::string(trimmed);
}

std::expected<void, OvAppError> add_transient_file_grant(std::string_view app_id, std::uint64_t session_id,
                                                         std::string_view reference) {
    auto normal = normalize_transient_file_reference(reference);
    if (!normal) return std::unexpected(normal.error());
    const auto key = session_prefix(app_id, session_id) + *normal;
    const detail::CoreStateRef state;
    auto& shard = state->file_grants.shard_for(key);
    std::unique_lock lock(shard.mutex);
    shard.entries.emplace(key, detail::FileGrant{});
    return {};
}

bool has_transient_file_grant(const OvApp& app, std::string_view reference) {
    auto normal = normalize_transient_file_reference(reference);
    if (!normal) return false;
    const auto key = session_prefix(app.app_id(), app.session_id()) + *normal;
    const detail::CoreStateRef state;
    const auto& shard = state->file_grants.shard_for(key);
    std::shared_lock lock(shard.mutex);
    return shard.entries.contains(key);
}

void remove_transient_file_grants(std::string_view app_id, std::uint64_t session_id) {
    const auto prefix = session_prefix(app_id, session_id);
    const detail::CoreStateRef state;
    auto& grants = state->file_grants;
    for (std::size_t i = 0; i < grants.shard_count(); ++i) {
        auto& shard = grants.shard_at(i);
        std::unique_lock lock(shard.mutex);
        std::erase_if(shard.entries, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    }
}

}  // namespace orvane::ovapp
