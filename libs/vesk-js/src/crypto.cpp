// Native half of the crypto module over OpenSSL (Ed25519 over libsodium): random
// values, digests, HMAC, AES-GCM, Ed25519 and ECDSA P-256 verification, key import and
// export. Each crypto.subtle operation runs at once on the worker thread and
// settles its promise from a task posted to the worker's loop.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <sodium.h>

#include "orvane/base/base64url.h"
#include "orvane/base/uuid.h"

#include "state.h"

namespace vesk::detail {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// The host object behind a script CryptoKey.
struct CryptoKeyData {
    std::string type;  // "secret" or "public"
    bool extractable = false;
    std::string algorithm;  // "HMAC", "AES-GCM", "Ed25519", "ECDSA"
    std::string hash;       // HMAC only
    std::string curve;      // ECDSA only
    std::vector<std::string> usages;
    Bytes material;  // the secret, or the raw public key
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey;  // ECDSA only
};

// A failure with the DOMException name the script sees.
struct CryptoFailure {
    std::string name;
    std::string message;
};

template <typename T>
using CryptoResult = std::expected<T, CryptoFailure>;

CryptoFailure failure(std::string name, std::string message) { return {std::move(name), std::move(message)}; }

const EVP_MD* digest_of(std::string_view name) {
    if (name == "SHA-1") return EVP_sha1();
    if (name == "SHA-256") return EVP_sha256();
    if (name == "SHA-384") return EVP_sha384();
    if (name == "SHA-512") return EVP_sha512();
    return nullptr;
}

Bytes span_bytes(std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

Value array_buffer(const Context& context, std::span<const std::uint8_t> bytes) {
    JSContext* ctx = context.js_context();
    return Value::adopt(ctx, JS_NewArrayBufferCopy(ctx, bytes.data(), bytes.size()));
}

// Settles a new promise from the worker's loop with `outcome`.
Result<Value> settle_on_loop(const Context& context, CryptoResult<Value> outcome) {
    auto capability = context.new_promise();
    if (!capability) return std::unexpected(std::move(capability.error()));
    Value settle_with;
    bool fulfilled = outcome.has_value();
    if (outcome) {
        settle_with = std::move(*outcome);
    } else {
        auto constructor = context.global().get("DOMException");
        if (!constructor) return std::unexpected(std::move(constructor.error()));
        Value args[] = {context.string(outcome.error().message), context.string(outcome.error().name)};
        auto made = constructor->construct(args);
        if (!made) return std::unexpected(std::move(made.error()));
        settle_with = std::move(*made);
    }
    Value promise = capability->promise;
    asio::post(context.runtime().io(), [capability = std::move(*capability), settle_with = std::move(settle_with),
                                        fulfilled]() {
        if (fulfilled) (void)capability.resolve(settle_with);
        else (void)capability.reject(settle_with);
    });
    return promise;
}

CryptoResult<Bytes> digest(std::string_view name, std::span<const std::uint8_t> data) {
    const EVP_MD* md = digest_of(name);
    if (!md) return std::unexpected(failure("NotSupportedError", "Unrecognized algorithm name"));
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
        return std::unexpected(failure("OperationError", "digest failed"));
    out.resize(length);
    return out;
}

CryptoResult<Bytes> hmac(const CryptoKeyData& key, std::span<const std::uint8_t> data) {
    const EVP_MD* md = digest_of(key.hash);
    if (!md) return std::unexpected(failure("NotSupportedError", "Unrecognized hash"));
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!HMAC(md, key.material.data(), static_cast<int>(key.material.size()), data.data(), data.size(), out.data(),
              &length))
        return std::unexpected(failure("OperationError", "HMAC failed"));
    out.resize(length);
    return out;
}

// sodium_init picks the implementations; only its first call does work, and
// it is safe from several threads.
bool sodium_ready() noexcept {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Import takes any 32 bytes, as the web does: a small-order or otherwise weak
// point is refused when it verifies (libsodium answers false), not here.
bool acceptable_ed25519_key(std::span<const std::uint8_t> point) { return point.size() == crypto_sign_PUBLICKEYBYTES; }

// libsodium refuses small-order and non-canonical R, and S >= L.
bool verify_ed25519(const CryptoKeyData& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> data) {
    if (signature.size() != crypto_sign_BYTES || key.material.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return sodium_ready() &&
           crypto_sign_verify_detached(signature.data(), data.data(), data.size(), key.material.data()) == 0;
}

CryptoResult<bool> verify_ecdsa(const CryptoKeyData& key, std::string_view hash, std::span<const std::uint8_t> signature,
                                std::span<const std::uint8_t> data) {
    const EVP_MD* md = digest_of(hash);
    if (!md) return std::unexpected(failure("NotSupportedError", "Unrecognized hash"));
    // Script signatures are r || s; OpenSSL wants DER.
    if (signature.size() != 64) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        return std::unexpected(failure("OperationError", "out of memory"));
    }
    unsigned char* der = nullptr;
    int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (der_length <= 0) return std::unexpected(failure("OperationError", "cannot encode the signature"));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool valid = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key.pkey.get()) == 1 &&
                 EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_length), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return valid;
}

