// Signed update manifests on arbitrary bytes: the manifest reader directly, and
// the whole verification with the bytes signed by a trusted key (so every input
// reaches the reader and the field checks) or as raw authentication strings.
#include <gtest/gtest.h>

#include "orvane/update/signed_manifest.h"
#include "ostrel/testing/fuzz.h"
#include "orvane/update/testing/signing.h"

namespace orvane::update {
namespace {

using testing::b64;
using testing::kProd;
using testing::manifest_json;

TEST(Fuzz, SignedManifests) {
    const testing::TestKey key;
    const std::vector<std::string> keys = {key.public_b64()};
    const SignedTarget target{"ovapp", "com.example.app", "release", "any", std::nullopt};
    const std::vector<std::string> seeds = {
        manifest_json(), manifest_json("com.example.app", "2.0.0-beta.1", std::string(64, 'a')),
        manifest_json("x", "1.0", "", "ovplugin", "draft"), R"({"v":1})", "{}", "",
        manifest_json() + "\n" + key.sign(manifest_json()),
    };
    ostrel::testing::fuzz(seeds, [&](std::string_view bytes) {
        auto wire = parse_manifest_wire(bytes);
        if (!wire) {
            EXPECT_TRUE(wire.error().positioned);
        }

        UpdateInfo offer = testing::plain_offer();
        offer.authentication = UpdateAuthentication{b64(bytes), {key.sign(bytes)}};
        auto verified = verify_signed_manifest(offer, target, keys, kProd);
        if (verified) {
            EXPECT_TRUE(wire.has_value());
        }

        // The same bytes as the base64url texts an offer carries: split at the first line break.
        const auto cut = bytes.find('\n');
        UpdateAuthentication raw{std::string(bytes.substr(0, cut)), {}};
        if (cut != std::string_view::npos) raw.signatures.emplace_back(bytes.substr(cut + 1));
        offer.authentication = raw;
        (void)verify_signed_manifest(offer, target, keys, kProd);
    }, {.max_size = 9000, .dictionary = {"\"v\":1", "\"kind\":", "\"targetId\":", "\"version\":", "\"sha256\":",
                                         "\"channel\":\"release\"", "\"platform\":\"any\"", "\\u0000", "-"}});
}

}  // namespace
}  // namespace orvane::update
