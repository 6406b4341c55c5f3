// ov.host.checkUpdate against a fake host update service: when the service is
// asked at all, which offers are newer, the signed manifest verified before
// anything is shown (platform "linux"), the runtime floor that hides an
// offer, the record's members and the failures with their business codes.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvane/update/testing/signing.h"
#include "host_update_fixture.h"
#include "logic_instances.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/logic/install_ov_api.h"
#include "orvane/logic/script_api.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "script_context_fixture.h"

namespace orvane::logic {
namespace {

using orvane::update::testing::TestKey;

// Runs ov.host.checkUpdate from a script against one fake provider. A test installs a host
// configuration, sets the provider's answer, awaits the check and compares the outcome as text.
// Offers are signed with a key made once for the process, whose public half the fixture puts in
// the trusted list. Installing a configuration also clears the provider's answer and its request
// count, so an offer has to be set after it.
const TestKey& trusted_key() {
    static const TestKey key;
    return key;
}

// A direct offer of `version` whose manifest `signer` signed for `platform`.
orvane::update::UpdateInfo signed_offer(std::string_view version, const TestKey& signer, std::string_view platform = "linux") {
    // The digest "ab12" is part of the signed text and turns up again in the apply test.
    const auto manifest = orvane::update::testing::manifest_json("ostrel.test", version, "ab12", "app", "", platform);
    auto offer = orvane::update::testing::signed_offer(manifest, {&signer});
    offer.version = std::string(version);
    // No runtime floor unless a test sets one, so a hidden offer has just the cause under test.
    offer.min_runtime.reset();
    return offer;
}

// Starts from production, the direct channel, product version 1.0.0 and one trusted key; tests
// that need something else install another setup over it.
class HostUpdateCheck : public testing::ScriptContextTest {
protected:
    // Its slots start empty and go with the test.
    ScriptApi script_api_;

