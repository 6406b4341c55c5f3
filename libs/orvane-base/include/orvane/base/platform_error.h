#pragma once
// PlatformError: the error of every platform service. It sits in the base library
// because both the backend contract and the platform services speak it.
//
// Variants, in declaration order: Platform, NotSupported, AssetNotFound,
// InvalidParameter (each a text), BusinessError (an unsigned 32-bit business
// code; the messaging registry's failure codes stay signed),
// CallbackDropped, PresenterUnavailable.
#include <cstdint>
#include <string>

namespace orvane::platform {

struct PlatformError {
    enum class Kind : std::uint8_t {
        Platform,
        NotSupported,
        AssetNotFound,
        InvalidParameter,
        BusinessError,
        CallbackDropped,
        PresenterUnavailable,
    };

    Kind kind = Kind::Platform;
    std::string text;        // Platform, NotSupported, AssetNotFound, InvalidParameter
    std::uint32_t code = 0;  // BusinessError

    static PlatformError platform(std::string t) { return {Kind::Platform, std::move(t), 0}; }
    static PlatformError not_supported(std::string t) { return {Kind::NotSupported, std::move(t), 0}; }
    static PlatformError asset_not_found(std::string t) { return {Kind::AssetNotFound, std::move(t), 0}; }
    static PlatformError invalid_parameter(std::string t) { return {Kind::InvalidParameter, std::move(t), 0}; }
    static PlatformError business_error(std::uint32_t c) { return {Kind::BusinessError, {}, c}; }
    static PlatformError callback_dropped() { return {Kind::CallbackDropped, {}, 0}; }
    static PlatformError presenter_unavailable() { return {Kind::PresenterUnavailable, {}, 0}; }

    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// Display text, as log messages show it.
std::string to_string(const PlatformError& e);
// Debug rendering: the variant name, then the payload in parentheses
// (`AssetNotFound("app.json")`, `BusinessError(5)`, `CallbackDropped`).
std::string debug_string(const PlatformError& e);

}  // namespace orvane::platform
