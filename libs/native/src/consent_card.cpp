/*
 * Asks the user for consent through a desktop banner and turns the answer into Allow or Deny.
 * show_consent_card gathers the host's language, runtime and banner service; run_consent_card
 * shows the banner, blocks until a choice arrives and maps it. Failures travel as finished text:
 * card_failed adds the prefix once, at the point of failure, and show_consent_card wraps that text
 * in a PromptFailed error.
 */
#include "consent_card.h"

#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "orvane/base/text.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/service/native_runtime.h"

namespace ostrel::native {
namespace {

constexpr std::size_t kKeyChars = 64;
constexpr std::string_view kCardFailed = "(unavailable): The consent card could not be shown: ";

struct CardTexts {
    std::string_view title;
    std::string_view allow;
    std::string_view deny;
};
constexpr CardTexts kEnglish{"Run this mini-app action?", "Allow", "Deny"};
constexpr CardTexts kChinese{"执行这个小程序操作？", "允许", "拒绝"};

// Cuts the lowered tag at its first "-" or "_": "ZH_Hant" gives "zh" and matches, "zhx" does not.
// Without a separator the whole tag is compared.
bool chinese(std::string_view language) {
    const std::string lowered = orvane::base::ascii_lower(language);
    return std::string_view(lowered).substr(0, lowered.find_first_of("-_")) == "zh";
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as
// one.
std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::string card_failed(std::string_view error) { return fmt::format("{}{}", kCardFailed, error); }

}  // namespace

std::string consent_card_key(std::string_view target_id, std::string_view function_name) {
    std::string key = fmt::format("ostrel-function:{}:{}", target_id, function_name);
    // The fixed parts take 17 characters, so target and function may share 47 before the key is
    // hashed. The hash covers the whole long key, prefix included, and the short form has 26
    // characters.
    if (code_points(key) <= kKeyChars) return key;
    return fmt::format("ostrel-fn:{:016x}", orvane::base::fnv1a_64(key));
}

orvane::service::BannerRequest consent_card_banner(const ostrel::cloud::ConsentRequest& request,
                                                   std::string_view language) {
    const CardTexts& texts = chinese(language) ? kChinese : kEnglish;
    orvane::service::BannerRequest banner;
    banner.timeout_ms = 0;  // stays until the user answers
    banner.key = consent_card_key(request.target_id, request.function_name);
    banner.title = texts.title;
    banner.message = fmt::format("{} \u00b7 {}", request.target_id, request.function_name);
    // run_consent_card compares the choice with the id "allow", so the ids stay the same in both
    // languages while the labels change.
    banner.actions = {{"deny", std::string(texts.deny), 0}, {"allow", std::string(texts.allow), 1}};
    return banner;
}

std::expected<ostrel::cloud::ConsentAnswer, std::string> run_consent_card(
    const ostrel::cloud::ConsentRequest& request, std::string_view language,
    const std::expected<std::shared_ptr<orvane::service::DesktopBanners>, orvane::service::DesktopBannerError>&
        banners) {
    if (!banners) return std::unexpected(card_failed(to_string(banners.error())));
    auto ticket = (*banners)->show(consent_card_banner(request, language));
    if (!ticket) return std::unexpected(card_failed(to_string(ticket.error())));
    auto choice = (*banners)->await_choice(*ticket);
    if (!choice) return std::unexpected(card_failed(to_string(choice.error())));
    return *choice == "allow" ? ostrel::cloud::ConsentAnswer::Allow : ostrel::cloud::ConsentAnswer::Deny;
}

std::expected<ostrel::cloud::ConsentAnswer, ostrel::cloud::CloudClientError> show_consent_card(
    const ostrel::cloud::ConsentRequest& request) {
    const auto failed = [](std::string text) {
        return std::unexpected(ostrel::cloud::CloudClientError{ostrel::cloud::CloudClientError::Kind::PromptFailed,
                                                               std::move(text)});
    };
    const std::string language = orvane::ovapp::current_display_language();
    // The runtime is checked before desktop_banners() is called, so its own error text reaches the
    // caller.
    if (auto runtime = orvane::service::native_runtime(); !runtime) return failed(card_failed(runtime.error().text));
    auto answer = run_consent_card(request, language, orvane::service::desktop_banners());
    if (!answer) return failed(std::move(answer.error()));
    return *answer;
}

}  // namespace ostrel::native
