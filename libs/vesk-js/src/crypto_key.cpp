// The crypto module's keys over OpenSSL 3: import and export in the raw,
// spki, pkcs8 and jwk formats, and key generation.
#include "crypto_key.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "orvane/base/base64url.h"

namespace vesk::detail::crypto {

namespace {

// These deleters hand OpenSSL objects to unique_ptr, so the many early error returns below release
// them through the matching free function.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct BuildFree {
    void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamsFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// Gives the group name OpenSSL expects, or nullptr for any other curve. ec_key and generate_pair
// pass the result straight on, so the curve has to be one of these three by the time they run.
const char* openssl_curve(std::string_view curve) {
    if (curve == "P-256") return "prime256v1";
    if (curve == "P-384") return "secp384r1";
    if (curve == "P-521") return "secp521r1";
    return nullptr;
}

// Reads the group name from the key and maps it back to the request's spelling, accepting both the
// OpenSSL and the NIST name. A key with no group name, or with another curve, gives an empty
// string, which matches none of the three supported names.
std::string curve_of(const EVP_PKEY* pkey) {
    char name[64] = {};
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, nullptr) != 1) return "";
    const std::string_view group(name);
    if (group == "prime256v1" || group == "P-256") return "P-256";
    if (group == "secp384r1" || group == "P-384") return "P-384";
    if (group == "secp521r1" || group == "P-521") return "P-521";
    return "";
}

// Ed25519 and X25519 belong to neither family, so code that tests for RSA and then EC reaches them
// in its last branch.
bool is_pair_algorithm(std::string_view name, std::string_view family) {
    if (family == "EC") return name == "ECDSA" || name == "ECDH";
    if (family == "RSA") return name == "RSASSA-PKCS1-v1_5" || name == "RSA-PSS" || name == "RSA-OAEP";
    return false;
}

// The OpenSSL key type each algorithm's keys have.
const char* key_type_of(std::string_view algorithm) {
    // Returns nullptr for HMAC and the AES algorithms, whose keys are plain bytes and have no
    // EVP_PKEY. pair_from_der compares a parsed key against this name.
    if (is_pair_algorithm(algorithm, "EC")) return "EC";
    if (is_pair_algorithm(algorithm, "RSA")) return "RSA";
    if (algorithm == "Ed25519") return "ED25519";
    if (algorithm == "X25519") return "X25519";
    return nullptr;
}

// Big-endian bytes, padded on the left with zeros up to width and never cut down to it. With width
// 0 the result is minimal: 65537 gives 01 00 01, and zero gives no bytes. With width 32, a
// coordinate that needs only 31 bytes gets one leading zero.
Bytes bn_bytes(const BIGNUM* bn, std::size_t width = 0) {
    const auto size = std::max(static_cast<std::size_t>(BN_num_bytes(bn)), width);
    Bytes out(size);
    BN_bn2binpad(bn, out.data(), static_cast<int>(size));
    return out;
}

// Returns empty bytes when the key does not hold the parameter; pair_to_jwk relies on this to
// leave out members that an RSA key without primes lacks.
Bytes bn_param(const EVP_PKEY* pkey, const char* name, std::size_t width = 0) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return {};
    // OpenSSL allocated the number because bn went in as null, so it is ours to free.
    Bn owned(bn);
    return bn_bytes(bn, width);
}

// Turns the collected parameters into a key; selection says whether they describe a public key or
// a whole pair. The builder keeps pointers to the pushed numbers and strings until
// OSSL_PARAM_BLD_to_param copies them here, so callers must keep those alive until this returns.
// Any failure gives null.
Pkey from_params(const char* type, int selection, OSSL_PARAM_BLD* build) {
    std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(build));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return Pkey(key);
}

// With a private key OpenSSL also checks the private value and that it belongs to the public one;
// otherwise it validates the public part alone. A failure to create the context counts as an
// invalid key.
bool key_checks(EVP_PKEY* pkey, bool with_private) {
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!check) return false;
    return (with_private ? EVP_PKEY_check(check.get()) : EVP_PKEY_public_check(check.get())) == 1;
}

