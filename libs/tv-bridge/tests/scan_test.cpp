// Merging what the two discoveries found into one device per TV.
#include "ostrel/tv/bridge/scan.h"

#include <gtest/gtest.h>

namespace ostrel::tv::bridge {
namespace {

Ipv4 ip(std::uint8_t last) { return Ipv4{{10, 0, 0, last}}; }

TvCandidate endpoint(std::string transport, std::uint8_t last, std::uint16_t port, std::optional<std::string> id = {},
                     std::optional<std::string> name = {}, bool authorized = false, bool unresponsive = false) {
    return {std::move(id), std::move(name), std::move(transport), ip(last), port, authorized, unresponsive};
}

TEST(TvScanMerge, OneTvOverBothTransportsIsOneDevice) {
    const auto groups = merge_scan_candidates({endpoint("airkan", 2, 6095, "airkan:tv1", "Living room"),
                                               endpoint("adb", 2, 5555, std::nullopt, std::nullopt, true)},
                                              true);
    ASSERT_EQ(groups.size(), 1u);
    const auto& g = groups[0];
    EXPECT_EQ(g.ids, (std::vector<std::string>{"airkan:tv1"}));
    EXPECT_EQ(g.name, "Living room");
    EXPECT_EQ(g.endpoints, (std::vector<TvEndpoint>{{ip(2), "airkan", 6095}, {ip(2), "adb", 5555}}));
    EXPECT_EQ(g.adb, std::pair(ip(2), std::uint16_t{5555}));
    EXPECT_TRUE(g.adb_authorized);
    EXPECT_EQ(g.airkan, ip(2));
}

TEST(TvScanMerge, GroupsJoinByAddressOrIdAndMoveToTheEnd) {
    // 10.0.0.3 and 10.0.0.4 are one TV by its android id; the join lands after 10.0.0.5.
    const auto groups = merge_scan_candidates({endpoint("adb", 3, 5555, "adb:x"), endpoint("adb", 5, 5555, "adb:y"),
                                               endpoint("adb", 4, 5555, "adb:x", "Model")},
                                              true);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].ids, (std::vector<std::string>{"adb:y"}));
    EXPECT_EQ(groups[1].ids, (std::vector<std::string>{"adb:x", "adb:x"}));
    EXPECT_EQ(groups[1].adb, std::pair(ip(3), std::uint16_t{5555}));  // the first answering endpoint stays
    EXPECT_EQ(groups[1].name, "Model");
}

TEST(TvScanMerge, SilentAndUnresponsiveDevices) {
    const std::vector<TvCandidate> found = {
        endpoint("adb", 6, 5555),                                                  // says nothing
        endpoint("adb", 7, 5555, std::nullopt, std::nullopt, false, true),         // unresponsive only
        endpoint("adb", 8, 5555, std::nullopt, std::string(""), false, false),     // an empty name is a name
    };
    const auto dropped = merge_scan_candidates(found, true);
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].fallback_adb, std::pair(ip(7), std::uint16_t{5555}));
    EXPECT_FALSE(dropped[0].adb);
    EXPECT_EQ(dropped[1].name, "");
    // With hosts given nothing is dropped.
    EXPECT_EQ(merge_scan_candidates(found, false).size(), 3u);
}

}  // namespace
}  // namespace ostrel::tv::bridge