struct AesRequest {
    bool encrypt = true;
    std::span<const std::uint8_t> iv;
    std::span<const std::uint8_t> additional;
    int tag_bytes = 16;
    std::span<const std::uint8_t> data;
};

CryptoResult<Bytes> aes_gcm(const CryptoKeyData& key, const AesRequest& request) {
    const EVP_CIPHER* cipher = key.material.size() == 16   ? EVP_aes_128_gcm()
                               : key.material.size() == 24 ? EVP_aes_192_gcm()
                                                           : EVP_aes_256_gcm();
    if (request.iv.empty()) return std::unexpected(failure("OperationError", "The iv must not be empty"));
    const auto tag = static_cast<std::size_t>(request.tag_bytes);
    if (!request.encrypt && request.data.size() < tag)
        return std::unexpected(failure("OperationError", "The data is shorter than the tag"));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return std::unexpected(failure("OperationError", "out of memory"));
    const auto body = request.encrypt ? request.data : request.data.first(request.data.size() - tag);
    Bytes out(body.size() + (request.encrypt ? tag : 0));
    int length = 0;
    int ivlen = static_cast<int>(request.iv.size());
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, request.encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, ivlen, nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.material.data(), request.iv.data(), -1) == 1;
    if (ok && !request.additional.empty())
        ok = EVP_CipherUpdate(ctx, nullptr, &length, request.additional.data(),
                              static_cast<int>(request.additional.size())) == 1;
    if (ok) ok = EVP_CipherUpdate(ctx, out.data(), &length, body.data(), static_cast<int>(body.size())) == 1;
    if (ok && !request.encrypt) {
        Bytes expected(request.data.end() - static_cast<std::ptrdiff_t>(tag), request.data.end());
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, request.tag_bytes, expected.data()) == 1;
    }
    int final_length = 0;
    if (ok) ok = EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1;
    if (ok && request.encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, request.tag_bytes, out.data() + body.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return std::unexpected(
            failure("OperationError", request.encrypt ? "Encryption failed" : "The operation failed for an operation-specific reason"));
    }
    return out;
}

// --- keys --------------------------------------------------------------------

std::unique_ptr<EVP_PKEY, PkeyFree> p256_public(std::span<const std::uint8_t> point) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    if (!build) return nullptr;
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    OSSL_PARAM_BLD_free(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    bool ok = params && ctx && EVP_PKEY_fromdata_init(ctx) == 1 &&
              EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    std::unique_ptr<EVP_PKEY, PkeyFree> owned(ok ? key : nullptr);
    if (!ok) EVP_PKEY_free(key);
    if (owned) {
        EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, owned.get(), nullptr);
        bool valid = check && EVP_PKEY_public_check(check) == 1;
        EVP_PKEY_CTX_free(check);
        if (!valid) owned.reset();
    }
    return owned;
}

struct ImportRequest {
    std::string format;     // "raw" or "jwk"
    Bytes raw;              // raw
    std::optional<nlohmann::json> jwk;
    std::string algorithm;  // normalised by the script
    std::string hash;
    std::string curve;
    std::optional<double> length;  // HMAC and AES length in bits, when given
    bool extractable = false;
    std::vector<std::string> usages;
};

