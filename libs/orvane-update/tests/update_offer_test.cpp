#include "orvane/update/update_offer.h"

#include <gtest/gtest.h>

#include <asio/awaitable.hpp>

#include <stdexcept>

#include "orvane/log/testing/log_capture.h"
#include "ostrel/testing/run_awaitable.h"
#include "orvane/update/testing/signing.h"

namespace orvane::update {
namespace {

using app_context::ServiceEnv;
using testing::manifest_json;
using testing::signed_offer;
using testing::TestKey;

using testing::kDev;
using testing::kProd;

// Answers every check with a fixed result and remembers what it was asked.
class FakeProvider final : public OvAppProvider {
public:
    explicit FakeProvider(CheckUpdateResult answer) : answer_(std::move(answer)) {}

    asio::awaitable<CheckUpdateResult> check_update(UpdateRequest request) override {
        requests.push_back(std::move(request));
        co_return answer_;
    }
    std::expected<std::string, DeviceIdUnavailable> device_fingerprint(bool draft) override {
        return draft ? "fp-draft" : "fp-release";
    }

    std::vector<UpdateRequest> requests;

private:
    CheckUpdateResult answer_;
};


UpdateRequest latest(std::optional<std::string> current = "1.0.0") {
    return UpdateRequest{UpdateSubject::OvApp, LatestVersion{std::move(current)}, "com.example.app", ReleaseType::Release};
}
UpdateRequest exactly(std::string version) {
    return UpdateRequest{UpdateSubject::OvApp, TargetVersion{std::move(version)}, "com.example.app",
                         ReleaseType::Release};
}

using log::testing::LogCapture;
using ostrel::testing::run_awaitable;

class UpdateOfferTest : public ::testing::Test {
protected:
    TestKey key_;
    std::vector<std::string> keys_{key_.public_b64()};

    OfferSource source(std::shared_ptr<OvAppProvider> provider, UpdateEnvironment env = kProd) {
        return OfferSource{std::move(provider), keys_, env};
    }
};

TEST_F(UpdateOfferTest, BuiltinProviderOffersNothingAndLogsNothing) {
    LogCapture logs;
    auto builtin = builtin_provider();
    EXPECT_EQ(
        run_awaitable(fetch_update_offer(latest(), "com.example.app", ReleaseType::Release, source(builtin))).value(),
        std::nullopt);
    EXPECT_EQ(run_awaitable(fetch_update_offer(exactly("2.0.0"), "com.example.app", ReleaseType::Draft,
                                               OfferSource{builtin, {}, kDev}))
                  .value(),
              std::nullopt);
    EXPECT_TRUE(logs.take().empty());
    EXPECT_EQ(to_string(builtin->device_fingerprint(false).error()), "device_id_unavailable");
}

TEST_F(UpdateOfferTest, ProductionBuildWithoutKeysNeverAsksTheProvider) {
    auto provider = std::make_shared<FakeProvider>(signed_offer(manifest_json(), {&key_}));
    auto r = run_awaitable(
        fetch_update_offer(latest(), "com.example.app", ReleaseType::Release, OfferSource{provider, {}, kProd}));
    EXPECT_EQ(r.value(), std::nullopt);
    EXPECT_TRUE(provider->requests.empty());

    // A development build without keys asks and takes the offer unchecked.
    auto dev = run_awaitable(
        fetch_update_offer(latest(), "com.example.app", ReleaseType::Release, OfferSource{provider, {}, kDev}));
    ASSERT_TRUE(dev && dev->has_value());
    EXPECT_EQ((*dev)->version, "9.9.9");
    ASSERT_EQ(provider->requests.size(), 1u);
    EXPECT_EQ(provider->requests[0], latest());
}

TEST_F(UpdateOfferTest, ProviderFailureIsLoggedAndBecomesAHostError) {
    LogCapture logs;
    auto provider = std::make_shared<FakeProvider>(
        std::unexpected(ProviderError{ProviderError::Kind::Timeout, "no answer in 6 s"}));
    auto r = run_awaitable(fetch_update_offer(latest(), "com.example.app", ReleaseType::Release, source(provider)));
    ASSERT_FALSE(r);
    const auto& detail = std::get<ProviderErrorDetail>(r.error());
    EXPECT_EQ(detail.code, "5002");
    EXPECT_EQ(detail.message, "no answer in 6 s");
    EXPECT_EQ(provider_error_data(detail).dump(), R"({"bizCode":5002,"providerCode":"timeout","detail":"no answer in 6 s"})");

    auto records = logs.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message(), "check_update failed: [timeout] no answer in 6 s");
    EXPECT_EQ(records[0].level(), log::Level::Error);
    EXPECT_EQ(records[0].appid(), "com.example.app");

