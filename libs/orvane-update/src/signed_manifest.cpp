#include "orvane/update/signed_manifest.h"

#include <array>

#include <fmt/format.h>

#include "ed25519_strict.h"
#include "orvane/app_context/app_context.h"
#include "orvane/app_context/service_env.h"
#include "orvane/base/base64url.h"
#include "orvane/base/text.h"
#include "orvane/update/limits.h"

namespace orvane::update {
namespace {

using app_context::ServiceEnv;

std::unexpected<UpdateError> invalid(std::string message) {
    return std::unexpected(UpdateError::invalid_parameter(std::move(message)));
}

std::expected<std::vector<std::uint8_t>, UpdateError> decode_base64url(std::string_view text) {
    auto bytes = base::base64url_decode(text);
    if (!bytes) return invalid(fmt::format("invalid base64url: {}", bytes.error().to_string()));
    return std::move(*bytes);
}

using PublicKey = std::array<std::uint8_t, kEd25519PublicKeyBytes>;
using Signature = std::array<std::uint8_t, kEd25519SignatureBytes>;

std::expected<std::vector<PublicKey>, UpdateError> decode_keys(std::span<const std::string> keys) {
    std::vector<PublicKey> out;
    for (const std::string& text : keys) {
        auto bytes = decode_fixed_len(text, kEd25519PublicKeyBytes, "public key");
        if (!bytes) return std::unexpected(bytes.error());
        PublicKey key;
        std::copy(bytes->begin(), bytes->end(), key.begin());
        auto point = ed25519::check_point(key);
        if (!point) return invalid(fmt::format("invalid Ed25519 public key: {}", ed25519::to_string(point.error())));
        // A small-order key is a valid encoding; it never verifies (verify_strict).
        out.push_back(key);
    }
    return out;
}

std::unexpected<UpdateError> unsigned_refused(const SignedTarget& target, const UpdateEnvironment& env) {
    return invalid(fmt::format("{} builds require signed updates ({} channel package is unsigned)",
                               app_context::to_string(env.configured), target.channel));
}

}  // namespace

UpdateEnvironment current_update_environment() {
    UpdateEnvironment env;
    if (const app_context::AppConfig* config = app_context::installed_app_config()) env.configured = config->env;
    env.service = app_context::current_service_env();
    return env;
}

std::vector<std::string> configured_update_keys() {
    if (const app_context::AppConfig* config = app_context::installed_app_config()) {
        return config->update_trusted_public_keys;
    }
    return {};
}

bool signatures_required(std::string_view kind, const UpdateEnvironment& env) {
    if (env.configured == ServiceEnv::Dev) return false;
    if (env.service == ServiceEnv::Prod) return true;
    // A production build switched to the development service still protects the
    // host itself; mini-apps and plugins there come from development servers.
    return kind != kKindOvApp && kind != kKindOvPlugin;
}

bool update_check_allowed(std::string_view kind, std::size_t key_count, const UpdateEnvironment& env) {
    return key_count > 0 || !signatures_required(kind, env);
}

std::expected<std::vector<std::uint8_t>, UpdateError> decode_fixed_len(std::string_view text, std::size_t length,
                                                                       std::string_view label) {
    auto bytes = decode_base64url(text);
    if (!bytes) return bytes;
    if (bytes->size() != length) return invalid(fmt::format("{} must be {} bytes", label, length));
    return bytes;
}

std::expected<UpdateInfo, UpdateError> verify_signed_manifest(UpdateInfo offer, const SignedTarget& target,
                                                              std::span<const std::string> keys,
                                                              const UpdateEnvironment& env) {
    const bool required = signatures_required(target.kind, env);
    if (!offer.authentication) {
        if (!required) return offer;
        return unsigned_refused(target, env);
    }
    // Without keys nothing can be checked; a build that needs no signatures
    // accepts the offer as if it were unsigned.
    if (keys.empty() && !required) return offer;

    const UpdateAuthentication& auth = *offer.authentication;
    if (auth.signatures.size() < kMinSignatures || auth.signatures.size() > kMaxSignatures) {
        return invalid("authentication must include 1 or 2 signatures");
    }
    if (keys.empty()) return invalid("no trusted update public keys are embedded in this build");
    if (keys.size() > kMaxTrustedUpdateKeys) return invalid("at most two trusted update public keys are allowed");

    auto manifest = decode_base64url(auth.signed_manifest);
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->size() > kMaxSignedManifestBytes) return invalid("signed manifest is too large");

    auto trusted = decode_keys(keys);
    if (!trusted) return std::unexpected(trusted.error());

    bool verified = false;
    for (const std::string& text : auth.signatures) {
        auto bytes = decode_fixed_len(text, kEd25519SignatureBytes, "signature");
        if (!bytes) return std::unexpected(bytes.error());
        Signature signature;
        std::copy(bytes->begin(), bytes->end(), signature.begin());
        for (const PublicKey& key : *trusted) {
            if (ed25519::verify_strict(key, signature, *manifest)) {
                verified = true;
                break;
            }
        }
        if (verified) break;
    }
    if (!verified) return invalid("update authentication signature is invalid");

    const std::string_view manifest_text(reinterpret_cast<const char*>(manifest->data()), manifest->size());
    auto wire = parse_manifest_wire(manifest_text);
    if (!wire) return invalid(fmt::format("signed manifest is not JSON: {}", wire.error().to_string()));

    if (wire->v != 1) return invalid("signed manifest v must be 1");
    if (wire->kind != target.kind) return invalid("signed kind does not match target");
    if (wire->target_id != target.target_id) return invalid("signed targetId does not match target");
    if (wire->channel != target.channel) return invalid("signed channel does not match target");
    if (wire->platform != target.platform) return invalid("signed platform does not match target");
    if (target.version && wire->version != *target.version) {
        return invalid("signed version does not match requested targetVersion");
    }
    if (target.kind != kKindApp && base::is_blank(wire->sha256)) return invalid("signed package manifest requires sha256");

    offer.version = std::move(wire->version);
    offer.sha256 = std::move(wire->sha256);
    return offer;
}

}  // namespace orvane::update
