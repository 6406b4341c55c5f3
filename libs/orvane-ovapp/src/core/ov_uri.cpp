#include "orvane/ovapp/core/ov_uri.h"

#include <cctype>

#include <fmt/format.h>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/base/uuid.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/lossy_text.h"
#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;

std::string grant_key(std::string_view app_id, std::uint64_t session_id, std::string_view token) {
    std::string key(app_id);
    key.push_back('\0');
    key += std::to_string(session_id);
    key.push_back('\0');
    key += token;
    return key;
}

// The components of `path` after those of `root`, when `root` is a
// component-wise prefix of `path`.
std::optional<fs::path> inside(const fs::path& path, const fs::path& root) {
    if (root.empty()) return std::nullopt;
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
        if (p == path.end() || *p != *r) return std::nullopt;
        ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

// The temp root over its size limit.
bool temp_quota_exceeded(const fs::path& root) {
    const auto limit = app_context::temp_max_size_bytes();
    std::uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (!fs::is_regular_file(it->symlink_status(entry_ec))) continue;
        const auto size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
    }
    return total > limit;
}

std::optional<std::string> uri_for_rest(std::string_view host, const fs::path& rest) {
    std::string segments;
    for (const auto& part : rest) {
        const auto text = part.native();
        if (text.empty() || text == "." || text == ".." || text == "/") return std::nullopt;
        if (!segments.empty()) segments.push_back('/');
        segments += base::percent_encode(text);
    }
    if (segments.empty()) return std::nullopt;
    auto uri = fmt::format("ov://{}/{}", host, segments);
    if (!parse_ov_uri(uri)) return std::nullopt;
    return uri;
}

std::optional<std::string> uri_in_roots(const fs::path& path, const fs::path& usercache, const fs::path& userdata) {
    if (auto rest = inside(path, usercache)) return uri_for_rest("usercache", *rest);
    if (auto rest = inside(path, userdata)) return uri_for_rest("userdata", *rest);
    return std::nullopt;
}

fs::path canonical_or_empty(const fs::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    return ec ? fs::path() : canonical;
}

}  // namespace

std::expected<std::string, OvAppError> register_transient_path(const OvApp& app, const fs::path& path,
                                                              TransientPathKind kind) {
    std::error_code ec;
    const auto canonical = fs::canonical(path, ec);
    if (ec) {
        return std::unexpected(OvAppError::resource_not_found(
            fmt::format("transient path {}: {}", detail::lossy_path_text(path), ec.message())));
    }
    const auto status = fs::symlink_status(canonical, ec);
    if (ec) return std::unexpected(OvAppError::io_error(ec.message()));
    const bool fits = kind == TransientPathKind::File ? !fs::is_directory(status) && !fs::is_symlink(status)
                                                      : fs::is_directory(status) && !fs::is_symlink(status);
    if (!fits) {
        return std::unexpected(OvAppError::invalid_parameter(
            fmt::format("invalid transient path kind: {}", detail::lossy_path_text(path))));
    }
    const auto token = base::uuid_v4();
    {
        const detail::CoreStateRef state;
        auto& shard = state->transient_grants.shard_for(grant_key(app.app_id(), app.session_id(), token));
        std::unique_lock lock(shard.mutex);
        shard.entries.insert_or_assign(grant_key(app.app_id(), app.session_id(), token),
                                       TransientGrant{canonical, kind});
    }
    auto uri = parse_ov_uri(fmt::format("ov://temp/{}", token));
    if (!uri) return std::unexpected(std::move(uri.error()));
    return *uri;
}

void purge_file_grants(std::string_view app_id, std::uint64_t session_id) {
    const auto prefix = grant_key(app_id, session_id, "");
    const detail::CoreStateRef state;
    auto& table = state->transient_grants;
    for (std::size_t i = 0; i < table.shard_count(); ++i) {
        auto& shard = table.shard_at(i);
        std::unique_lock lock(shard.mutex);
        std::erase_if(shard.entries, [&](const auto& entry) { return entry.first.starts_with(prefix); });
    }
}