// Whether an RSA private key's primes and exponents agree with its modulus
// and public exponent: a key that does not would sign what no one can verify.
// Plain arithmetic: OpenSSL's own pairwise check also tests the primes, which
// takes a fifth of a second for a 4096-bit key on the runtime's thread.
bool rsa_pair_consistent(const EVP_PKEY* pkey) {
    // A small example: p = 5, q = 11, n = 55, e = 3, d = 27. Then e*d = 81 is 1 both mod 4 and mod
    // 10, dp = 27 mod 4 = 3, dq = 27 mod 10 = 7, and qi = 1 because 11 mod 5 = 1. Changing any one
    // of dp, dq or qi to another value makes the matching test fail.
    struct CtxFree {
        void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
    };
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    // The order here fixes the indices into v below, so a change to one needs the same change to
    // the other.
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    std::vector<Bn> v;
    for (const char* name : names) {
        BIGNUM* bn = nullptr;
        // A key that lacks any of the eight numbers is reported as inconsistent. Callers that
        // accept a key of n, e and d alone must therefore not call this for it.
        if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return false;
        v.emplace_back(bn);
    }
    const BIGNUM *n = v[0].get(), *e = v[1].get(), *d = v[2].get(), *p = v[3].get(), *q = v[4].get(),
                 *dp = v[5].get(), *dq = v[6].get(), *qi = v[7].get();
    Bn t(BN_new()), p1(BN_new()), q1(BN_new()), ed(BN_new());
    // Both factors must exceed one, so that p - 1 and q - 1 are positive and can serve as moduli
    // below.
    if (!ctx || !t || !p1 || !q1 || !ed || BN_cmp(p, BN_value_one()) <= 0 || BN_cmp(q, BN_value_one()) <= 0)
        return false;
    // Uses t as scratch space, which is why the product e*d lives in its own number: it is reduced
    // twice, and the first reduction would overwrite it in t.
    auto mod_is = [&](const BIGNUM* a, const BIGNUM* m, const BIGNUM* want) {
        return BN_mod(t.get(), a, m, ctx.get()) == 1 && BN_cmp(t.get(), want) == 0;
    };
    // The order matters, since && evaluates left to right: p1, q1 and ed are filled before the
    // tests that read them, and each value in t is compared before the next step overwrites it.
    // Testing e*d against p - 1 and q - 1 separately accepts d whether it was reduced by
    // (p-1)(q-1) or by their least common multiple.
    return BN_mul(t.get(), p, q, ctx.get()) == 1 && BN_cmp(t.get(), n) == 0 && BN_sub(p1.get(), p, BN_value_one()) == 1 &&
           BN_sub(q1.get(), q, BN_value_one()) == 1 && BN_mul(ed.get(), e, d, ctx.get()) == 1 &&
           mod_is(ed.get(), p1.get(), BN_value_one()) && mod_is(ed.get(), q1.get(), BN_value_one()) &&
           mod_is(d, p1.get(), dp) && mod_is(d, q1.get(), dq) && BN_mod_mul(t.get(), qi, q, p, ctx.get()) == 1 &&
           BN_is_one(t.get());
}

// An EC key from its public point (uncompressed or compressed) and, for a
// private key, its scalar.
Pkey ec_key(std::string_view curve, std::span<const std::uint8_t> point, const Bytes* scalar) {
    // A null scalar asks for a public key. The curve must be one that openssl_curve knows. Null
    // comes back on any failure, and the callers turn that into a DataError.
    std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
    if (!build) return nullptr;
    OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, openssl_curve(curve), 0);
    OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    // Declared outside the block because the builder refers to the number until from_params has
    // run.
    Bn d;
    if (scalar) {
        d.reset(BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr));
        if (!d) return nullptr;
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get());
    }
    auto key = from_params("EC", scalar ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, build.get());
    // Building a key from parameters does not prove that its parts fit together. This check drops
    // a key whose point is invalid or whose scalar does not produce the given point.
    if (key && !key_checks(key.get(), scalar != nullptr)) key.reset();
    return key;
}

// The public half alone, so a generated pair's public key holds no secret.
Pkey public_half(EVP_PKEY* pkey) {
    // Encodes the key as a SubjectPublicKeyInfo, a structure with no place for the private value,
    // and parses that into a fresh key. The argument stays untouched and still belongs to the
    // caller.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(pkey, &der);
    if (length <= 0) return nullptr;
    // Parsing advances the pointer it is given, so a copy goes in and der keeps the address that
    // OPENSSL_free needs.
    const unsigned char* cursor = der;
    Pkey out(d2i_PUBKEY(nullptr, &cursor, length));
    OPENSSL_free(der);
    return out;
}

// --- JWK ---------------------------------------------------------------------

Outcome<Bytes> jwk_bytes(const nlohmann::json& jwk, const char* member) {
    // A member that is absent and one that is not a string give the same error. The decoded length
    // is not checked here; callers compare it with what their key type needs.
    auto found = jwk.find(member);
    if (found == jwk.end() || !found->is_string())
        return fail("DataError", fmt::format("The JWK member \"{}\" is missing", member));
    auto decoded = orvane::base::base64url_decode(found->get<std::string>());
    if (!decoded) return fail("DataError", fmt::format("The JWK member \"{}\" is not base64url", member));
    return std::move(*decoded);
}

