#pragma once
// The consent card: the desktop banner that asks the user whether a mini-app
// may run a cloud function that may change something, with Deny and Allow.
// It answers the consent step's prompt (ostrel/cloud/consent.h).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/service/desktop_banner.h"
#include "ostrel/cloud/consent.h"

namespace ostrel::native {

// "ostrel-function:{target}:{function}"; past 64 characters (code points)
// "ostrel-fn:" and the FNV-1a 64 of those bytes in 16 lower-case hex digits.
std::string consent_card_key(std::string_view target_id, std::string_view function_name);

// The card's banner in the display language `language` (Chinese texts for a
// tag whose first subtag is "zh" in any case, English otherwise).
orvane::service::BannerRequest consent_card_banner(const ostrel::cloud::ConsentRequest& request,
                                                   std::string_view language);

// Shows the card through `banners` (or its error) and waits for the user: the
// Allow button allows, Deny or closing the card denies; every failure is
// "(unavailable): The consent card could not be shown: {error}".
std::expected<ostrel::cloud::ConsentAnswer, std::string> run_consent_card(
    const ostrel::cloud::ConsentRequest& request, std::string_view language,
    const std::expected<std::shared_ptr<orvane::service::DesktopBanners>, orvane::service::DesktopBannerError>&
        banners);

// The prompt the product installs: the host's display language, native
// runtime and banner service.
std::expected<ostrel::cloud::ConsentAnswer, ostrel::cloud::CloudClientError> show_consent_card(
    const ostrel::cloud::ConsentRequest& request);

}  // namespace ostrel::native
