#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "orvane/update/channel.h"
#include "orvane/update/checksum.h"
#include "orvane/update/update_error.h"
#include "orvane/update/version.h"

namespace orvane::update {
namespace {

TEST(UpdateError, DisplayTextsByKind) {
    const std::pair<UpdateError, std::string_view> cases[] = {
        {UpdateError::invalid_parameter("x"), "invalid parameter: x"},
        {UpdateError::unsupported_operation("x"), "unsupported operation: x"},
        {UpdateError::plain_message("x"), "x"},
        {UpdateError::resource_not_found("x"), "resource not found: x"},
        {UpdateError::io("x"), "I/O error: x"},
        {UpdateError::runtime("x"), "runtime error: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(update_error_text(error), text);
}

TEST(UpdateError, HostErrorsKeepTheRuntimeFloorTextPlain) {
    EXPECT_EQ(update_error_text(update_error_from_host_error("1003", "gone")), "runtime error: 1003: gone");
    const auto floor = update_error_from_host_error("6002", "app update 2.0.0 requires runtime >= 0.31");
    EXPECT_EQ(floor.kind, UpdateError::Kind::Message);
    EXPECT_EQ(update_error_text(floor), "app update 2.0.0 requires runtime >= 0.31");
}

TEST(UpdateError, RuntimeCompatErrorsMapByVariant) {
    using K = RuntimeCompatError::Kind;
    const RuntimeCompatError bad_runtime{K::InvalidRuntimeVersion, "x.y", "", "", ""};
    const RuntimeCompatError bad_floor{K::InvalidMinRuntime, "", "com.a", "1.0.0", "abc"};
    const RuntimeCompatError too_old{K::RuntimeTooOld, "0.30.0", "com.a", "1.0.0", "0.31"};

    EXPECT_EQ(update_error_from_runtime_compat(bad_runtime),
              UpdateError::runtime("invalid SDK runtime version 'x.y'"));
    EXPECT_EQ(update_error_from_runtime_compat(bad_floor),
              UpdateError::invalid_parameter("invalid minRuntime 'abc' from update metadata for com.a@1.0.0"));
    EXPECT_EQ(update_error_from_runtime_compat(too_old),
              UpdateError::plain_message(
                  "com.a update 1.0.0 requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first"));
}

TEST(Channel, TextsAndStrictParsing) {
    EXPECT_EQ(channel_text(ReleaseType::Release), "release");
    EXPECT_EQ(channel_text(ReleaseType::Draft), "draft");
    EXPECT_EQ(parse_update_channel("release"), ReleaseType::Release);
    EXPECT_EQ(parse_update_channel("  draft \n"), ReleaseType::Draft);
    EXPECT_EQ(parse_update_channel(" Release ").error(), UpdateError::invalid_parameter("invalid channel: Release"));
    EXPECT_EQ(parse_update_channel("").error(), UpdateError::invalid_parameter("invalid channel: "));
}

TEST(SemanticVersion, Parsing) {
    struct Case {
        std::string_view text;
        std::optional<SemanticVersion> version;
        SemanticVersionError error = SemanticVersionError::InvalidFormat;
    };
    using E = SemanticVersionError;
    const Case cases[] = {
        {"1.2.3", SemanticVersion{1, 2, 3}},
        {"0.30.0", SemanticVersion{0, 30, 0}},
        {"+1.02.3", SemanticVersion{1, 2, 3}},
        {"4294967295.0.0", SemanticVersion{4294967295u, 0, 0}},
        {"1.2", std::nullopt, E::InvalidFormat},
        {"1.2.3.4", std::nullopt, E::InvalidFormat},
        {"", std::nullopt, E::InvalidFormat},
        {"1.2.", std::nullopt, E::InvalidComponent},
        {"1..3", std::nullopt, E::InvalidComponent},
        {"1.2.x", std::nullopt, E::InvalidComponent},
        {"1.-2.3", std::nullopt, E::InvalidComponent},
        {"1.+.3", std::nullopt, E::InvalidComponent},
        {"1.2.3-beta", std::nullopt, E::InvalidComponent},
        {" 1.2.3", std::nullopt, E::InvalidComponent},
        {"4294967296.0.0", std::nullopt, E::InvalidComponent},
    };
    for (const auto& c : cases) {
        auto v = parse_semantic_version(c.text);
        if (c.version) {
            ASSERT_TRUE(v) << c.text;
            EXPECT_EQ(*v, *c.version) << c.text;
        } else {
            ASSERT_FALSE(v) << c.text;
            EXPECT_EQ(v.error(), c.error) << c.text;
        }
    }
    EXPECT_EQ(to_string(E::InvalidFormat), "invalid version format, expected 'major.minor.patch'");
    EXPECT_EQ(to_string(E::InvalidComponent), "invalid version component, expected unsigned integer");
}

TEST(SemanticVersion, TextAndNumericOrder) {
    EXPECT_EQ(version_text({1, 10, 0}), "1.10.0");
    EXPECT_EQ(compare_versions({1, 10, 0}, {1, 9, 9}), std::strong_ordering::greater);
    EXPECT_EQ(compare_versions({2, 0, 0}, {1, 99, 99}), std::strong_ordering::greater);
    EXPECT_EQ(compare_versions({1, 2, 3}, {1, 2, 4}), std::strong_ordering::less);
    EXPECT_EQ(compare_versions({1, 2, 3}, {1, 2, 3}), std::strong_ordering::equal);
    EXPECT_EQ(compare_versions({4294967295u, 0, 0}, {1, 0, 0}), std::strong_ordering::greater);
}

TEST(Checksum, DiffersIgnoringCaseAndSurroundingSpace) {
    struct Case {
        std::optional<std::string_view> offered, installed;
        bool differs;
    };
    const Case cases[] = {
        {"ABCD", "abcd", false},
        {" abcd\t", "ABCD", false},
        {"abc", "abcd", true},
        {"abce", "abcd", true},
        {std::nullopt, "abcd", false},
        {"   ", "abcd", false},
        {"", std::nullopt, false},
        {"abcd", std::nullopt, true},
        {"abcd", "  ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checksum_differs(c.offered, c.installed), c.differs)
            << c.offered.value_or("<none>") << " vs " << c.installed.value_or("<none>");
    }
}

TEST(AppPackageVersion, RefusesEmptyMalformedAndLowerCandidates) {
    struct Case {
        std::string_view current, candidate;
        std::optional<std::string_view> error;  // display text; none: accepted
    };
    const Case cases[] = {
        {"1.2.0", "1.2.0", std::nullopt},
        {"1.2.0", " 1.10.0 ", std::nullopt},
        {"1.2.0", "1.1.9", "unsupported operation: reject app downgrade: current=1.2.0 candidate=1.1.9"},
        {"1.2.0", "1.3", "invalid parameter: app update package version is not semantic version: 1.3"},
        {"1.2.0", "  ", "invalid parameter: app update package version is empty"},
        {"1.2.0", "", "invalid parameter: app update package version is empty"},
        {" 1.2.0", "1.3.0", "runtime error: current app version is not semantic version:  1.2.0"},
    };
    for (const auto& c : cases) {
        auto r = check_app_package_version(c.current, c.candidate);
        if (!c.error) {
            EXPECT_TRUE(r) << c.candidate;
        } else {
            ASSERT_FALSE(r) << c.candidate;
            EXPECT_EQ(update_error_text(r.error()), *c.error);
        }
    }
}

}  // namespace
}  // namespace orvane::update