CryptoResult<Bytes> jwk_bytes(const nlohmann::json& jwk, const char* member) {
    auto found = jwk.find(member);
    if (found == jwk.end() || !found->is_string())
        return std::unexpected(failure("DataError", fmt::format("The JWK member \"{}\" is missing", member)));
    auto decoded = orvane::base::base64url_decode(found->get<std::string>());
    if (!decoded) return std::unexpected(failure("DataError", fmt::format("The JWK member \"{}\" is not base64url", member)));
    return std::move(*decoded);
}

// The members every JWK import checks: its type, `use` (`expected_use` for
// this algorithm), `key_ops` (no repeats, every requested usage present)
// and `ext`.
CryptoResult<void> check_jwk_common(const ImportRequest& request, std::string_view kty, std::string_view expected_use) {
    const auto& jwk = *request.jwk;
    if (!jwk.is_object() || jwk.value("kty", "") != kty)
        return std::unexpected(failure("DataError", fmt::format("The JWK \"kty\" must be \"{}\"", kty)));
    if (!request.usages.empty() && jwk.contains("use") && jwk["use"] != expected_use)
        return std::unexpected(failure("DataError", fmt::format("The JWK \"use\" must be \"{}\"", expected_use)));
    if (jwk.contains("key_ops")) {
        const auto& ops = jwk["key_ops"];
        if (!ops.is_array()) return std::unexpected(failure("DataError", "The JWK \"key_ops\" must be an array"));
        std::vector<std::string> seen;
        for (const auto& op : ops) {
            if (!op.is_string()) return std::unexpected(failure("DataError", "The JWK \"key_ops\" must hold strings"));
            auto name = op.get<std::string>();
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                return std::unexpected(failure("DataError", "The JWK \"key_ops\" repeats an operation"));
            seen.push_back(std::move(name));
        }
        for (const auto& usage : request.usages)
            if (std::find(seen.begin(), seen.end(), usage) == seen.end())
                return std::unexpected(failure("DataError", fmt::format("The JWK \"key_ops\" does not allow '{}'", usage)));
    }
    if (jwk.contains("ext") && jwk["ext"].is_boolean() && !jwk["ext"].get<bool>() && request.extractable)
        return std::unexpected(failure("DataError", "The JWK \"ext\" member forbids an extractable key"));
    return {};
}

