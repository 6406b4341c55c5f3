// Surface-map descriptions and the window host's main surface records.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane/ovapp/core/surface_records.h"

using namespace orvane::ovapp;

namespace {

TEST(SurfaceDescriptions, EveryEntryIsDescribedOnceWithItsKindTexts) {
    SurfaceMap map;
    map["pip"] = {"Player", std::nullopt, "hint", SurfaceEntry::ContentKind::Url, SurfaceEntry::Presentation::Overlay,
                  SurfaceEntry::Role::Float, 65535};
    map["main"] = {"index", "Home", std::nullopt, SurfaceEntry::ContentKind::Page, SurfaceEntry::Presentation::Window,
                   SurfaceEntry::Role::Main, 0};
    map["side"] = {"", std::nullopt, std::nullopt, SurfaceEntry::ContentKind::Page,
                   SurfaceEntry::Presentation::Overlay, SurfaceEntry::Role::Aside, 7};
    SurfaceMapIteration it{"app.demo", map.cbegin(), map.cend()};
    std::vector<SurfaceDescription> all;
    while (auto d = describe_next_surface(it)) all.push_back(*std::move(d));
    EXPECT_FALSE(describe_next_surface(it));  // stays at its end
    std::ranges::sort(all, {}, &SurfaceDescription::key);

    const std::vector<SurfaceDescription> expected = {
        {"app.demo", "main", "index", "Home", std::nullopt, "page", "window", "main", 0},
        {"app.demo", "pip", "Player", std::nullopt, "hint", "url", "overlay", "float", 65535},
        {"app.demo", "side", "", std::nullopt, std::nullopt, "page", "overlay", "aside", 7},
    };
    EXPECT_EQ(all, expected);

    SurfaceMap empty;
    SurfaceMapIteration none{"app.demo", empty.cbegin(), empty.cend()};
    EXPECT_FALSE(describe_next_surface(none));
}

struct Declaration {
    std::string id;
    int content = 0;
    friend bool operator==(const Declaration&, const Declaration&) = default;
};

TEST(HostMainSurfaces, IdsAreTrimmedInOrderAndAnEmptyIdFailsTheList) {
    auto records = convert_host_main_surfaces(std::vector<Declaration>{{" \t home\u3000", 1}, {"web", 2}});
    ASSERT_TRUE(records);
    EXPECT_EQ(*records, (std::vector<Declaration>{{"home", 1}, {"web", 2}}));
    EXPECT_TRUE(convert_host_main_surfaces(std::vector<Declaration>{})->empty());

    for (const char* blank : {"", "   ", "\u00a0\n"}) {
        auto failed = convert_host_main_surfaces(std::vector<Declaration>{{"home", 1}, {blank, 2}, {"", 3}});
        ASSERT_FALSE(failed) << '"' << blank << '"';
        EXPECT_EQ(failed.error().kind, OvAppError::Kind::InvalidParameter);
        EXPECT_EQ(failed.error().message, "host main surface id must not be empty");
    }
}

}  // namespace
