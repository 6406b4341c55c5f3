/*
 * Builds the message for a runtime compatibility failure, filling in only the error fields its
 * kind needs: an invalid runtime version is quoted alone, while the other two kinds also name the
 * update's target, its version and the runtime floor.
 */
#include "orvane/update/runtime_compat.h"

#include <fmt/format.h>

namespace orvane::update {

std::string to_string(const RuntimeCompatError& error) {
    switch (error.kind) {
        case RuntimeCompatError::Kind::InvalidRuntimeVersion:
            return fmt::format("invalid SDK runtime version '{}'", error.runtime_version);
        case RuntimeCompatError::Kind::InvalidMinRuntime:
            return fmt::format("invalid minRuntime '{}' from update metadata for {}@{}", error.floor, error.target_id,
                               error.target_version);
        case RuntimeCompatError::Kind::RuntimeTooOld:
            return fmt::format("{} update {} requires runtime >= {}, current SDK runtime is {}; update host app first",
                               error.target_id, error.target_version, error.floor, error.runtime_version);
    }
    return {};
}

}  // namespace orvane::update
