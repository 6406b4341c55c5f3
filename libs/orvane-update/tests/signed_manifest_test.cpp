#include "orvane/update/signed_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/update/testing/signing.h"

namespace orvane::update {
namespace {

using app_context::ServiceEnv;
using testing::b64;
using testing::manifest_json;
using testing::plain_offer;
using testing::signed_offer;
using testing::TestKey;

using testing::kDev;
using testing::kProd;
constexpr UpdateEnvironment kProdOnDevService{ServiceEnv::Prod, ServiceEnv::Dev};

SignedTarget app_target(std::optional<std::string> version = std::nullopt) {
    return SignedTarget{"ovapp", "com.example.app", "release", "any", std::move(version)};
}

std::string text_of(const std::expected<UpdateInfo, UpdateError>& r) {
    return r ? std::string("<accepted>") : update_error_text(r.error());
}

class SignedManifestTest : public ::testing::Test {
protected:
    TestKey first_, second_, stranger_;
    std::vector<std::string> keys_{first_.public_b64(), second_.public_b64()};

    std::expected<UpdateInfo, UpdateError> verify(const UpdateInfo& offer, const SignedTarget& target = app_target()) {
        return verify_signed_manifest(offer, target, keys_, kProd);
    }
};

TEST(SignatureRequirement, ByEnvironmentAndKind) {
    for (auto kind : {"ovapp", "ovplugin", "app"}) {
        EXPECT_FALSE(signatures_required(kind, kDev)) << kind;
        EXPECT_FALSE(signatures_required(kind, UpdateEnvironment{ServiceEnv::Dev, ServiceEnv::Prod})) << kind;
        EXPECT_TRUE(signatures_required(kind, kProd)) << kind;
    }
    EXPECT_FALSE(signatures_required("ovapp", kProdOnDevService));
    EXPECT_FALSE(signatures_required("ovplugin", kProdOnDevService));
    EXPECT_TRUE(signatures_required("app", kProdOnDevService));

    EXPECT_FALSE(update_check_allowed("ovapp", 0, kProd));
    EXPECT_TRUE(update_check_allowed("ovapp", 1, kProd));
    EXPECT_TRUE(update_check_allowed("ovapp", 0, kDev));
    EXPECT_TRUE(update_check_allowed("ovapp", 0, kProdOnDevService));
    EXPECT_FALSE(update_check_allowed("app", 0, kProdOnDevService));
}

TEST(SignatureRequirement, UnsignedOffersWithoutKeys) {
    const TestKey stranger;
    const UpdateInfo unsigned_offer = plain_offer();
    const UpdateInfo bogus = signed_offer(manifest_json("another.app"), {&stranger});

    // A development build accepts anything unchanged, even a signature that would fail.
    EXPECT_EQ(verify_signed_manifest(unsigned_offer, app_target(), {}, kDev).value(), unsigned_offer);
    EXPECT_EQ(verify_signed_manifest(bogus, app_target(), {}, kDev).value(), bogus);

    auto refused = verify_signed_manifest(unsigned_offer, app_target(), {}, kProd);
    EXPECT_EQ(text_of(refused),
              "invalid parameter: prod builds require signed updates (release channel package is unsigned)");
    EXPECT_EQ(refused.error().kind, UpdateError::Kind::InvalidParameter);
    EXPECT_EQ(text_of(verify_signed_manifest(bogus, app_target(), {}, kProd)),
              "invalid parameter: no trusted update public keys are embedded in this build");

    // Switched to the development service: mini-apps and plugins unsigned, the host still signed.
    EXPECT_TRUE(verify_signed_manifest(unsigned_offer, app_target(), {}, kProdOnDevService));
    SignedTarget plugin{"ovplugin", "plug", "draft", "any", std::nullopt};
    EXPECT_TRUE(verify_signed_manifest(unsigned_offer, plugin, {}, kProdOnDevService));
    SignedTarget host{"app", "host", "draft", "linux", std::nullopt};
    EXPECT_EQ(text_of(verify_signed_manifest(unsigned_offer, host, {}, kProdOnDevService)),
              "invalid parameter: prod builds require signed updates (draft channel package is unsigned)");
}

TEST_F(SignedManifestTest, UnsignedOfferWithKeysConfigured) {
    EXPECT_EQ(text_of(verify(plain_offer())),
              "invalid parameter: prod builds require signed updates (release channel package is unsigned)");
    EXPECT_EQ(verify_signed_manifest(plain_offer(), app_target(), keys_, kDev).value(), plain_offer());
    // Keys configured and a signature present: checked even where none is required.
    const UpdateInfo bad = signed_offer(manifest_json(), {&stranger_});
    EXPECT_EQ(text_of(verify_signed_manifest(bad, app_target(), keys_, kDev)),
              "invalid parameter: update authentication signature is invalid");
}

TEST_F(SignedManifestTest, UntrustedSignerIsRefused) {
    EXPECT_EQ(text_of(verify(signed_offer(manifest_json(), {&stranger_}))),
              "invalid parameter: update authentication signature is invalid");
}

TEST_F(SignedManifestTest, OneTrustedSignatureOfTwoGivesTheSignedVersionAndSha) {
    const UpdateInfo offer = signed_offer(manifest_json("com.example.app", "1.5.0", "ABCDEF01"), {&stranger_, &second_});
    auto checked = verify(offer);
    ASSERT_TRUE(checked) << text_of(checked);
    EXPECT_EQ(checked->version, "1.5.0");
    EXPECT_EQ(checked->sha256, "ABCDEF01");
    // Everything else is kept as offered.
    UpdateInfo expected = offer;
    expected.version = "1.5.0";
    expected.sha256 = "ABCDEF01";
    EXPECT_EQ(*checked, expected);

    EXPECT_TRUE(verify(signed_offer(manifest_json(), {&first_})));
    EXPECT_TRUE(verify(signed_offer(manifest_json(), {&second_, &stranger_})));
}

TEST_F(SignedManifestTest, CountsOfSignaturesAndKeys) {
    const std::string manifest = manifest_json();
    EXPECT_EQ(text_of(verify(signed_offer(manifest, {&first_, &second_, &stranger_}))),
              "invalid parameter: authentication must include 1 or 2 signatures");
    EXPECT_EQ(text_of(verify(signed_offer(manifest, {}))),
              "invalid parameter: authentication must include 1 or 2 signatures");

    const std::vector<std::string> three = {first_.public_b64(), second_.public_b64(), stranger_.public_b64()};
    EXPECT_EQ(text_of(verify_signed_manifest(signed_offer(manifest, {&first_}), app_target(), three, kProd)),
              "invalid parameter: at most two trusted update public keys are allowed");
    // The signature count is checked first.
    EXPECT_EQ(text_of(verify_signed_manifest(signed_offer(manifest, {&first_, &first_, &first_}), app_target(), three,
                                             kProd)),
              "invalid parameter: authentication must include 1 or 2 signatures");
}

TEST_F(SignedManifestTest, EncodingsAreStrict) {
    const std::string manifest = manifest_json();
    UpdateInfo padded = signed_offer(manifest, {&first_});
    std::string one_over = manifest;
    while (one_over.size() % 3 != 1) one_over += ' ';
    padded.authentication->signed_manifest = b64(one_over);
    ASSERT_EQ(padded.authentication->signed_manifest.size() % 4, 2u);
    padded.authentication->signed_manifest += "==";
    const std::size_t pad_at = padded.authentication->signed_manifest.size() - 2;
    EXPECT_EQ(text_of(verify(padded)),
              "invalid parameter: invalid base64url: padding is not allowed: '=' at offset " + std::to_string(pad_at));

    // A short first signature fails even when the second one is good.
    UpdateInfo short_first = signed_offer(manifest, {&stranger_, &first_});
    auto raw = stranger_.sign_raw(manifest);
    raw.pop_back();
    short_first.authentication->signatures[0] = b64(raw);
    EXPECT_EQ(text_of(verify(short_first)), "invalid parameter: signature must be 64 bytes");

    UpdateInfo plus = signed_offer(manifest, {&first_});
    plus.authentication->signatures[0][3] = '+';
    EXPECT_EQ(text_of(verify(plus)), "invalid parameter: invalid base64url: invalid symbol '+' at offset 3");

    UpdateInfo big = signed_offer(std::string(8193, ' '), {&first_});
    EXPECT_EQ(text_of(verify(big)), "invalid parameter: signed manifest is too large");
    // 8192 bytes pass the size check (and then fail as JSON without a record).
    UpdateInfo fits = signed_offer(std::string(8192, ' '), {&first_});
    EXPECT_EQ(text_of(verify(fits)),
              "invalid parameter: signed manifest is not JSON: EOF while parsing a value at line 1 column 8192");
}

TEST_F(SignedManifestTest, BadTrustedKeysFailEverySignedOffer) {
    const UpdateInfo offer = signed_offer(manifest_json(), {&first_});
    struct Case {
        std::string key;
        std::string_view text;
    };
    const Case cases[] = {
        {b64(std::string(31, 'k')), "invalid parameter: public key must be 32 bytes"},
        {first_.public_b64() + "=", "invalid parameter: invalid base64url: padding is not allowed: '=' at offset 43"},
        // y = p + 3: a curve point written non-canonically.
        {b64(testing::from_hex("f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")),
         "invalid parameter: invalid Ed25519 public key: non-canonical point encoding"},
        {b64(testing::from_hex("0200000000000000000000000000000000000000000000000000000000000000")),
         "invalid parameter: invalid Ed25519 public key: not a point on the curve"},
    };
    for (const auto& c : cases) {
        // A bad second key fails the whole check although the first key signed.
        const std::vector<std::string> keys = {first_.public_b64(), c.key};
        EXPECT_EQ(text_of(verify_signed_manifest(offer, app_target(), keys, kProd)), c.text) << c.key;
    }
    // An unsigned offer in a build that needs no signatures never decodes the keys.
    const std::vector<std::string> broken = {"!!"};
    EXPECT_TRUE(verify_signed_manifest(plain_offer(), app_target(), broken, kDev));
}

TEST_F(SignedManifestTest, IdentityKeyForgeryFails) {
    // The identity point as key, R = identity, S = 0: a "signature" of any message
    // for a verifier without small-order checks.
    const std::string identity = b64(testing::from_hex("0100000000000000000000000000000000000000000000000000000000000000"));
    std::vector<std::uint8_t> forged(64, 0);
    forged[0] = 1;
    UpdateInfo offer = plain_offer();
    offer.authentication = UpdateAuthentication{b64(manifest_json()), {b64(forged)}};

    const std::vector<std::string> only_identity = {identity};
    EXPECT_EQ(text_of(verify_signed_manifest(offer, app_target(), only_identity, kProd)),
              "invalid parameter: update authentication signature is invalid");
    const std::vector<std::string> with_identity = {first_.public_b64(), identity};
    EXPECT_EQ(text_of(verify_signed_manifest(offer, app_target(), with_identity, kProd)),
              "invalid parameter: update authentication signature is invalid");
}

TEST_F(SignedManifestTest, ManifestMustNameTheRequestedPackage) {
    struct Case {
        std::string manifest;
        SignedTarget target;
        std::string_view text;
    };
    const Case cases[] = {
        {manifest_json("com.example.app", "1.5.0", "abc", "ovapp", "release", "any", "2"), app_target(),
         "invalid parameter: signed manifest v must be 1"},
        // The kind is compared before the target id.
        {manifest_json("other.app", "1.5.0", "abc", "ovplugin"), app_target(),
         "invalid parameter: signed kind does not match target"},
        {manifest_json("other.app"), app_target(), "invalid parameter: signed targetId does not match target"},
        {manifest_json("com.example.app", "1.5.0", "abc", "ovapp", "draft"), app_target(),
         "invalid parameter: signed channel does not match target"},
        {manifest_json("com.example.app", "1.5.0", "abc", "ovapp", "release", "windows"), app_target(),
         "invalid parameter: signed platform does not match target"},
        {manifest_json("com.example.app", "1.5.0"), app_target("1.4.0"),
         "invalid parameter: signed version does not match requested targetVersion"},
        {manifest_json("com.example.app", "1.5.0", R"( \t )"), app_target(),
         "invalid parameter: signed package manifest requires sha256"},
        {manifest_json("COM.EXAMPLE.APP"), app_target(), "invalid parameter: signed targetId does not match target"},
        {R"({"v":1,"kind":"ovapp","targetId":"com.example.app","channel":"release","platform":"any","version":"1.5.0"})",
         app_target(), "invalid parameter: signed manifest is not JSON: missing field `sha256` at line 1 column 106"},
        {R"({"v":1,"v":1})", app_target(), "invalid parameter: signed manifest is not JSON: duplicate field `v` at line 1 column 10"},
        {R"({"v":-1})", app_target(),
         "invalid parameter: signed manifest is not JSON: invalid value: integer `-1`, expected u64 at line 1 column 7"},
        {"<html>", app_target(), "invalid parameter: signed manifest is not JSON: expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(verify(signed_offer(c.manifest, {&first_}), c.target)), c.text) << c.manifest;
    }
}

TEST_F(SignedManifestTest, AcceptedManifestShapes) {
    // Requested version matches; unknown keys are ignored; the array form reads too.
    EXPECT_TRUE(verify(signed_offer(manifest_json(), {&first_}), app_target("1.5.0")));
    const std::string extra =
        R"({"note":[1,{"x":null}],"v":1,"kind":"ovapp","targetId":"com.example.app","channel":"release",)"
        R"("platform":"any","version":"1.5.0","sha256":"abc"})";
    EXPECT_TRUE(verify(signed_offer(extra, {&first_})));
    const std::string array_form = R"([1,"ovapp","com.example.app","release","any","1.6.0","def"])";
    auto from_array = verify(signed_offer(array_form, {&first_}));
    ASSERT_TRUE(from_array) << text_of(from_array);
    EXPECT_EQ(from_array->version, "1.6.0");
    EXPECT_EQ(from_array->sha256, "def");

    // The host application's own package may leave sha256 empty.
    SignedTarget host{"app", "host.id", "release", "linux", std::nullopt};
    auto app = verify(signed_offer(manifest_json("host.id", "2.0.0", "", "app", "release", "linux"), {&first_}), host);
    ASSERT_TRUE(app) << text_of(app);
    EXPECT_EQ(app->sha256, "");
}

TEST(DecodeFixedLen, LengthAndLabel) {
    EXPECT_EQ(decode_fixed_len(b64("abcd"), 4, "thing").value(), testing::bytes_of("abcd"));
    EXPECT_EQ(update_error_text(decode_fixed_len(b64("abc"), 4, "thing").error()),
              "invalid parameter: thing must be 4 bytes");
    EXPECT_EQ(update_error_text(decode_fixed_len("a", 4, "thing").error()),
              "invalid parameter: invalid base64url: invalid length 1");
}

}  // namespace
}  // namespace orvane::update