// A string member, or empty when it is missing or of another type (nlohmann's
// value() would throw on the type).
std::string text_member(const nlohmann::json& jwk, const char* member) {
    // An empty result never equals a required "kty" or curve name, so callers can compare directly
    // without testing for presence first.
    auto found = jwk.find(member);
    return found != jwk.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string b64(std::span<const std::uint8_t> bytes) { return orvane::base::base64url_encode(bytes); }

// Drops the four characters "SHA-", so "SHA-384" gives "384". substr throws on a name shorter than
// four characters, so a hash must be set for the algorithms that come here.
std::string hash_suffix(std::string_view hash) { return hash == "SHA-1" ? "1" : std::string(hash.substr(4)); }

// The "alg" a JWK of this key names, empty where the standard names none.
std::string jwk_alg(std::string_view algorithm, std::string_view hash, std::string_view curve, std::size_t bits) {
    // For example, HMAC with SHA-256 gives "HS256", and AES-GCM with 256 bits gives "A256GCM". The
    // bits argument matters for AES alone, hash for HMAC and RSA, and curve for ECDSA, so callers
    // pass empty or zero values for the rest. ECDH and X25519 reach the empty string at the end.
    if (algorithm == "HMAC") return "HS" + hash_suffix(hash);
    if (algorithm.starts_with("AES-")) return fmt::format("A{}{}", bits, algorithm.substr(4));
    if (algorithm == "RSASSA-PKCS1-v1_5") return "RS" + hash_suffix(hash);
    if (algorithm == "RSA-PSS") return "PS" + hash_suffix(hash);
    if (algorithm == "RSA-OAEP") return hash == "SHA-1" ? "RSA-OAEP" : "RSA-OAEP-" + hash_suffix(hash);
    if (algorithm == "ECDSA") return curve == "P-256" ? "ES256" : curve == "P-384" ? "ES384" : "ES512";
    if (algorithm == "Ed25519") return "Ed25519";
    return "";
}

// The members every JWK import checks: its type, `use` (`expected_use` for
// this algorithm), `key_ops` (no repeats, every requested usage present)
// and `ext`.
Outcome<void> check_jwk_common(const KeyRequest& request, const nlohmann::json& jwk, std::string_view kty,
                               std::string_view expected_use) {
    if (!jwk.is_object() || text_member(jwk, "kty") != kty)
        return fail("DataError", fmt::format("The JWK \"kty\" must be \"{}\"", kty));
    // "use" is compared only when usages are requested, so a key imported with none, such as an
    // ECDH public key, may carry any value here. contains() comes first because operator[] on a
    // const object needs the member to exist.
    if (!request.usages.empty() && jwk.contains("use") && jwk["use"] != expected_use)
        return fail("DataError", fmt::format("The JWK \"use\" must be \"{}\"", expected_use));
    if (jwk.contains("key_ops")) {
        const auto& ops = jwk["key_ops"];
        if (!ops.is_array()) return fail("DataError", "The JWK \"key_ops\" must be an array");
        // Filled while looking for repeats, then used again to look up the requested usages. With
        // "key_ops" of sign and verify, a request for sign passes; a list that holds sign twice
        // fails whatever was requested. Without "key_ops", usages are not restricted.
        std::vector<std::string> seen;
        for (const auto& op : ops) {
            if (!op.is_string()) return fail("DataError", "The JWK \"key_ops\" must hold strings");
            auto name = op.get<std::string>();
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                return fail("DataError", "The JWK \"key_ops\" repeats an operation");
            seen.push_back(std::move(name));
        }
        for (const auto& usage : request.usages)
            if (std::find(seen.begin(), seen.end(), usage) == seen.end())
                return fail("DataError", fmt::format("The JWK \"key_ops\" does not allow '{}'", usage));
    }
    // Only an explicit false conflicts, and only with an extractable request. A missing or
    // non-boolean "ext" is ignored.
    if (jwk.contains("ext") && jwk["ext"].is_boolean() && !jwk["ext"].get<bool>() && request.extractable)
        return fail("DataError", "The JWK \"ext\" member forbids an extractable key");
    return {};
}

// "alg" is optional, so its absence passes. For Ed25519 the older name "EdDSA" is accepted too.
// The last argument only words the error message.
Outcome<void> check_jwk_alg(const nlohmann::json& jwk, std::string_view expected, std::string_view what) {
    if (!jwk.contains("alg")) return {};
    const auto& alg = jwk["alg"];
    if (!alg.is_string() || (alg != expected && !(expected == "Ed25519" && alg == "EdDSA")))
        return fail("DataError", fmt::format("The JWK \"alg\" does not match the {}", what));
    return {};
}

Outcome<Pkey> rsa_from_jwk(const nlohmann::json& jwk, bool with_private) {
    static constexpr const char* kPublic[] = {"n", "e"};
    static constexpr const char* kPrivate[] = {"d", "p", "q", "dp", "dq", "qi"};
    // Runs parallel to members: n, e, d, p, q, dp, dq, qi. The loop below pairs them by index, so
    // members has to be filled in exactly this order.
    static constexpr const char* kParams[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                                              OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                                              OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                                              OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    std::vector<const char*> members(std::begin(kPublic), std::end(kPublic));
    if (with_private) {
        // Without the primes a private key is n, e and d alone; with any of
        // them, all must be there.
        const auto present = std::count_if(std::begin(kPrivate) + 1, std::end(kPrivate),
                                           [&](const char* member) { return jwk.contains(member); });
        // Five members follow "d" in kPrivate, so the count must be 0 or 5. Having p and q but no
        // dp, for instance, is refused.
        if (present != 0 && present != std::end(kPrivate) - std::begin(kPrivate) - 1)
            return fail("DataError", "The JWK has some of the RSA private key's primes and exponents but not all");
        members.push_back("d");
        if (present != 0) members.insert(members.end(), std::begin(kPrivate) + 1, std::end(kPrivate));
        if (jwk.contains("oth")) return fail("NotSupportedError", "RSA keys of more than two primes are not supported");
    }
    std::unique_ptr<OSSL_PARAM_BLD, BuildFree> build(OSSL_PARAM_BLD_new());
    // Owns the numbers the builder points to, and so has to live until from_params returns.
    std::vector<Bn> numbers;
    for (std::size_t i = 0; i < members.size(); ++i) {
        auto value = jwk_bytes(jwk, members[i]);
        if (!value) return std::unexpected(value.error());
        // An empty value would otherwise turn into the number zero.
        if (value->empty()) return fail("DataError", fmt::format("The JWK member \"{}\" is empty", members[i]));
        numbers.emplace_back(BN_bin2bn(value->data(), static_cast<int>(value->size()), nullptr));
        if (!numbers.back() || !build) return fail("OperationError", "out of memory");
        OSSL_PARAM_BLD_push_BN(build.get(), kParams[i], numbers.back().get());
    }
    auto key = from_params("RSA", with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, build.get());
    // members holds 2 entries for a public key, 3 for n, e and d alone, and 8 with the primes. The
    // consistency test needs all eight numbers, so it runs only in the last case.
    if (!key || (members.size() > 3 && !rsa_pair_consistent(key.get()))) return fail("DataError", "Invalid RSA key");
    return key;
}

// Picks the JWK layout by algorithm: "RSA", "EC" or, for what remains, "OKP". In each branch the
// type and the common members are checked before any key material is decoded. The returned outcome
// can hold a null key where OpenSSL refused the bytes, so the caller has to test for that as well.
Outcome<Pkey> pair_from_jwk(const KeyRequest& request, const nlohmann::json& jwk) {
    const bool with_private = request.type == "private";
    const std::string& name = request.algorithm;
    const bool signing = name == "ECDSA" || name == "Ed25519" || name == "RSASSA-PKCS1-v1_5" || name == "RSA-PSS";
    const std::string_view use = signing ? "sig" : "enc";
    if (is_pair_algorithm(name, "RSA")) {
        if (auto checked = check_jwk_common(request, jwk, "RSA", use); !checked) return std::unexpected(checked.error());
        if (auto checked = check_jwk_alg(jwk, jwk_alg(name, request.hash, "", 0), "hash"); !checked)
            return std::unexpected(checked.error());
        return rsa_from_jwk(jwk, with_private);
    }
    if (is_pair_algorithm(name, "EC")) {
        if (auto checked = check_jwk_common(request, jwk, "EC", use); !checked) return std::unexpected(checked.error());
        if (text_member(jwk, "crv") != request.curve) return fail("DataError", "The JWK \"crv\" does not match the curve");
        if (name == "ECDSA") {
            // This first test separates a name that is no ECDSA algorithm at all from one that
            // merely belongs to another curve, which the next check reports.
            if (jwk.contains("alg") && !(jwk["alg"] == "ES256" || jwk["alg"] == "ES384" || jwk["alg"] == "ES512"))
                return fail("DataError", "The JWK \"alg\" is not an ECDSA algorithm");
            if (auto checked = check_jwk_alg(jwk, jwk_alg(name, "", request.curve, 0), "curve"); !checked)
                return std::unexpected(checked.error());
        }
        auto x = jwk_bytes(jwk, "x");
        if (!x) return std::unexpected(x.error());
        auto y = jwk_bytes(jwk, "y");
        if (!y) return std::unexpected(y.error());
        const auto size = field_bytes(request.curve);
        // Coordinates have a fixed width, so leading zeros may not be dropped: P-521 needs exactly
        // 66 bytes for each.
        if (x->size() != size || y->size() != size)
            return fail("DataError", fmt::format("Invalid {} coordinates", request.curve));
        // 0x04 marks an uncompressed point, followed by x and then y. For P-256 that makes 1 + 32
        // + 32 = 65 bytes.
        Bytes point{0x04};
        point.insert(point.end(), x->begin(), x->end());
        point.insert(point.end(), y->begin(), y->end());
        Bytes scalar;
        if (with_private) {
            auto d = jwk_bytes(jwk, "d");
            if (!d) return std::unexpected(d.error());
            if (d->size() != size) return fail("DataError", "Invalid private key");
            scalar = std::move(*d);
        }
        // ec_key also confirms that "d" belongs to the point from "x" and "y", so a mismatched
        // pair ends in the error below.
        auto key = ec_key(request.curve, point, with_private ? &scalar : nullptr);
        if (!key) return fail("DataError", with_private ? "Invalid private key" : "Invalid public key");
        return key;
    }
    // Ed25519 and X25519.
    if (auto checked = check_jwk_common(request, jwk, "OKP", use); !checked) return std::unexpected(checked.error());
    if (text_member(jwk, "crv") != name) return fail("DataError", fmt::format("The JWK \"crv\" must be \"{}\"", name));
    if (name == "Ed25519") {
        if (auto checked = check_jwk_alg(jwk, "Ed25519", "algorithm"); !checked) return std::unexpected(checked.error());
    }
    const int type = name == "Ed25519" ? EVP_PKEY_ED25519 : EVP_PKEY_X25519;
    auto x = jwk_bytes(jwk, "x");
    if (!x) return std::unexpected(x.error());
    if (x->size() != 32) return fail("DataError", fmt::format("{} public keys are 32 bytes long", name));
    // May wrap a null key in a successful outcome; import_key tests for it.
    if (!with_private) return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, x->data(), x->size()));
    auto d = jwk_bytes(jwk, "d");
    if (!d) return std::unexpected(d.error());
    if (d->size() != 32) return fail("DataError", fmt::format("{} private keys are 32 bytes long", name));
    Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, d->data(), d->size()));
    // OpenSSL derives the public key from the private bytes, so "x" has to be compared by hand. If
    // the public key cannot be read, raw_public returns empty bytes, which cannot equal the 32
    // bytes of "x".
    if (!key || raw_public(key.get()) != *x) return fail("DataError", "The JWK \"x\" does not match \"d\"");
    return key;
}

