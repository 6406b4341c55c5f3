#pragma once
// Asking the update provider for an offer and checking it before use: the store's
// one way to learn of a newer mini-app package.
//
// fetch_update_offer keeps no state; any number may run at once, each as a task
// on the caller's Asio executor.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "orvane/update/channel.h"
#include "orvane/update/provider.h"
#include "orvane/update/signed_manifest.h"
#include "orvane/update/update_error.h"
#include "orvane/update/update_info.h"

namespace orvane::update {

// The framework host error (code, message, data) that a provider failure
// becomes: code the business code in decimal ("5002"), message the detail, and
// as data (provider_error_data) {"bizCode": <number>, "providerCode": <code
// text>, "detail": <detail>} in this key order. The framework wraps it as its
// host-error variant.
struct ProviderErrorDetail {
    std::string code;
    std::string message;
    std::uint32_t biz_code = 0;  // business_code of the failure's kind
    std::string provider_code;   // provider_code of the failure's kind

    friend bool operator==(const ProviderErrorDetail&, const ProviderErrorDetail&) = default;
};
ProviderErrorDetail provider_error_detail(const ProviderError& error);
// The host error's data object of `detail`.
nlohmann::ordered_json provider_error_data(const ProviderErrorDetail& detail);

// Why fetch_update_offer failed: the provider failed (its host error), or the
// offer failed verification (an InvalidParameter UpdateError). The framework
// maps the first to its host-error variant and the second to its
// invalid-parameter variant carrying update_error_text of the UpdateError.
using FetchError = std::variant<ProviderErrorDetail, UpdateError>;

// No update (empty) or a checked offer.
using OfferResult = std::optional<UpdateInfo>;

// What fetch_update_offer asks and checks against.
struct OfferSource {
    std::shared_ptr<OvAppProvider> provider;
    std::vector<std::string> trusted_keys;  // base64url Ed25519 public keys
    UpdateEnvironment environment;
};
// The registered provider, the configured keys and this run's environments.
OfferSource current_offer_source();

// Asks for an update of mini-app `app_id` on `channel`:
// 1. When update_check_allowed("ovapp", key count) is false (signatures needed
//    but no keys), no update, without asking the provider.
// 2. The provider's check_update(request). No update: none. A failure is logged
//    at error level as "check_update failed: {display}" with the app id, and
//    returned as its ProviderErrorDetail.
// 3. An offer is verified (verify_signed_manifest) for kind "ovapp", target id
//    `app_id`, channel text of `channel`, platform "any", and the requested
//    version when the request's target is a TargetVersion. A failure is returned
//    as the UpdateError; success gives the offer with version and SHA-256 from
//    the signed manifest when there was one.
asio::awaitable<std::expected<OfferResult, FetchError>> fetch_update_offer(
    UpdateRequest request, std::string app_id, ReleaseType channel, OfferSource source = current_offer_source());

// fetch_update_offer with the failure turned into an UpdateError by the rules of
// the framework's error conversion: a provider failure gives Runtime
// "{code}: {detail}" (update_error_from_host_error); a verification failure
// gives InvalidParameter whose message is the verification error's display
// text, so it shows "invalid parameter: invalid parameter: {text}".
asio::awaitable<std::expected<OfferResult, UpdateError>> check_update_offer(
    UpdateRequest request, std::string app_id, ReleaseType channel, OfferSource source = current_offer_source());

}  // namespace orvane::update
