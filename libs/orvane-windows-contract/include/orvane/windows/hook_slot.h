#pragma once
// The process-wide slot types under their names here (they live in
// orvane-base), and the text-key hash of the registries.
#include <cstddef>
#include <functional>
#include <string_view>

#include "orvane/base/hook_slot.h"

namespace orvane::windows {

using base::HookSlot;
using base::Locked;

// Hash for registries keyed by text that are looked up with string_view.
struct TextKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

}  // namespace orvane::windows