// Fills in the members that depend on the key's type and numbers; export_key adds "key_ops" and
// "ext" afterwards.
Outcome<nlohmann::json> pair_to_jwk(const KeyData& key) {
    nlohmann::json jwk = nlohmann::json::object();
    const bool with_private = key.type == "private";
    EVP_PKEY* pkey = key.pkey.get();
    if (is_pair_algorithm(key.algorithm, "RSA")) {
        jwk["kty"] = "RSA";
        jwk["alg"] = jwk_alg(key.algorithm, key.hash, "", 0);
        jwk["n"] = b64(bn_param(pkey, OSSL_PKEY_PARAM_RSA_N));
        jwk["e"] = b64(bn_param(pkey, OSSL_PKEY_PARAM_RSA_E));
        if (with_private) {
            static constexpr std::pair<const char*, const char*> kMembers[] = {
                {"d", OSSL_PKEY_PARAM_RSA_D},          {"p", OSSL_PKEY_PARAM_RSA_FACTOR1},
                {"q", OSSL_PKEY_PARAM_RSA_FACTOR2},    {"dp", OSSL_PKEY_PARAM_RSA_EXPONENT1},
                {"dq", OSSL_PKEY_PARAM_RSA_EXPONENT2}, {"qi", OSSL_PKEY_PARAM_RSA_COEFFICIENT1}};
            for (const auto& [member, param] : kMembers) {
                auto value = bn_param(pkey, param);
                // A private key imported from n, e and d alone may have no primes to read, and
                // those members are then left out rather than written as empty strings.
                if (!value.empty()) jwk[member] = b64(value);
            }
        }
    } else if (is_pair_algorithm(key.algorithm, "EC")) {
        const auto size = field_bytes(key.curve);
        jwk["kty"] = "EC";
        jwk["crv"] = key.curve;
        // Padding to the field width keeps leading zeros, which pair_from_jwk needs when it reads
        // the key back.
        jwk["x"] = b64(bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_X, size));
        jwk["y"] = b64(bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, size));
        if (with_private) jwk["d"] = b64(bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, size));
    } else {
        jwk["kty"] = "OKP";
        jwk["crv"] = key.algorithm;
        if (key.algorithm == "Ed25519") jwk["alg"] = "Ed25519";
        jwk["x"] = b64(raw_public(pkey));
        if (with_private) {
            Bytes d(32);
            std::size_t length = d.size();
            if (EVP_PKEY_get_raw_private_key(pkey, d.data(), &length) != 1)
                return fail("OperationError", "cannot read the private key");
            jwk["d"] = b64(d);
        }
    }
    return jwk;
}

