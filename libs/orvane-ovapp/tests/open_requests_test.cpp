// Configured-page start requests and blocked-open reports.
#include <gtest/gtest.h>

#include "instance_test_support.h"
#include "orvane/ovapp/core/open_requests.h"

using namespace orvane::ovapp;
using nlohmann::json;

namespace {

// An absent page name is a valid request, with an empty path and query and scene 8000, while an
// empty string is an error. Callers must therefore not turn a missing name into "".
TEST(ConfiguredPages, StartRequests) {
    EXPECT_EQ(resolve_configured_page(std::string(), std::nullopt).error(),
              OvAppError::invalid_parameter("page must be a non-empty configured page name"));

    auto no_page = resolve_configured_page(std::nullopt, std::nullopt);
    ASSERT_TRUE(no_page);
    EXPECT_FALSE(no_page->page_name);
    EXPECT_EQ(no_page->path, "");
    EXPECT_EQ(no_page->query, "");
    EXPECT_EQ(no_page->scene, 8000);

    auto with_query =
        resolve_configured_page(std::string("orders"), json{{"b", 2}, {"a", "x y"}, {"c", nullptr}, {"d", true}});
    ASSERT_TRUE(with_query);
    EXPECT_EQ(with_query->page_name, "orders");
    // Pairs follow the sorted key order of nlohmann::json objects, not the order written: b, a, c,
    // d gives a, b, d. The null c is dropped, and the space becomes %20 rather than "+".
    EXPECT_EQ(with_query->query, "a=x%20y&b=2&d=true");

    EXPECT_EQ(resolve_configured_page(std::string("p"), json::array()).error(),
              OvAppError::invalid_parameter("query must be an object"));
    auto empty = resolve_configured_page(std::string("p"), json{{"c", nullptr}});
    EXPECT_EQ(empty->query, "");
}

TEST(ConfiguredPages, QueryPairs) {
    // A nested value is written as compact JSON first and then percent-encoded, so {"n":1} becomes
    // %7B%22n%22%3A1%7D.
    EXPECT_EQ(query_pairs_from_json("page", json{{"k", json{{"n", 1}}}}), "page?k=%7B%22n%22%3A1%7D");
    // A path that already has a "?" is continued with "&". Keys are encoded like values, byte by
    // byte in UTF-8: "é" gives %C3%A9.
    EXPECT_EQ(query_pairs_from_json("page?x=1", json{{"é", "/"}}), "page?x=1&%C3%A9=%2F");
    EXPECT_EQ(query_pairs_from_json("page", json::object()), "page");
    const json mixed{{"b", 1}, {"a", " "}, {"c", nullptr}};
    EXPECT_EQ(query_pairs_from_json("pages/a", mixed), "pages/a?a=%20&b=1");
    EXPECT_EQ(query_pairs_from_json("pages/a?x=y", mixed), "pages/a?x=y&a=%20&b=1");
    // With every value null nothing is appended, not even a bare "?".
    EXPECT_EQ(query_pairs_from_json("pages/a", json{{"c", nullptr}}), "pages/a");
    EXPECT_EQ(query_pairs_from_json("pages/a", json{{"t", true}, {"s", "-._~*"}}), "pages/a?s=-._~%2A&t=true");
    EXPECT_EQ(query_pairs_from_json("pages/a", json::array()).error(),
              OvAppError::invalid_parameter("query must be an object"));
    // The first "?" ends the path; a later one belongs to the query.
    EXPECT_EQ(startup_options_from_path("a/b?x=1?y").query, "x=1?y");
}

OvAppError refusal(json data) { return OvAppError::vesk_js_host("3000", "blocked", std::move(data)); }

TEST(BlockedOpens, OnlyMaintainAndSuspendedReachTheHandler) {
    // The handler installed below captures this vector by reference, so the hook must be cleared
    // before the test returns.
    std::vector<RegistryStatus> seen;
    *lock_registry_status_hook() =
        std::make_shared<RegistryStatusHandler>([&](RegistryStatus status) { seen.push_back(status); });
    orvane::ovapp::test::LogCapture log;

    // The code is matched after trimming and without regard to case. Handled refusals leave no
    // "open blocked" line in the log.
    report_registry_status_error(refusal({{"bizCode", 3000}, {"code", "  SUSPENDED "}, {"appId", "a"}}));
    report_registry_status_error(refusal({{"code", "maintain"}}));
    EXPECT_EQ(seen, (std::vector<RegistryStatus>{RegistryStatus::Suspended, RegistryStatus::Maintain}));
    EXPECT_EQ(log.count_containing("ovapp open blocked: "), 0u);

    // Three ways to miss the handler: an unhandled status, a code that is not a string, and an
    // error that has "maintain" in its message but no code in its data.
    report_registry_status_error(refusal({{"code", "delisted"}}));
    report_registry_status_error(refusal({{"code", 2}}));
    report_registry_status_error(OvAppError::runtime("maintain"));
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(log.count_containing("ovapp open blocked: "), 3u);
    EXPECT_EQ(log.count_containing("ovapp open blocked: Runtime error: maintain"), 1u);

    // Without a handler even a maintenance refusal is only logged.
    *lock_registry_status_hook() = nullptr;
    report_registry_status_error(refusal({{"code", "maintain"}}));
    EXPECT_EQ(log.count_containing("ovapp open blocked: 3000: blocked"), 3u);  // delisted, numeric code, this one
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(parse_app_listing_status(" Published"), RegistryStatus::Published);
    EXPECT_EQ(parse_app_listing_status("gone"), RegistryStatus::Unknown);
}

}  // namespace