std::expected<std::string, OvAppError> register_temp_file_grant(const OvApp& app, const fs::path& path) {
    return register_transient_path(app, path, TransientPathKind::File);
}

std::optional<TransientGrant> find_transient_grant(std::string_view app_id, std::uint64_t session_id,
                                                   std::string_view token) {
    const auto key = grant_key(app_id, session_id, token);
    const detail::CoreStateRef state;
    const auto& shard = state->transient_grants.shard_for(key);
    std::shared_lock lock(shard.mutex);
    auto found = shard.entries.find(key);
    if (found == shard.entries.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> path_to_ov_uri(const OvApp& app, const fs::path& path) {
    const auto& session_temp = app.session_temp_dir();
    const auto temp_root = session_temp.empty() ? fs::path() : session_temp.parent_path();
    if (!temp_root.empty() && inside(path, temp_root)) {
        if (temp_quota_exceeded(temp_root)) return std::nullopt;
        auto granted = register_temp_file_grant(app, path);
        if (!granted) return std::nullopt;
        return *granted;
    }
    if (auto uri = uri_in_roots(path, app.user_cache_dir(), app.user_data_dir())) return uri;
    const auto canonical = canonical_or_empty(path);
    if (canonical.empty()) return std::nullopt;
    return uri_in_roots(canonical, canonical_or_empty(app.user_cache_dir()), canonical_or_empty(app.user_data_dir()));
}

bool is_app_reference(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.starts_with("ov://")) return true;
    if (const auto colon = trimmed.find(':'); colon != std::string_view::npos && colon > 0) {
        const auto scheme = trimmed.substr(0, colon);
        const bool letter_first = std::isalpha(static_cast<unsigned char>(scheme.front())) != 0;
        const bool scheme_chars = std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
        if (letter_first && scheme_chars) return false;
    }
    // Roots and prefixes of both families: "/x", "\x", "C:\x", "\\server\share".
    if (trimmed.starts_with('/') || trimmed.starts_with('\\')) return false;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        const auto end = trimmed.find_first_of("/\\", start);
        const auto part = trimmed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..") return false;
        if (part.find(':') != std::string_view::npos) return false;  // a drive or prefix
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

std::optional<std::string_view> uri_scheme_of(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const auto scheme = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return scheme;
}

std::optional<UriParts> split_uri(std::string_view text) {
    const auto scheme = uri_scheme_of(text);
    if (!scheme) return std::nullopt;
    const auto colon = scheme->size();
    constexpr std::string_view kNever = "\"<>\\^`{|}";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || kNever.find(c) != std::string_view::npos) return std::nullopt;
    }
    auto rest = text.substr(colon + 3);
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    UriParts parts;
    parts.scheme = std::string(*scheme);
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        parts.query = std::string(rest.substr(mark + 1));
        rest = rest.substr(0, mark);
    }
    const auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) parts.path = std::string(rest.substr(slash));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (const auto port = authority.rfind(':'); port != std::string_view::npos && !authority.ends_with(']')) {
        const auto digits = authority.substr(port + 1);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        authority = authority.substr(0, port);
    }
    if (!authority.empty()) parts.host = std::string(authority);
    return parts;
}

bool path_is_under(const fs::path& path, const fs::path& root) { return inside(path, root).has_value(); }

std::expected<std::string, OvAppError> parse_ov_uri(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.empty()) return std::unexpected(OvAppError::invalid_parameter("empty uri"));
    const auto parts = split_uri(trimmed);
    if (!parts) return std::unexpected(OvAppError::invalid_parameter("invalid uri"));
    if (parts->scheme != "ov") return std::unexpected(OvAppError::invalid_parameter("invalid scheme"));
    if (!parts->host) return std::unexpected(OvAppError::invalid_parameter("missing host"));
    return std::string(trimmed);
}

}  // namespace orvane::ovapp