// --- DER ---------------------------------------------------------------------

// The key a spki or pkcs8 document holds, if it is of the algorithm's type
// (and curve).
Outcome<Pkey> pair_from_der(const KeyRequest& request, std::string_view format, std::span<const std::uint8_t> data) {
    // The parsers below move this pointer past what they consumed, which the check after them
    // depends on.
    const unsigned char* cursor = data.data();
    const auto length = static_cast<long>(data.size());
    Pkey key;
    if (format == "spki") {
        key.reset(d2i_PUBKEY(nullptr, &cursor, length));
    } else {
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, length);
        // The key is built from the parsed structure and does not depend on it afterwards, so info
        // can be freed right away.
        if (info) key.reset(EVP_PKCS82PKEY(info));
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    // A valid structure followed by extra bytes is refused too: the cursor must stop exactly at
    // the end of the input.
    if (!key || cursor != data.data() + data.size()) return fail("DataError", fmt::format("Invalid {} key data", format));
    if (!EVP_PKEY_is_a(key.get(), key_type_of(request.algorithm)))
        return fail("DataError", fmt::format("The key is not a {} key", request.algorithm));
    if (is_pair_algorithm(request.algorithm, "EC")) {
        // The type test above says only that this is an EC key, so a P-384 key offered for a P-256
        // request is caught here.
        if (curve_of(key.get()) != request.curve) return fail("DataError", "The key's curve is not the one asked for");
        if (!key_checks(key.get(), format == "pkcs8")) return fail("DataError", "Invalid EC key");
    }
    // Because the consistency test needs every prime and exponent, a pkcs8 RSA key without them is
    // refused, unlike a JWK that holds just n, e and d.
    if (is_pair_algorithm(request.algorithm, "RSA") && format == "pkcs8" && !rsa_pair_consistent(key.get()))
        return fail("DataError", "Invalid RSA key");
    return key;
}

