// Key import on arbitrary spki, pkcs8, raw and JWK data: nothing crashes or
// throws, and a key that imports exports again in the same format to data
// that imports to the same key (the second export equals the first).
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto_key.h"
#include "ostrel/testing/fuzz.h"

namespace vesk::detail::crypto {
namespace {

// One way of importing a key: the algorithm with its parameters, and the format the data is read
// in.
struct Target {
    const char* algorithm;
    const char* curve;
    const char* format;
    const char* hash;
};

// Each fuzz input is tried against all of these, so a new row adds work to every input as well as
// one more kind of seed.
constexpr Target kTargets[] = {
    {"ECDSA", "P-256", "spki", ""},      {"ECDSA", "P-256", "pkcs8", ""}, {"ECDSA", "P-256", "raw", ""},
    {"ECDSA", "P-256", "jwk", ""},       {"ECDH", "P-384", "raw", ""},    {"ECDH", "P-521", "jwk", ""},
    {"Ed25519", "", "spki", ""},         {"Ed25519", "", "pkcs8", ""},    {"Ed25519", "", "jwk", ""},
    {"X25519", "", "pkcs8", ""},         {"X25519", "", "raw", ""},       {"RSA-PSS", "", "spki", "SHA-256"},
    {"RSA-PSS", "", "pkcs8", "SHA-256"}, {"RSA-OAEP", "", "jwk", "SHA-1"}, {"HMAC", "", "jwk", "SHA-256"},
};

// Extractable has to be set, because the round trip exports each imported key. The key type is
// left open, as it depends on the format and the data.
KeyRequest request_for(const Target& target) {
    KeyRequest request;
    request.algorithm = target.algorithm;
    request.curve = target.curve;
    request.hash = target.hash;
    request.extractable = true;
    return request;
}

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The key's export in `format`: bytes, or a JWK's text.
std::string exported(const KeyData& key, std::string_view format) {
    nlohmann::json jwk;
    // A JWK comes back through the pointer, the other formats through the returned bytes.
    auto out = export_key(key, format, &jwk);
    EXPECT_TRUE(out) << key.algorithm << " " << format << ": " << (out ? "" : out.error().message);
    // EXPECT is used above because ASSERT cannot leave a function that returns a value; this line
    // does the leaving.
    if (!out) return {};
    // nlohmann::json keeps object members sorted by name, so equal JWKs dump to equal text and can
    // be compared as strings.
    return format == "jwk" ? jwk.dump() : std::string(out->begin(), out->end());
}

Outcome<Key> import_text(const Target& target, std::string_view text) {
    KeyRequest request = request_for(target);
    const std::string_view format = target.format;
    if (format != "jwk") {
        request.type = format == "pkcs8" ? "private" : "public";
        return import_key(request, format, as_bytes(text), nullptr);
    }
    // The last argument turns exceptions off; bad JSON gives a discarded value instead, which is
    // reported as an ordinary import error.
    const auto jwk = nlohmann::json::parse(text, nullptr, false);
    if (jwk.is_discarded()) return fail("DataError", "not JSON");
    // The data decides the type here: an object with a "d" member is taken as private, and one
    // without it as public.
    request.type = request.algorithm == "HMAC" ? "secret" : jwk.is_object() && jwk.contains("d") ? "private" : "public";
    return import_key(request, format, {}, &jwk);
}

TEST(Fuzz, CryptoKeyImport) {
    // Seeds: a key of every target in its format, public and private.
    std::vector<std::string> seeds = {"", "{}", "{\"kty\":\"EC\"}", "0"};
    for (const auto& target : kTargets) {
        KeyRequest request = request_for(target);
        // Keeps RSA seeds short. A 2048-bit pkcs8 key would take slightly more than the 1200 bytes
        // set as max_size below.
        request.modulus_length = 1024;
        request.public_exponent = {1, 0, 1};
        if (request.algorithm == "HMAC") request.length = 128;
        auto keys = generate_key(request);
        ASSERT_TRUE(keys) << target.algorithm << ": " << keys.error().message;
        for (const auto& key : *keys) {
            const std::string_view format = target.format;
            // Private keys have no spki or raw form and public keys no pkcs8 form. A JWK can hold
            // either, so both halves become seeds.
            if ((format == "pkcs8" && key->type != "private") || ((format == "spki" || format == "raw") && key->type == "private"))
                continue;
            seeds.push_back(exported(*key, format));
        }
    }
    ostrel::testing::FuzzOptions options;
    options.max_size = 1200;
    options.dictionary = {"\"kty\":", "\"crv\":", "\"x\":", "\"y\":", "\"d\":", "\"n\":", "\"e\":", "\"k\":", "\"p\":",
                          "\"key_ops\":[", "\"ext\":false", "\"alg\":", "\"OKP\"", "\"RSA\"", "\"oct\"", "\"P-256\"",
                          "\x30\x82", "\x02\x01\x00", "\x04", "\x06\x03\x2b\x65\x70", "\x06\x07\x2a\x86\x48\xce\x3d\x02\x01"};
    ostrel::testing::fuzz(
        seeds,
        [](std::string_view text) {
            for (const auto& target : kTargets) {
                auto key = import_text(target, text);
                // Refusing the input is a valid outcome, and the usual one for arbitrary data.
                if (!key) continue;
                // The input itself is no use for comparison, since it may hold members or
                // spellings that an export does not repeat. The first export is the reference, and
                // the second must equal it.
                const std::string first = exported(**key, target.format);
                auto again = import_text(target, first);
                ASSERT_TRUE(again) << target.algorithm << " " << target.format << " does not import its own export: "
                                   << again.error().message;
                EXPECT_EQ(exported(**again, target.format), first) << target.algorithm << " " << target.format;
            }
        },
        options);
}

}  // namespace
}  // namespace vesk::detail::crypto