CryptoResult<std::shared_ptr<CryptoKeyData>> import_key(ImportRequest request) {
    auto key = std::make_shared<CryptoKeyData>();
    key->algorithm = request.algorithm;
    key->extractable = request.extractable;
    key->usages = request.usages;
    const bool jwk = request.format == "jwk";
    if (request.algorithm == "HMAC" || request.algorithm == "AES-GCM") {
        key->type = "secret";
        if (jwk) {
            const std::string_view use = request.algorithm == "HMAC" ? "sig" : "enc";
            if (auto checked = check_jwk_common(request, "oct", use); !checked) return std::unexpected(checked.error());
            auto k = jwk_bytes(*request.jwk, "k");
            if (!k) return std::unexpected(k.error());
            key->material = std::move(*k);
        } else {
            key->material = std::move(request.raw);
        }
        const auto bits = key->material.size() * 8;
        if (request.algorithm == "HMAC") {
            key->hash = request.hash;
            if (bits == 0) return std::unexpected(failure("DataError", "The key must not be empty"));
            if (request.length && *request.length != static_cast<double>(bits))
                return std::unexpected(failure("DataError", "The key length does not match its data"));
            if (jwk && request.jwk->contains("alg")) {
                const std::string expected = "HS" + request.hash.substr(4);
                if ((*request.jwk)["alg"] != (request.hash == "SHA-1" ? "HS1" : expected))
                    return std::unexpected(failure("DataError", "The JWK \"alg\" does not match the hash"));
            }
        } else {
            if (bits != 128 && bits != 192 && bits != 256)
                return std::unexpected(failure("DataError", "AES keys must be 128, 192 or 256 bits long"));
            if (jwk && request.jwk->contains("alg") && (*request.jwk)["alg"] != fmt::format("A{}GCM", bits))
                return std::unexpected(failure("DataError", "The JWK \"alg\" does not match the key length"));
        }
        return key;
    }
    key->type = "public";
    if (request.algorithm == "Ed25519") {
        if (jwk) {
            if (auto checked = check_jwk_common(request, "OKP", "sig"); !checked) return std::unexpected(checked.error());
            if (request.jwk->value("crv", "") != "Ed25519")
                return std::unexpected(failure("DataError", "The JWK \"crv\" must be \"Ed25519\""));
            if (request.jwk->contains("alg") && (*request.jwk)["alg"] != "Ed25519" && (*request.jwk)["alg"] != "EdDSA")
                return std::unexpected(failure("DataError", "The JWK \"alg\" does not match Ed25519"));
            if (request.jwk->contains("d"))
                return std::unexpected(failure("NotSupportedError", "Private keys are not supported"));
            auto x = jwk_bytes(*request.jwk, "x");
            if (!x) return std::unexpected(x.error());
            key->material = std::move(*x);
        } else {
            key->material = std::move(request.raw);
        }
        if (!acceptable_ed25519_key(key->material))
            return std::unexpected(failure("DataError", "Ed25519 public keys are 32 bytes long"));
    } else if (request.algorithm == "ECDSA") {
        key->curve = request.curve;
        if (request.curve != "P-256") return std::unexpected(failure("NotSupportedError", "Only the P-256 curve is supported"));
        if (jwk) {
            if (auto checked = check_jwk_common(request, "EC", "sig"); !checked) return std::unexpected(checked.error());
            if (request.jwk->value("crv", "") != "P-256")
                return std::unexpected(failure("DataError", "The JWK \"crv\" does not match the curve"));
            // The curve an "alg" names must be the one asked for.
            if (request.jwk->contains("alg")) {
                const auto& alg = (*request.jwk)["alg"];
                if (alg != "ES256" && alg != "ES384" && alg != "ES512")
                    return std::unexpected(failure("DataError", "The JWK \"alg\" is not an ECDSA algorithm"));
                if (alg != "ES256") return std::unexpected(failure("DataError", "The JWK \"alg\" does not match the curve"));
            }
            if (request.jwk->contains("d"))
                return std::unexpected(failure("NotSupportedError", "Private keys are not supported"));
            auto x = jwk_bytes(*request.jwk, "x");
            if (!x) return std::unexpected(x.error());
            auto y = jwk_bytes(*request.jwk, "y");
            if (!y) return std::unexpected(y.error());
            if (x->size() != 32 || y->size() != 32) return std::unexpected(failure("DataError", "Invalid P-256 coordinates"));
            key->material = {0x04};
            key->material.insert(key->material.end(), x->begin(), x->end());
            key->material.insert(key->material.end(), y->begin(), y->end());
        } else {
            key->material = std::move(request.raw);
        }
        if (key->material.size() != 65 || key->material[0] != 0x04)
            return std::unexpected(failure("DataError", "P-256 public keys must be uncompressed points"));
        key->pkey = p256_public(key->material);
        if (!key->pkey) return std::unexpected(failure("DataError", "Invalid public key"));
    } else {
        return std::unexpected(failure("NotSupportedError", "Unrecognized algorithm name"));
    }
    return key;
}

CryptoResult<nlohmann::json> export_jwk(const CryptoKeyData& key) {
    auto b64 = [](std::span<const std::uint8_t> bytes) { return orvane::base::base64url_encode(bytes); };
    nlohmann::json jwk = nlohmann::json::object();
    const std::span<const std::uint8_t> material(key.material);
    if (key.algorithm == "HMAC") {
        jwk["kty"] = "oct";
        jwk["k"] = b64(material);
        jwk["alg"] = key.hash == "SHA-1" ? "HS1" : "HS" + key.hash.substr(4);
    } else if (key.algorithm == "AES-GCM") {
        jwk["kty"] = "oct";
        jwk["k"] = b64(material);
        jwk["alg"] = fmt::format("A{}GCM", key.material.size() * 8);
    } else if (key.algorithm == "Ed25519") {
        jwk["kty"] = "OKP";
        jwk["crv"] = "Ed25519";
        jwk["x"] = b64(material);
    } else {
        jwk["kty"] = "EC";
        jwk["crv"] = key.curve;
        jwk["x"] = b64(material.subspan(1, 32));
        jwk["y"] = b64(material.subspan(33, 32));
    }
    jwk["key_ops"] = key.usages;
    jwk["ext"] = key.extractable;
    return jwk;
}