// Any format other than "spki" is written as pkcs8. OpenSSL allocates the output because der
// starts as null; the bytes are copied out before that buffer is freed. If no pkcs8 structure can
// be made, length stays 0 and the error below follows.
Outcome<Bytes> pair_to_der(const KeyData& key, std::string_view format) {
    unsigned char* der = nullptr;
    int length = 0;
    if (format == "spki") {
        length = i2d_PUBKEY(key.pkey.get(), &der);
    } else {
        PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.pkey.get());
        if (info) length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
        PKCS8_PRIV_KEY_INFO_free(info);
    }
    if (length <= 0) return fail("OperationError", "cannot encode the key");
    Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

Outcome<Pkey> raw_public_key(const KeyRequest& request, std::span<const std::uint8_t> data) {
    const std::string& name = request.algorithm;
    if (name == "Ed25519" || name == "X25519") {
        // Any 32 bytes, as the web does: a small-order or otherwise weak
        // Ed25519 point is refused when it verifies, not here.
        if (data.size() != 32) return fail("DataError", fmt::format("{} public keys are 32 bytes long", name));
        Pkey key(EVP_PKEY_new_raw_public_key(name == "Ed25519" ? EVP_PKEY_ED25519 : EVP_PKEY_X25519, nullptr,
                                             data.data(), data.size()));
        if (!key) return fail("DataError", "Invalid public key");
        return key;
    }
    const auto size = field_bytes(request.curve);
    // For P-256 these sizes are 65 and 33 bytes. The size comparison comes first, so data[0] is
    // not read from empty input.
    const bool uncompressed = data.size() == 1 + 2 * size && data[0] == 0x04;
    const bool compressed = data.size() == 1 + size && (data[0] == 0x02 || data[0] == 0x03);
    if (!uncompressed && !compressed)
        return fail("DataError", fmt::format("{} public keys must be uncompressed or compressed points", request.curve));
    auto key = ec_key(request.curve, data, nullptr);
    if (!key) return fail("DataError", "Invalid public key");
    return key;
}

Outcome<Bytes> random_bytes(std::size_t size) {
    Bytes out(size);
    // RAND_bytes is skipped for a size of zero, where there is nothing to fill.
    if (size > 0 && RAND_bytes(out.data(), static_cast<int>(size)) != 1)
        return fail("OperationError", "the random source failed");
    return out;
}

// Copies the algorithm, hash and curve from the request. Type, usages and extractability are
// separate arguments because the two halves of a generated pair differ in them. The caller still
// has to set the secret or the pkey, and length_bits for HMAC.
Key new_key(const KeyRequest& request, std::string type, std::vector<std::string> usages, bool extractable) {
    auto key = std::make_shared<KeyData>();
    key->type = std::move(type);
    key->extractable = extractable;
    key->algorithm = request.algorithm;
    key->hash = request.hash;
    key->curve = request.curve;
    key->usages = std::move(usages);
    return key;
}

