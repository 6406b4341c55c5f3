/*
 * Decides whether an offered checksum differs from the installed one, treating blank text like a
 * missing value.
 */
#include "orvane/update/checksum.h"

#include "orvane/base/text.h"

namespace orvane::update {
namespace {

std::optional<std::string_view> present(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

bool checksum_differs(std::optional<std::string_view> offered, std::optional<std::string_view> installed) {
    const auto a = present(offered);
    // With nothing offered there is nothing to compare, so no difference; an offer without an
    // installed checksum counts as different.
    if (!a) return false;
    const auto b = present(installed);
    if (!b) return true;
    return !base::equals_ignore_ascii_case(*a, *b);
}

}  // namespace orvane::update