    auto checked = run_awaitable(check_update_offer(latest(), "com.example.app", ReleaseType::Release, source(provider)));
    ASSERT_FALSE(checked);
    EXPECT_EQ(update_error_text(checked.error()), "runtime error: 5002: no answer in 6 s");
}

TEST(ProviderError, CodesAndDisplay) {
    using K = ProviderError::Kind;
    const std::tuple<K, std::string_view, std::uint32_t> table[] = {
        {K::InvalidRequest, "invalid_request", 1002}, {K::NotFound, "not_found", 1003},
        {K::Network, "network", 5001},                {K::Timeout, "timeout", 5002},
        {K::Server, "server", 5003},                  {K::PermissionDenied, "permission_denied", 3000},
        {K::Internal, "internal", 1005},
    };
    for (auto [kind, code, biz] : table) {
        EXPECT_EQ(provider_code(kind), code);
        EXPECT_EQ(business_code(kind), biz);
        const auto detail = provider_error_detail(ProviderError{kind, "d"});
        EXPECT_EQ(detail.code, std::to_string(biz));
        EXPECT_EQ(provider_error_data(detail)["providerCode"], code);
    }
    EXPECT_EQ(to_string(ProviderError{K::NotFound, "no such app"}), "[not_found] no such app");
}

TEST_F(UpdateOfferTest, OfferForAnotherAppFailsVerification) {
    auto provider = std::make_shared<FakeProvider>(signed_offer(manifest_json("com.other.app"), {&key_}));
    auto r = run_awaitable(fetch_update_offer(latest(), "com.example.app", ReleaseType::Release, source(provider)));
    ASSERT_FALSE(r);
    EXPECT_EQ(std::get<UpdateError>(r.error()),
              UpdateError::invalid_parameter("signed targetId does not match target"));

    auto checked = run_awaitable(check_update_offer(latest(), "com.example.app", ReleaseType::Release, source(provider)));
    ASSERT_FALSE(checked);
    EXPECT_EQ(update_error_text(checked.error()),
              "invalid parameter: invalid parameter: signed targetId does not match target");
}

TEST_F(UpdateOfferTest, RequestedVersionMustMatchTheSignedOne) {
    auto provider = std::make_shared<FakeProvider>(signed_offer(manifest_json("com.example.app", "1.5.0"), {&key_}));
    auto wrong = run_awaitable(
        fetch_update_offer(exactly("1.4.0"), "com.example.app", ReleaseType::Release, source(provider)));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(std::get<UpdateError>(wrong.error()).message, "signed version does not match requested targetVersion");

    // The latest-version request takes the signed 1.5.0 over the unsigned 9.9.9.
    auto newest = run_awaitable(check_update_offer(latest(), "com.example.app", ReleaseType::Release, source(provider)));
    ASSERT_TRUE(newest && newest->has_value());
    EXPECT_EQ((*newest)->version, "1.5.0");
    EXPECT_EQ((*newest)->download_url, "https://packages.example/app.ovapp");

    // The channel of the check must match the signed channel.
    auto draft = run_awaitable(fetch_update_offer(latest(), "com.example.app", ReleaseType::Draft, source(provider)));
    ASSERT_FALSE(draft);
    EXPECT_EQ(std::get<UpdateError>(draft.error()).message, "signed channel does not match target");
}

void registration_happens_once() {
    auto before = registered_provider();
    if (before != builtin_provider()) std::exit(2);
    auto mine = std::make_shared<FakeProvider>(std::nullopt);
    register_provider(mine);
    if (registered_provider() != mine) std::exit(3);
    try {
        register_provider(std::make_shared<FakeProvider>(std::nullopt));
        std::exit(4);
    } catch (const std::logic_error& e) {
        if (std::string_view(e.what()) != "register_provider called more than once") std::exit(5);
    }
    if (registered_provider() != mine) std::exit(6);
    if (current_offer_source().provider != mine) std::exit(7);
    std::exit(0);
}

TEST(ProviderRegistrationDeathTest, OnceOnlyAndTheBuiltinUntilThen) {
    EXPECT_EXIT(registration_happens_once(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::update