// The EC, Ed25519 and X25519 branches wrap whatever OpenSSL returns, null included, so
// generate_key tests the key as well as the outcome.
Outcome<Pkey> generate_pair(const KeyRequest& request) {
    const std::string& name = request.algorithm;
    if (is_pair_algorithm(name, "EC"))
        return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", openssl_curve(request.curve)));
    if (name == "Ed25519") return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (name == "X25519") return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    // RSA: the sizes and exponents browsers take.
    const double bits = request.modulus_length;
    // The length arrives as a double, so fmod rejects fractions along with whole numbers that are
    // not multiples of 8: 2048 passes, 2047.5 and 2050 do not.
    if (bits < 1024 || bits > 16384 || std::fmod(bits, 8) != 0)
        return fail("OperationError", "The modulus length must be a multiple of 8 from 1024 to 16384 bits");
    const Bytes f4{0x01, 0x00, 0x01};
    const Bytes three{0x03};
    Bytes exponent = request.public_exponent;
    // Leading zero bytes do not change the number, so 00 01 00 01 is treated as 01 00 01. Input
    // that is empty or all zeros ends up empty and matches neither accepted exponent.
    exponent.erase(exponent.begin(), std::find_if(exponent.begin(), exponent.end(), [](auto b) { return b != 0; }));
    if (exponent != f4 && exponent != three) return fail("OperationError", "The public exponent must be 3 or 65537");
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Bn e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    EVP_PKEY* key = nullptr;
    // Each step needs the one before it, and the chain stops at the first failure. The set1 call
    // leaves e owned by this function, so it is still freed here.
    if (!ctx || !e || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1)
        return fail("OperationError", "RSA key generation failed");
    return Pkey(key);
}

}  // namespace

// The returned digests are OpenSSL's own static objects and must not be freed. Any other name
// gives nullptr.
const EVP_MD* digest_of(std::string_view name) {
    if (name == "SHA-1") return EVP_sha1();
    if (name == "SHA-256") return EVP_sha256();
    if (name == "SHA-384") return EVP_sha384();
    if (name == "SHA-512") return EVP_sha512();
    return nullptr;
}

// The bytes needed for one coordinate or scalar, rounded up: 521 bits do not fit in 65 bytes (520
// bits), hence 66. Other names give 0.
std::size_t field_bytes(std::string_view curve) {
    if (curve == "P-256") return 32;
    if (curve == "P-384") return 48;
    if (curve == "P-521") return 66;
    return 0;
}

// Meant for Ed25519 and X25519, whose public keys are 32 bytes. length goes in as the buffer's
// size and comes out as the number of bytes written. Failure gives empty bytes.
Bytes raw_public(const EVP_PKEY* pkey) {
    Bytes out(32);
    std::size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(pkey, out.data(), &length) != 1) return {};
    out.resize(length);
    return out;
}

std::size_t rsa_modulus_bits(const EVP_PKEY* pkey) { return static_cast<std::size_t>(EVP_PKEY_get_bits(pkey)); }

// Big-endian without leading zeros, so 65537 comes back as 01 00 01.
Bytes rsa_public_exponent(const EVP_PKEY* pkey) { return bn_param(pkey, OSSL_PKEY_PARAM_RSA_E); }

// A non-null jwk takes precedence, and format and data then go unused. Secret keys keep their
// bytes in secret; the others are parsed into pkey by the function for their format. The key
// object is filled step by step and returned only once the checks have passed.
Outcome<Key> import_key(const KeyRequest& request, std::string_view format, std::span<const std::uint8_t> data,
                        const nlohmann::json* jwk) {
    auto key = new_key(request, request.type, request.usages, request.extractable);
    const std::string& name = request.algorithm;
    if (request.type == "secret") {
        if (jwk) {
            const std::string_view use = name == "HMAC" ? "sig" : "enc";
            if (auto checked = check_jwk_common(request, *jwk, "oct", use); !checked)
                return std::unexpected(checked.error());
            auto k = jwk_bytes(*jwk, "k");
            if (!k) return std::unexpected(k.error());
            key->secret = std::move(*k);
        } else {
            key->secret.assign(data.begin(), data.end());
        }
        const auto bits = key->secret.size() * 8;
        if (name == "HMAC") {
            // Refusing an empty key first also keeps bits - 8 below from wrapping around.
            if (bits == 0) return fail("DataError", "The key must not be empty");
            // A length may leave off up to 7 bits of the last byte.
            if (request.length && (*request.length > static_cast<double>(bits) ||
                                   *request.length <= static_cast<double>(bits - 8)))
                return fail("DataError", "The key length does not match its data");
            key->length_bits = request.length ? static_cast<std::size_t>(*request.length) : bits;
        } else if (name.starts_with("AES-")) {
            if (bits != 128 && bits != 192 && bits != 256)
                return fail("DataError", "AES keys must be 128, 192 or 256 bits long");
        }
        // This check waits until the secret is decoded, because for AES the expected name depends
        // on its size: 16 bytes under AES-GCM must say "A128GCM".
        if (jwk) {
            const char* what = name == "HMAC" ? "hash" : "key length";
            if (auto checked = check_jwk_alg(*jwk, jwk_alg(name, request.hash, "", bits), what); !checked)
                return std::unexpected(checked.error());
        }
        return key;
    }
    Outcome<Pkey> pkey = jwk               ? pair_from_jwk(request, *jwk)
                         : format == "raw" ? raw_public_key(request, data)
                                           : pair_from_der(request, format, data);
    if (!pkey) return std::unexpected(pkey.error());
    // Catches the case where parsing reported no error but OpenSSL produced no key.
    if (!*pkey) return fail("DataError", "Invalid key");
    key->pkey = std::move(*pkey);
    return key;
}

