#pragma once
// Test helpers: fresh Ed25519 key pairs from OpenSSL, signatures, base64url and
// hexadecimal texts, and signed offers.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/base64url.h"
#include "orvane/update/signed_manifest.h"
#include "orvane/update/update_info.h"

namespace orvane::update::testing {

inline constexpr UpdateEnvironment kProd{app_context::ServiceEnv::Prod, app_context::ServiceEnv::Prod};
inline constexpr UpdateEnvironment kDev{app_context::ServiceEnv::Dev, app_context::ServiceEnv::Dev};

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string b64(std::string_view s) { return base::base64url_encode(bytes_of(s)); }
inline std::string b64(const std::vector<std::uint8_t>& v) { return base::base64url_encode(v); }

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

class TestKey {
public:
    TestKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) {
            EVP_PKEY_CTX_free(ctx);
            throw std::runtime_error("Ed25519 key generation failed");
        }
        EVP_PKEY_CTX_free(ctx);
        key_.reset(key);
    }

    std::vector<std::uint8_t> public_raw() const {
        std::vector<std::uint8_t> out(32);
        std::size_t len = out.size();
        EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &len);
        return out;
    }
    std::string public_b64() const { return b64(public_raw()); }

    std::vector<std::uint8_t> sign_raw(std::string_view message) const {
        std::vector<std::uint8_t> sig(64);
        std::size_t len = sig.size();
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()) != 1) {
            throw std::runtime_error("Ed25519 signing failed");
        }
        return sig;
    }
    std::string sign(std::string_view message) const { return b64(sign_raw(message)); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

// An unsigned offer as a provider would give it.
inline UpdateInfo plain_offer() {
    UpdateInfo offer;
    offer.version = "9.9.9";
    offer.download_url = "https://packages.example/app.ovapp";
    offer.sha256 = "unsigned-sha";
    offer.min_runtime = "0.30.0";
    offer.package_size = 1234;
    offer.release_notes = "notes";
    return offer;
}

inline std::string manifest_json(std::string_view target_id = "com.example.app", std::string_view version = "1.5.0",
                                 std::string_view sha256 = "abc123", std::string_view kind = "ovapp",
                                 std::string_view channel = "release", std::string_view platform = "any",
                                 std::string_view v = "1") {
    std::string out = "{\"v\":";
    out += v;
    auto member = [&](std::string_view key, std::string_view value) {
        out += ",\"";
        out += key;
        out += "\":\"";
        out += value;
        out += "\"";
    };
    member("kind", kind);
    member("targetId", target_id);
    member("channel", channel);
    member("platform", platform);
    member("version", version);
    member("sha256", sha256);
    out += "}";
    return out;
}

// `plain_offer` carrying `manifest` signed by each of `signers`, in order.
inline UpdateInfo signed_offer(std::string_view manifest, std::initializer_list<const TestKey*> signers) {
    UpdateInfo offer = plain_offer();
    UpdateAuthentication auth;
    auth.signed_manifest = b64(manifest);
    for (const TestKey* k : signers) auth.signatures.push_back(k->sign(manifest));
    offer.authentication = auth;
    return offer;
}

}  // namespace orvane::update::testing
