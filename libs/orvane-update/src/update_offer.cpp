#include "orvane/update/update_offer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/log/tagged_log.h"

namespace orvane::update {
namespace {

constexpr std::string_view kLogTarget = "orvane_update";

void log_provider_failure(const ProviderError& error, const std::string& app_id) {
    log::PendingLogRecord entry(log::LogTag::Native, fmt::format("check_update failed: {}", to_string(error)));
    entry.record().set_level(log::Level::Error).set_appid(app_id).set_target(kLogTarget);
}

}  // namespace

ProviderErrorDetail provider_error_detail(const ProviderError& error) {
    const std::uint32_t biz = business_code(error.kind);
    return ProviderErrorDetail{fmt::format("{}", biz), error.message, biz, std::string(provider_code(error.kind))};
}

nlohmann::ordered_json provider_error_data(const ProviderErrorDetail& detail) {
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["bizCode"] = detail.biz_code;
    data["providerCode"] = detail.provider_code;
    data["detail"] = detail.message;
    return data;
}

OfferSource current_offer_source() {
    return OfferSource{registered_provider(), configured_update_keys(), current_update_environment()};
}

asio::awaitable<std::expected<OfferResult, FetchError>> fetch_update_offer(UpdateRequest request, std::string app_id,
                                                                           ReleaseType channel, OfferSource source) {
    if (!update_check_allowed(kKindOvApp, source.trusted_keys.size(), source.environment)) co_return std::nullopt;

    SignedTarget target{std::string(kKindOvApp), app_id, std::string(channel_text(channel)), std::string(kPlatformAny),
                        std::nullopt};
    if (const auto* wanted = std::get_if<TargetVersion>(&request.target)) target.version = wanted->version;

    CheckUpdateResult answer = co_await source.provider->check_update(std::move(request));
    if (!answer) {
        log_provider_failure(answer.error(), app_id);
        co_return std::unexpected(FetchError(provider_error_detail(answer.error())));
    }
    if (!answer->has_value()) co_return std::nullopt;

    auto checked = verify_signed_manifest(std::move(**answer), target, source.trusted_keys, source.environment);
    if (!checked) co_return std::unexpected(FetchError(std::move(checked.error())));
    co_return OfferResult(std::move(*checked));
}

asio::awaitable<std::expected<OfferResult, UpdateError>> check_update_offer(UpdateRequest request, std::string app_id,
                                                                            ReleaseType channel, OfferSource source) {
    auto fetched = co_await fetch_update_offer(std::move(request), std::move(app_id), channel, std::move(source));
    if (fetched) co_return std::move(*fetched);
    if (const auto* host = std::get_if<ProviderErrorDetail>(&fetched.error())) {
        co_return std::unexpected(update_error_from_host_error(host->code, host->message));
    }
    const auto& verification = std::get<UpdateError>(fetched.error());
    co_return std::unexpected(UpdateError::invalid_parameter(update_error_text(verification)));
}

}  // namespace orvane::update