// For "jwk" the result goes to *jwk_out, which must then not be null, and the returned bytes are
// empty. The other formats return their bytes and leave jwk_out alone.
Outcome<Bytes> export_key(const KeyData& key, std::string_view format, nlohmann::json* jwk_out) {
    if (format == "jwk") {
        nlohmann::json jwk = nlohmann::json::object();
        if (key.type == "secret") {
            jwk["kty"] = "oct";
            jwk["k"] = b64(key.secret);
            jwk["alg"] = jwk_alg(key.algorithm, key.hash, "", key.secret.size() * 8);
        } else {
            auto pair = pair_to_jwk(key);
            if (!pair) return std::unexpected(pair.error());
            jwk = std::move(*pair);
        }
        jwk["key_ops"] = key.usages;
        jwk["ext"] = key.extractable;
        *jwk_out = std::move(jwk);
        return Bytes{};
    }
    // The format no longer matters for a secret key: anything but "jwk" gives its bytes as they
    // are.
    if (key.type == "secret") return key.secret;
    if (format == "raw") {
        if (is_pair_algorithm(key.algorithm, "EC")) {
            const auto size = field_bytes(key.curve);
            // The point is written uncompressed even if the key was imported from a compressed
            // one. Both coordinates are padded to the field width, so the length is fixed for each
            // curve.
            Bytes point{0x04};
            const auto x = bn_param(key.pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, size);
            const auto y = bn_param(key.pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, size);
            point.insert(point.end(), x.begin(), x.end());
            point.insert(point.end(), y.begin(), y.end());
            return point;
        }
        return raw_public(key.pkey.get());
    }
    return pair_to_der(key, format);
}

// Returns one key for HMAC and AES. For the other algorithms it returns two, the public key first
// and the private key second, and callers have to rely on that order.
Outcome<std::vector<Key>> generate_key(const KeyRequest& request) {
    const std::string& name = request.algorithm;
    if (name == "HMAC" || name.starts_with("AES-")) {
        auto key = new_key(request, "secret", request.usages, request.extractable);
        std::size_t bits = 0;
        if (name == "HMAC") {
            const EVP_MD* md = digest_of(request.hash);
            // Without a requested length, HMAC uses the hash's block size: 64 bytes, or 512 bits,
            // for SHA-256 and 128 bytes, or 1024 bits, for SHA-512.
            bits = request.length ? static_cast<std::size_t>(*request.length)
                                  : static_cast<std::size_t>(EVP_MD_get_block_size(md)) * 8;
            if (bits == 0) return fail("OperationError", "The key length must not be zero");
        } else {
            // AES has no default, so a missing length becomes 0 and is refused by the next test.
            bits = request.length ? static_cast<std::size_t>(*request.length) : 0;
            if (bits != 128 && bits != 192 && bits != 256)
                return fail("OperationError", "AES key length must be 128, 192 or 256 bits");
        }
        auto secret = random_bytes((bits + 7) / 8);
        if (!secret) return std::unexpected(secret.error());
        // Bits past the length are zero, so the key is what its length says.
        if (bits % 8 != 0) secret->back() &= static_cast<std::uint8_t>(0xff << (8 - bits % 8));
        key->secret = std::move(*secret);
        if (name == "HMAC") key->length_bits = bits;
        return std::vector<Key>{key};
    }
    auto pair = generate_pair(request);
    if (!pair) return std::unexpected(pair.error());
    if (!*pair) return fail("OperationError", "Key generation failed");
    // The public key is always extractable and takes public_usages; the request's own extractable
    // flag and usages apply to the private key.
    auto public_key = new_key(request, "public", request.public_usages, true);
    // Has to happen before the pair is moved into the private key below, since the public half is
    // copied from it.
    public_key->pkey = public_half(pair->get());
    if (!public_key->pkey) return fail("OperationError", "Key generation failed");
    auto private_key = new_key(request, "private", request.usages, request.extractable);
    private_key->pkey = std::move(*pair);
    return std::vector<Key>{public_key, private_key};
}

}  // namespace vesk::detail::crypto
