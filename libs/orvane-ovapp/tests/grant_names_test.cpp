#include "orvane/ovapp/core/grant_names.h"

#include <gtest/gtest.h>

using namespace orvane::ovapp;

namespace {

TEST(NormalizeDomainPattern, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {" Example.COM. ", "example.com"},
        {"*", "*"},
        {" * ", "*"},
        {"*.Example.com", "*.example.com"},
        {"10.0.0.1", "10.0.0.1"},
        {"localhost", "localhost"},
        {"a-b.c", "a-b.c"},
        {"*.com", nullptr},  // a wildcard needs a dotted host
        {"*example.com", nullptr},
        {"a.*.com", nullptr},
        {"https://example.com", nullptr},
        {"example.com/path", nullptr},
        {"example.com:8080", nullptr},
        {"exa mple.com", nullptr},
        {"a\\b", nullptr},
        {"", nullptr},
        {" . ", nullptr},
        {"-a.com", nullptr},
        {"a-.com", nullptr},
        {"a..com", nullptr},
        {"exämple.com", nullptr},
    };
    for (const auto& [in, out] : cases) {
        auto v = normalize_domain_pattern(in);
        if (out) {
            EXPECT_EQ(v, std::optional<std::string>(out)) << in;
        } else {
            EXPECT_EQ(v, std::nullopt) << in;
        }
    }
    EXPECT_TRUE(normalize_domain_pattern(std::string(63, 'a') + ".com"));
    EXPECT_FALSE(normalize_domain_pattern(std::string(64, 'a') + ".com"));
    std::string long_host;
    for (int i = 0; i < 63; ++i) long_host += "abc.";
    long_host += "a";  // 253 bytes
    EXPECT_TRUE(normalize_domain_pattern(long_host));
    EXPECT_FALSE(normalize_domain_pattern(long_host + "b"));
}

TEST(PrivilegeIds, NormalForm) {
    EXPECT_EQ(normalize_privilege_id("  file.read_all-2 "), "file.read_all-2");
    for (auto bad : {"", "  ", "File.read", "file read", "file/read", "file:read", "*"})
        EXPECT_EQ(normalize_privilege_id(bad), std::nullopt) << bad;
    EXPECT_EQ(to_string(parse_privilege_id("Bad Id").error()),
              "Invalid parameter: security privilege id must be a lowercase identifier: Bad Id");
    EXPECT_EQ(parse_privilege_id("ov.host_v2-beta").value(), "ov.host_v2-beta");
    EXPECT_EQ(parse_privilege_id(" ok ").value(), "ok");
}

}  // namespace