std::shared_ptr<CryptoKeyData> key_arg(const CallInfo& call, std::size_t index) {
    return call.context.unwrap<CryptoKeyData>(call.arg(index));
}

Result<std::vector<std::string>> string_list(const Value& array) {
    std::vector<std::string> out;
    auto length = array.get("length");
    if (!length) return std::unexpected(std::move(length.error()));
    const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto item = array.get(i);
        if (!item) return std::unexpected(std::move(item.error()));
        auto text = item->to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

template <typename T>
Result<Value> settle_bytes(const Context& context, CryptoResult<T> outcome) {
    if (!outcome) return settle_on_loop(context, std::unexpected(std::move(outcome.error())));
    return settle_on_loop(context, array_buffer(context, *outcome));
}

Result<Value> crypto_key_info(const Context& context, const Value& key_value) {
    auto key = context.unwrap<CryptoKeyData>(key_value);
    if (!key) return std::unexpected(type_error("Illegal invocation"));
    Value info = context.new_array();
    Value usages = context.new_array();
    for (std::uint32_t i = 0; i < key->usages.size(); ++i)
        if (auto r = usages.set(i, context.string(key->usages[i])); !r) return std::unexpected(std::move(r.error()));
    Value parts[] = {context.string(key->type),
                     context.boolean(key->extractable),
                     context.string(key->algorithm),
                     context.string(key->hash),
                     context.string(key->curve),
                     context.number(static_cast<double>(key->material.size() * 8)),
                     std::move(usages)};
    for (std::uint32_t i = 0; i < std::size(parts); ++i)
        if (auto r = info.set(i, std::move(parts[i])); !r) return std::unexpected(std::move(r.error()));
    return info;
}

}  // namespace

