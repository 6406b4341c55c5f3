/*
 * Runs the version check over lists of valid and invalid strings, printing the string concerned on
 * failure.
 */
#include "semver.h"

#include <gtest/gtest.h>

namespace orvane::host::detail {
namespace {

TEST(IsSemanticVersion, FollowsSemVer2) {
    const char* valid[] = {
        "0.0.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
        "1.0.0-x-y-z.--", "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0-0A", "18446744073709551615.0.0",
    };
    for (const char* v : valid) EXPECT_TRUE(is_semantic_version(v)) << v;

    // The last numeric entry is 2^64, one above the largest accepted major number. A numeric
    // pre-release part may not start with zero, so "01" fails, while "0A" passes as alphanumeric
    // and "001" passes as build data.
    const char* invalid[] = {
        "", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ", "1..3",
        "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-alpha..1", "1.2.3-alpha_1", "1.2.3+build+more", "1.2.3+a..b",
        "-1.2.3", "1.2.-3", "1.2.3-+", "18446744073709551616.0.0", "a.b.c",
    };
    for (const char* v : invalid) EXPECT_FALSE(is_semantic_version(v)) << v;
}

}  // namespace
}  // namespace orvane::host::detail
