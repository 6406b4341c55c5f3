// The consent card: its banner, its key, the user's answers and every way it
// can fail to be shown; and the card as the product's consent prompt.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "consent_card.h"
#include "orvane/service/desktop_banner.h"
#include "ostrel/cloud/consent.h"
#include "product_extension.h"

namespace ostrel::native {
namespace {

using orvane::service::ScriptedBannerAnswer;
using orvane::service::ScriptedDesktopBanners;
using ostrel::cloud::ConsentAnswer;
using ostrel::cloud::ConsentRequest;
using ostrel::cloud::FunctionEffect;

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(ConsentCard, TheBannerFollowsTheDisplayLanguage) {
    const ConsentRequest request{"shop", "refund", FunctionEffect::Write};
    const std::pair<std::string_view, bool> cases[] = {
        {"zh", true},  {"ZH-Hans-CN", true}, {"zh_TW", true}, {"Zh", true},  {"zho", false},
        {"zhx-a", false}, {"en-US", false},  {"", false},     {"-zh", false},
    };
    for (const auto& [language, chinese] : cases) {
        SCOPED_TRACE(language);
        const auto banner = consent_card_banner(request, language);
        EXPECT_EQ(banner.title, chinese ? "执行这个小程序操作？" : "Run this mini-app action?");
        ASSERT_EQ(banner.actions.size(), 2u);
        EXPECT_EQ(banner.actions[0].id, "deny");
        EXPECT_EQ(banner.actions[0].label, chinese ? "拒绝" : "Deny");
        EXPECT_EQ(banner.actions[0].style, 0);
        EXPECT_EQ(banner.actions[1].id, "allow");
        EXPECT_EQ(banner.actions[1].label, chinese ? "允许" : "Allow");
        EXPECT_EQ(banner.actions[1].style, 1);
    }
    // The ids as the request gave them, untrimmed; no time-out; not in the background.
    const auto banner = consent_card_banner({" shop", "refund ", FunctionEffect::Sensitive}, "en");
    EXPECT_EQ(banner.message, " shop \u00b7 refund ");
    EXPECT_EQ(banner.key, "ostrel-function: shop:refund ");
    EXPECT_EQ(banner.timeout_ms, 0u);
    EXPECT_FALSE(banner.background);
}

// 16 characters of prefix, 20 of target, 1 colon: the function name decides
// where 64 characters are passed. The hashes were computed apart from the
// product's code.
TEST(ConsentCard, KeysPastSixtyFourCharactersAreHashed) {
    const std::string target = repeat("t", 20);
    EXPECT_EQ(consent_card_key(target, repeat("f", 27)), "ostrel-function:" + target + ":" + repeat("f", 27));
    EXPECT_EQ(consent_card_key(target, repeat("f", 28)), "ostrel-fn:181ec69a4f6d27d7");
    // Characters, not bytes: 64 characters in 118 bytes stay; 65 do not.
    EXPECT_EQ(consent_card_key(target, repeat("函", 27)), "ostrel-function:" + target + ":" + repeat("函", 27));
    EXPECT_EQ(consent_card_key(target, repeat("函", 28)), "ostrel-fn:3a1c1521cbb4d8e3");
}

TEST(ConsentCard, OnlyAllowAllowsAndEveryFailureSaysTheCardWasNotShown) {
    const ConsentRequest request{"shop", "refund", FunctionEffect::Write};
    using Kind = ScriptedBannerAnswer::Kind;
    const std::string prefix = "(unavailable): The consent card could not be shown: ";
    struct Case {
        ScriptedBannerAnswer answer;
        std::expected<ConsentAnswer, std::string> outcome;
    };
    const Case cases[] = {
        {{Kind::Choose, "allow"}, ConsentAnswer::Allow},
        {{Kind::Choose, "deny"}, ConsentAnswer::Deny},
        {{Kind::Choose, "other"}, ConsentAnswer::Deny},
        {{Kind::Dismiss, ""}, ConsentAnswer::Deny},
        {{Kind::ShowFails, "no notification area"}, std::unexpected(prefix + "no notification area")},
        {{Kind::WaiterDropped, ""}, std::unexpected(prefix + "banner waiter dropped")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.text);
        auto banners = std::make_shared<ScriptedDesktopBanners>(std::vector{c.answer});
        EXPECT_EQ(run_consent_card(request, "en", banners), c.outcome);
        ASSERT_EQ(banners->requests().size(), 1u);
        EXPECT_EQ(banners->requests()[0].key, "ostrel-function:shop:refund");
    }
    EXPECT_EQ(run_consent_card(request, "en",
                               std::unexpected(orvane::service::DesktopBannerError{
                                   orvane::service::DesktopBannerError::Kind::NotInstalled,
                                   "Orvane native runtime is not initialized"})),
              std::unexpected(prefix + "Orvane native runtime is not initialized"));
}

// The product installs the card as the prompt: a command-line request (the
// thread in Ask) reaches it, and here, without a native runtime, the card
// says it could not be shown.
TEST(ConsentCard, IsTheProductsConsentPrompt) {
    ProductExtension extension;
    extension.register_control_namespaces();
    const auto refused = ostrel::cloud::require_consent("shop", "refund", FunctionEffect::Write);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ostrel::cloud::CloudClientError::Kind::PromptFailed);
    EXPECT_EQ(to_string(refused.error()),
              "(unavailable): The consent card could not be shown: Orvane native runtime is not initialized");
    EXPECT_TRUE(ostrel::cloud::require_consent("shop", "list", FunctionEffect::Read));
    ostrel::cloud::install_consent_prompt(nullptr);
}

}  // namespace
}  // namespace ostrel::native
