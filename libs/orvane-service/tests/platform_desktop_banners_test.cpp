// The banner seam over the platform's queue: what the consent card hears.
#include <gtest/gtest.h>

#include "orvane/platform/desktop_banner.h"
#include "orvane/service/desktop_banner.h"

namespace orvane::service {
namespace {

BannerRequest card(std::string key) {
    BannerRequest r;
    r.timeout_ms = 0;  // a host banner that stays until answered
    r.key = std::move(key);
    r.title = "Run this mini-app action?";
    r.actions = {{"deny", "Deny", 0}, {"allow", "Allow", 1}};
    return r;
}

TEST(PlatformDesktopBanners, AnswersTheActionNoneForADismissalAndTheErrorOfABadBanner) {
    const auto banners = platform_desktop_banners();
    auto allowed = banners->show(card("seam-allow"));
    ASSERT_TRUE(allowed.has_value()) << to_string(allowed.error());
    platform::finish_banner("seam-allow", platform::BannerEvent::action("seam-allow", "allow"));
    const auto allow = banners->await_choice(*allowed);
    ASSERT_TRUE(allow.has_value()) << to_string(allow.error());
    EXPECT_EQ(*allow, BannerChoice("allow"));

    auto dismissed = banners->show(card("seam-dismiss"));
    ASSERT_TRUE(dismissed.has_value());
    platform::finish_banner("seam-dismiss", platform::BannerEvent::dismissed("seam-dismiss"));
    const auto none = banners->await_choice(*dismissed);
    ASSERT_TRUE(none.has_value()) << to_string(none.error());
    EXPECT_EQ(*none, BannerChoice());
    const auto again = banners->await_choice(*dismissed);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), (DesktopBannerError{DesktopBannerError::Kind::WaiterDropped, "banner waiter dropped"}));

    auto bad = card("seam-bad");
    bad.title.clear();
    const auto refused = banners->show(bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (DesktopBannerError{DesktopBannerError::Kind::ShowFailed,
                                                   "Invalid parameter: banner title must not be empty"}));
}

}  // namespace
}  // namespace orvane::service