Result<void> install_crypto_module(const Context& context, const Value& internals) {
    auto registered = context.register_class<CryptoKeyData>({.name = "CryptoKey"});
    if (!registered) return std::unexpected(std::move(registered.error()));

    auto set = [&internals, &context](std::string_view name, int length, HostFunction function) {
        return internals.set(name, context.new_function(name, length, std::move(function)));
    };
    if (auto r = set("cryptoKeyInfo", 1,
                     [](const CallInfo& call) -> Result<Value> { return crypto_key_info(call.context, call.arg(0)); });
        !r)
        return r;
    // cryptoRandomFill(view): fills an integer typed array the script checked.
    if (auto r = set("cryptoRandomFill", 1, [](const CallInfo& call) -> Result<Value> {
            auto bytes = typed_array_bytes(call.context, call.arg(0));
            if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
                return std::unexpected(host_error(kCodeInternal, "the random source failed"));
            return call.arg(0);
        });
        !r)
        return r;
    if (auto r = set("cryptoRandomUUID", 0,
                     [](const CallInfo& call) -> Result<Value> { return call.context.string(orvane::base::uuid_v4()); });
        !r)
        return r;
    // subtleDigest(hashName, bytes)
    if (auto r = set("subtleDigest", 2, [](const CallInfo& call) -> Result<Value> {
            auto name = call.arg(0).as_string().value_or("");
            return settle_bytes(call.context, digest(name, typed_array_bytes(call.context, call.arg(1))));
        });
        !r)
        return r;
    // subtleImportKey(format, keyData, algorithm, hash, curve, length, extractable, usages)
    if (auto r = set("subtleImportKey", 8, [](const CallInfo& call) -> Result<Value> {
            ImportRequest request;
            request.format = call.arg(0).as_string().value_or("");
            if (request.format == "jwk") {
                auto json = call.arg(1).to_json();
                if (!json) return settle_on_loop(call.context, std::unexpected(failure("DataError", "Invalid JWK")));
                request.jwk = std::move(*json);
            } else {
                request.raw = span_bytes(typed_array_bytes(call.context, call.arg(1)));
            }
            request.algorithm = call.arg(2).as_string().value_or("");
            request.hash = call.arg(3).as_string().value_or("");
            request.curve = call.arg(4).as_string().value_or("");
            request.length = call.arg(5).as_number();
            request.extractable = call.arg(6).as_bool().value_or(false);
            auto usages = string_list(call.arg(7));
            if (!usages) return std::unexpected(std::move(usages.error()));
            request.usages = std::move(*usages);
            auto key = import_key(std::move(request));
            if (!key) return settle_on_loop(call.context, std::unexpected(std::move(key.error())));
            auto wrapped = call.context.wrap(std::move(*key));
            if (!wrapped) return std::unexpected(std::move(wrapped.error()));
            return settle_on_loop(call.context, std::move(*wrapped));
        });
        !r)
        return r;
    // subtleExportKey(format, key)
    if (auto r = set("subtleExportKey", 2, [](const CallInfo& call) -> Result<Value> {
            auto key = key_arg(call, 1);
            if (!key) return std::unexpected(type_error("parameter 2 is not of type 'CryptoKey'"));
            if (!key->extractable)
                return settle_on_loop(call.context, std::unexpected(failure("InvalidAccessError", "key is not extractable")));
            if (call.arg(0).as_string() == "raw") {
                // Public keys and secrets export raw; nothing here holds a private key.
                return settle_on_loop(call.context, array_buffer(call.context, key->material));
            }
            auto jwk = export_jwk(*key);
            if (!jwk) return settle_on_loop(call.context, std::unexpected(std::move(jwk.error())));
            auto value = call.context.from_json(*jwk);
            if (!value) return std::unexpected(std::move(value.error()));
            return settle_on_loop(call.context, std::move(*value));
        });
        !r)
        return r;
    // subtleSign(key, data): HMAC.
    if (auto r = set("subtleSign", 2, [](const CallInfo& call) -> Result<Value> {
            auto key = key_arg(call, 0);
            if (!key) return std::unexpected(type_error("parameter 2 is not of type 'CryptoKey'"));
            return settle_bytes(call.context, hmac(*key, typed_array_bytes(call.context, call.arg(1))));
        });
        !r)
        return r;
    // subtleVerify(key, hash, signature, data)
    if (auto r = set("subtleVerify", 4, [](const CallInfo& call) -> Result<Value> {
            auto key = key_arg(call, 0);
            if (!key) return std::unexpected(type_error("parameter 2 is not of type 'CryptoKey'"));
            auto signature = typed_array_bytes(call.context, call.arg(2));
            auto data = typed_array_bytes(call.context, call.arg(3));
            CryptoResult<bool> valid = false;
            if (key->algorithm == "HMAC") {
                auto expected = hmac(*key, data);
                if (!expected) valid = std::unexpected(std::move(expected.error()));
                else valid = expected->size() == signature.size() &&
                             CRYPTO_memcmp(expected->data(), signature.data(), signature.size()) == 0;
            } else if (key->algorithm == "Ed25519") {
                valid = verify_ed25519(*key, signature, data);
            } else if (key->algorithm == "ECDSA") {
                valid = verify_ecdsa(*key, call.arg(1).as_string().value_or(""), signature, data);
            }
            if (!valid) return settle_on_loop(call.context, std::unexpected(std::move(valid.error())));
            return settle_on_loop(call.context, call.context.boolean(*valid));
        });
        !r)
        return r;
    // subtleAesGcm(encrypt, key, iv, additionalData, tagLength, data)
    return set("subtleAesGcm", 6, [](const CallInfo& call) -> Result<Value> {
        auto key = key_arg(call, 1);
        if (!key) return std::unexpected(type_error("parameter 2 is not of type 'CryptoKey'"));
        AesRequest request;
        request.encrypt = call.arg(0).as_bool().value_or(true);
        request.iv = typed_array_bytes(call.context, call.arg(2));
        request.additional = typed_array_bytes(call.context, call.arg(3));
        request.tag_bytes = static_cast<int>(call.arg(4).as_number().value_or(128)) / 8;
        request.data = typed_array_bytes(call.context, call.arg(5));
        return settle_bytes(call.context, aes_gcm(*key, request));
    });
}

}  // namespace vesk::detail
