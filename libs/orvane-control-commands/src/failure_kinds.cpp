#include "orvane/control/failure_kinds.h"

#include <array>
#include <utility>

namespace orvane::control {

std::int32_t exit_code_for_kind(std::string_view kind) noexcept {
    static constexpr std::array<std::pair<std::string_view, std::int32_t>, 9> kKinds = {{
        {"usage", 2},
        {"not_found", 3},
        {"ambiguous", 4},
        {"timeout", 5},
        {"permission", 6},
        {"unsupported", 7},
        {"unavailable", 8},
        {"stale", 9},
        {"failed", 10},
    }};
    for (const auto& [name, code] : kKinds) {
        if (name == kind) return code;
    }
    return 10;
}

}  // namespace orvane::control
