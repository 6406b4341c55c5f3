// The binary XML reader on arbitrary bytes: every input ends in a manifest or
// one of the two header errors, and no input makes it keep more than its
// budget of text or list entries.
#include <gtest/gtest.h>

#include "axml_builder.h"
#include "ostrel/testing/fuzz.h"
#include "ostrel/tv/apk.h"

namespace {

using namespace ostrel::tv;

std::string axml_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Fuzz, ApkManifest) {
    test::Axml utf8 = test::sample_manifest();
    utf8.utf8 = true;
    std::vector<std::string> seeds = {
        axml_text(test::sample_manifest().bytes()),
        axml_text(utf8.bytes()),
        "",
        std::string("\x03\0\x08\0\0\0\0\0", 8),
        std::string("\x03\0\x08\0\0\0\0\0\x01\0\x1c\0\xff\xff\xff\x7f", 16),
        std::string("\x03\0\x08\0\0\0\0\0\x02\x01\x10\0\x24\0\0\0", 16),
    };
    ostrel::testing::fuzz(seeds, [](std::string_view bytes) {
        auto manifest =
            parse_manifest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!manifest) {
            EXPECT_EQ(manifest.error().kind, TvErrorKind::Protocol);
            return;
        }
        EXPECT_LE(manifest->permissions.size(), kManifestListLimit);
        EXPECT_LE(manifest->activities.size(), kManifestListLimit);
        std::size_t text = manifest->package.size();
        for (const auto& p : manifest->permissions) text += p.size();
        for (const auto& a : manifest->activities) text += a.size();
        EXPECT_LE(text, kManifestTextBudget);
    });
}

}  // namespace
