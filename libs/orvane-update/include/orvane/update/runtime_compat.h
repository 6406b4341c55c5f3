#pragma once
// RuntimeCompatError: why a package's runtime floor (`minRuntime`) could not be
// met by this build's mini-app runtime. The floor check that produces it lives
// with the mini-app manifest code; the type lives here so that the update code,
// which converts it, can see it.
#include <cstdint>
#include <string>

namespace orvane::update {

struct RuntimeCompatError {
    enum class Kind : std::uint8_t {
        InvalidRuntimeVersion,  // "invalid SDK runtime version '{runtime_version}'"
        InvalidMinRuntime,      // "invalid minRuntime '{floor}' from update metadata for {target_id}@{target_version}"
        RuntimeTooOld,          // "{target_id} update {target_version} requires runtime >= {floor},
                                //  current SDK runtime is {runtime_version}; update host app first"
    };

    Kind kind = Kind::InvalidRuntimeVersion;
    // InvalidRuntimeVersion: the runtime text as given; RuntimeTooOld: the runtime
    // as "major.minor.patch".
    std::string runtime_version;
    std::string target_id;       // InvalidMinRuntime, RuntimeTooOld
    std::string target_version;  // InvalidMinRuntime, RuntimeTooOld
    // InvalidMinRuntime: the floor text as given; RuntimeTooOld: "major.minor".
    std::string floor;

    friend bool operator==(const RuntimeCompatError&, const RuntimeCompatError&) = default;
};

// The display texts above.
std::string to_string(const RuntimeCompatError& error);

}  // namespace orvane::update
