#include "orvane/update/version.h"

#include <array>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "orvane/base/text.h"

namespace orvane::update {
namespace {

// One part: an optional "+" and at least one decimal digit, at most 2^32 - 1.
std::optional<std::uint32_t> parse_component(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string_view to_string(SemanticVersionError error) {
    switch (error) {
        case SemanticVersionError::InvalidFormat: return "invalid version format, expected 'major.minor.patch'";
        case SemanticVersionError::InvalidComponent: return "invalid version component, expected unsigned integer";
    }
    return {};
}

std::expected<SemanticVersion, SemanticVersionError> parse_semantic_version(std::string_view text) {
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == parts.size()) return std::unexpected(SemanticVersionError::InvalidFormat);
        parts[count++] = part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != parts.size()) return std::unexpected(SemanticVersionError::InvalidFormat);

    std::array<std::uint32_t, 3> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto n = parse_component(parts[i]);
        if (!n) return std::unexpected(SemanticVersionError::InvalidComponent);
        numbers[i] = *n;
    }
    return SemanticVersion{numbers[0], numbers[1], numbers[2]};
}

std::string version_text(const SemanticVersion& version) {
    return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) { return a <=> b; }

std::expected<void, UpdateError> check_app_package_version(std::string_view current, std::string_view candidate) {
    const std::string_view trimmed = base::trim_white_space(candidate);
    if (trimmed.empty()) return std::unexpected(UpdateError::invalid_parameter("app update package version is empty"));
    auto wanted = parse_semantic_version(trimmed);
    if (!wanted) {
        return std::unexpected(
            UpdateError::invalid_parameter(fmt::format("app update package version is not semantic version: {}", trimmed)));
    }
    auto installed = parse_semantic_version(current);
    if (!installed) {
        return std::unexpected(UpdateError::runtime(fmt::format("current app version is not semantic version: {}", current)));
    }
    if (compare_versions(*wanted, *installed) < 0) {
        return std::unexpected(UpdateError::unsupported_operation(
            fmt::format("reject app downgrade: current={} candidate={}", current, trimmed)));
    }
    return {};
}

}  // namespace orvane::update