    void SetUp() override {
        ScriptContextTest::SetUp();
        testing::install_host_update_setup(false, app_context::ServiceEnv::Prod, {trusted_key().public_b64()});
        ovapp::appservice::install_runtime_context(context_, instance_);
        ASSERT_TRUE(context_.set_global("ov", context_.new_object()));
        ASSERT_TRUE(install_ov_api(context_));
    }
    // The provider holds a single answer and gives it to each request until another replaces it;
    // answers do not queue.
    void offer(orvane::update::CheckUpdateResult answer) { testing::host_provider().answer(std::move(answer)); }
    // JSON of the awaited check without `apply`, or "err:<bizCode>:<detail>".
    std::string check() {
        // JSON.stringify leaves out functions without a word and throws on a bigint. `apply` is
        // therefore checked and removed first, and a bigint size becomes marked text.
        return settle("(async () => { const r = await ov.host.checkUpdate(); if (r.update) { "
                      "if (typeof r.update.apply !== 'function') return 'no apply'; delete r.update.apply; "
                      "if (typeof r.update.size === 'bigint') r.update.size = 'bigint ' + r.update.size; } "
                      "return JSON.stringify(r); })()");
    }
    // The awaited value: its text, or "err:<bizCode>:<detail>".
    std::string settle(const std::string& expression) {
        auto out = testing::settle_expression(*runtime_, context_, expression);
        // Strips the three characters of "ok:"; a failure keeps its "err:" mark.
        return out.starts_with("ok:") ? out.substr(3) : out;
    }
    std::shared_ptr<testing::KindInstance> instance_ =
        std::make_shared<testing::KindInstance>(ovapp::OvAppKind::Home, "app.control.test");
};

TEST_F(HostUpdateCheck, AVerifiedNewerOfferIsShownWithItsRecord) {
    auto good = signed_offer("2.0.0", trusted_key());
    good.package_size = 1234;
    good.release_notes.reset();
    offer(good);
    EXPECT_EQ(check(), R"({"hasUpdate":true,"update":{"version":"2.0.0","size":1234,"releaseNotes":null,"channel":"direct"}})");
    EXPECT_EQ(testing::host_provider().requests(), 1u);

    // A missing size reaches the script as null; the member itself stays in the record.
    good.package_size.reset();
    offer(good);
    good.release_notes = "notes";
    offer(good);
    EXPECT_EQ(check(), R"({"hasUpdate":true,"update":{"version":"2.0.0","size":null,"releaseNotes":"notes","channel":"direct"}})");
    // 2^53 + 1 = 9007199254740993 is the first whole number a script's number type cannot hold; it
    // would round to ...992. From such a size on, the record must carry a bigint.
    good.package_size = (std::uint64_t{1} << 53) + 1;
    offer(good);
    EXPECT_EQ(check(), R"({"hasUpdate":true,"update":{"version":"2.0.0","size":"bigint 9007199254740993","releaseNotes":"notes","channel":"direct"}})");
}

TEST_F(HostUpdateCheck, OnlyAVerifiedManifestReachesTheScript) {
    // A key of its own, absent from the trusted list.
    const TestKey stranger;
    // An unknown signer, a trusted signer for the wrong platform, and no signature. The second
    // shows that a good signature alone is not enough. All three reject the promise instead of
    // reporting that there is no update.
    const std::pair<orvane::update::UpdateInfo, std::string> cases[] = {
        {signed_offer("2.0.0", stranger), "err:1002:update authentication signature is invalid"},
        {signed_offer("2.0.0", trusted_key(), "windows"), "err:1002:signed platform does not match target"},
        {orvane::update::testing::plain_offer(), "err:1002:prod builds require signed updates ( channel package is unsigned)"},
    };
    for (const auto& [answer, expected] : cases) {
        offer(answer);
        EXPECT_EQ(check(), expected);
    }
}

TEST_F(HostUpdateCheck, OlderOrEqualVersionsAndTooNewRuntimesAreHidden) {
    log::testing::LogCapture logs;
    // The host is at 1.0.0 with runtime 0.30.0. The first two rows are not newer; the others are,
    // but their floor hides them: 0.31 and 1.0 lie above 0.30, and "0.30" lacks its third number,
    // so it cannot be read and hides the offer too.
    const std::pair<std::string, std::optional<std::string>> hidden[] = {
        {"1.0.0", std::nullopt}, {"0.9.9", std::nullopt}, {"2.0.0", "0.31.0"}, {"2.0.0", "1.0.0"}, {"2.0.0", "0.30"}};
    for (const auto& [version, floor] : hidden) {
        auto answer = signed_offer(version, trusted_key());
        answer.min_runtime = floor;
        offer(answer);
        EXPECT_EQ(check(), R"({"hasUpdate":false})") << version << " " << floor.value_or("");
    }
    // The log line gives the floor as 0.31, without its patch number, and comes from the third row
    // alone.
    EXPECT_EQ(logs.count("Host app update is hidden from JS because runtime is incompatible: host app update 2.0.0 "
                         "requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first"),
              1u);
    EXPECT_EQ(logs.count_containing("because runtime is incompatible: invalid minRuntime '0.30'"), 1u);

    // 0.30.7 is above 0.30.0 as a whole version but equal in its first two numbers, so the offer
    // stays visible. 1.0.10 is newer than 1.0.0.
    auto patch = signed_offer("1.0.10", trusted_key());
    patch.min_runtime = "0.30.7";  // the patch number takes no part
    offer(patch);
    EXPECT_TRUE(check().starts_with(R"({"hasUpdate":true,"update":{"version":"1.0.10")"));
}

TEST_F(HostUpdateCheck, WhenTheServiceIsAskedAndHowItsFailuresReachTheScript) {
    // Production, direct, no keys: nothing could be verified, nothing is asked.
    testing::install_host_update_setup(false);
    // A good offer is waiting, so the "false" cannot come from an empty answer; the request count
    // of 0 shows that the service was not asked.
    offer(signed_offer("2.0.0", trusted_key()));
    EXPECT_EQ(check(), R"({"hasUpdate":false})");
    EXPECT_EQ(testing::host_provider().requests(), 0u);
    // The same in development asks; the manifest check admits it there (and
    // the install step refuses an unkeyed hand-off).
    testing::install_host_update_setup(false, app_context::ServiceEnv::Dev);
    // Set again because the new setup has cleared the previous answer.
    offer(signed_offer("2.0.0", trusted_key()));
    EXPECT_TRUE(check().starts_with(R"({"hasUpdate":true)"));
    EXPECT_EQ(testing::host_provider().requests(), 1u);

    // The host's own version is checked too: "1.2" lacks a third number, while a blank one counts
    // as missing and gets a different detail.
    testing::install_host_update_setup(true, app_context::ServiceEnv::Prod, {}, "1.2");
    EXPECT_EQ(check(), "err:1005:app productVersion is not semantic version: 1.2");
    testing::install_host_update_setup(true, app_context::ServiceEnv::Prod, {}, " ");
    EXPECT_EQ(check(), "err:1005:app check-update requires productVersion, but app context is missing it");

    testing::install_host_update_setup(true);
    // The provider's NotFound becomes business code 1003, with its message passed on as the
    // detail.
    offer(std::unexpected(orvane::update::ProviderError{orvane::update::ProviderError::Kind::NotFound, "no such app"}));
    EXPECT_EQ(check(), "err:1003:no such app");
    // The store channel shows an offer without a signed manifest; the same would be refused in the
    // direct channel in production.
    orvane::update::UpdateInfo store_offer;
    store_offer.version = "1.0.1";
    offer(std::optional(store_offer));
    EXPECT_EQ(check(), R"({"hasUpdate":true,"update":{"version":"1.0.1","size":null,"releaseNotes":null,"channel":"store"}})");
    store_offer.version = "1.0.1-beta";  // not a version: not newer in the store channel
    offer(std::optional(store_offer));
    EXPECT_EQ(check(), R"({"hasUpdate":false})");
}

TEST_F(HostUpdateCheck, AnOfferAppliesOnceAndClaimsTheFlow) {
    offer(signed_offer("2.0.0", trusted_key()));
    std::vector<std::string> applied;
    // Takes the place of the real install step and notes the digest it is handed.
    install_start_app_update([&](UpdateOffer taken, AppUpdateSink) { applied.push_back(taken.info.sha256); });
    // Both calls use the same offer object: the first hands it over, and the second throws before
    // the install step is reached again.
    EXPECT_EQ(settle("(async () => { const u = (await ov.host.checkUpdate()).update; u.apply(); "
                     "try { u.apply(); return 'twice'; } catch (e) { return e.data.bizCode + ' ' + e.data.detail; } })()"),
              "1003 app update already applied");
    // The digest the install gets is the signed one.
    EXPECT_EQ(applied, std::vector<std::string>{"ab12"});
    // The claim is still in place after the script has finished.
    EXPECT_TRUE(custom_update_claimed());
}

}  // namespace
}  // namespace orvane::logic
