#pragma once
// Signed update manifests: before anything is downloaded, an offer's signed
// manifest is checked against the trusted Ed25519 keys of the build and against
// the package the caller asked for, and the version and SHA-256 of the package
// are then taken from the signed manifest instead of the unsigned offer.
//
// Trusted keys come from the host configuration's `updateTrustedPublicKeys`
// (configured_update_keys); the verifying calls take them as an argument. Every
// failure is an UpdateError of kind InvalidParameter with the text given below;
// nothing here logs. All functions are pure apart from reading the installed
// configuration and service environment; any thread.
//
// Ed25519 verification is strict (RFC 8032 with cofactorless checks): the key and
// R must be canonical encodings of curve points, neither may be of small order,
// and S must be below the group order; only then is the signature checked.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app_context/app_config.h"
#include "orvane/base/json_reader.h"
#include "orvane/update/update_error.h"
#include "orvane/update/update_info.h"

namespace orvane::update {

// Package kinds named by signed manifests.
inline constexpr std::string_view kKindOvApp = "ovapp";        // a mini-app
inline constexpr std::string_view kKindOvPlugin = "ovplugin";  // a plugin
inline constexpr std::string_view kKindApp = "app";            // the host application
// The platform of mini-app packages.
inline constexpr std::string_view kPlatformAny = "any";

// The JSON object inside a decoded `signed` text. All seven keys are required;
// unknown keys are ignored; a repeated key is an error; an array of the seven
// values in this order is also accepted.
struct ManifestWire {
    std::uint64_t v = 0;    // `v`: format version, must be 1
    std::string kind;       // `kind`: "ovapp", "ovplugin" or "app"
    std::string target_id;  // `targetId`: app, plugin or host id
    std::string channel;    // `channel`: "release" or "draft"
    std::string platform;   // `platform`: "any" for mini-app packages
    std::string version;    // `version`: the package version
    std::string sha256;     // `sha256`: the package's SHA-256, hexadecimal

    friend bool operator==(const ManifestWire&, const ManifestWire&) = default;
};

// Reads `bytes` as one ManifestWire document (the strict reader's texts, ending
// " at line L column C").
json::Result<ManifestWire> parse_manifest_wire(std::string_view bytes);

// What the caller expects the signed manifest to name.
struct SignedTarget {
    std::string kind;
    std::string target_id;
    std::string channel;
    std::string platform;
    std::optional<std::string> version;  // the requested version, when one was asked for

    friend bool operator==(const SignedTarget&, const SignedTarget&) = default;
};

// The environments that decide whether signatures are required.
struct UpdateEnvironment {
    // The host configuration's `env`; Prod while none is installed.
    app_context::ServiceEnv configured = app_context::ServiceEnv::Prod;
    // The effective cloud service environment (the development override when
    // present, else `env`; Prod while no configuration is installed).
    app_context::ServiceEnv service = app_context::ServiceEnv::Prod;

    friend bool operator==(const UpdateEnvironment&, const UpdateEnvironment&) = default;
};

// The environments of this run, read from the installed configuration and
// service environment.
UpdateEnvironment current_update_environment();

// A copy of the host configuration's `updateTrustedPublicKeys`; empty while no
// configuration is installed.
std::vector<std::string> configured_update_keys();

// Whether offers of `kind` must be signed: never in a development build; always
// in a production build talking to the production service; in a production
// build switched to the development service only for kinds other than "ovapp"
// and "ovplugin".
bool signatures_required(std::string_view kind, const UpdateEnvironment& env = current_update_environment());

// True when at least one key is configured or `kind` needs no signatures.
// Callers without keys do not ask for updates when it is false.
bool update_check_allowed(std::string_view kind, std::size_t key_count,
                          const UpdateEnvironment& env = current_update_environment());

// The bytes of a base64url text that must be exactly `length` bytes long.
// Errors: "invalid base64url: {decoder message}"; "{label} must be {length} bytes".
std::expected<std::vector<std::uint8_t>, UpdateError> decode_fixed_len(std::string_view text, std::size_t length,
                                                                       std::string_view label);

// Checks `offer` for `target` with the trusted `keys` (base64url of 32-byte
// Ed25519 public keys). Success gives the offer back, unchanged when no check was
// needed, else with `version` and `sha256` taken from the signed manifest.
//
// Order of decisions and their texts:
// 1. Unsigned offers: accepted when `kind` needs no signatures; otherwise
//    "{prod|dev} builds require signed updates ({channel} channel package is
//    unsigned)" (the configured environment, the target's channel). Without keys,
//    an offer that needs no signatures is accepted even when signed.
// 2. "authentication must include 1 or 2 signatures"; "no trusted update public
//    keys are embedded in this build"; "at most two trusted update public keys
//    are allowed".
// 3. `signed`: "invalid base64url: {}"; "signed manifest is too large" past 8192
//    bytes.
// 4. Every key, in order: "invalid base64url: {}", "public key must be 32 bytes",
//    "invalid Ed25519 public key: {}" (not a canonical encoding of a curve point).
// 5. Every signature, in order, until one verifies: "invalid base64url: {}",
//    "signature must be 64 bytes"; each is tried with every key in order.
//    None verifies: "update authentication signature is invalid".
// 6. "signed manifest is not JSON: {reader message}".
// 7. "signed manifest v must be 1"; "signed kind does not match target";
//    "signed targetId does not match target"; "signed channel does not match
//    target"; "signed platform does not match target"; "signed version does not
//    match requested targetVersion" (only with a requested version); "signed
//    package manifest requires sha256" (kinds other than "app", `sha256` blank).
std::expected<UpdateInfo, UpdateError> verify_signed_manifest(UpdateInfo offer, const SignedTarget& target,
                                                              std::span<const std::string> keys,
                                                              const UpdateEnvironment& env = current_update_environment());

}  // namespace orvane::update
