// Finding the host adapter from a script context, and the session it builds.
#include <gtest/gtest.h>

#include "orvane/app_context/app_context.h"
#include "orvane/ovapp/testing/running_app_fixture.h"
#include "ostrel/cloud/cloud_session_provider.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "vesk/runtime.h"

namespace ostrel::cloud {
namespace {

// Follows the way from a script context to a host adapter, and from a running app to its cloud
// session. The first test uses a bare context, where the provider is looked up before it is
// installed, after that, and once the store has closed. The second starts an app and checks that
// its id, the configured orvane id and a working adapter end up in the session. The error defined
// here is what a lookup gives both without a provider and after closing.
const ApiError kNotInstalled = ApiError::make("E_INTERNAL", std::string(kAdapterNotInstalled));

TEST(CloudHostForContext, OnlyAContextWithAProviderThatIsNotClosingHasOne) {
    auto runtime = vesk::Runtime::create();
    ASSERT_TRUE(runtime) << runtime.error().message;
    auto context = (*runtime)->new_context();
    ASSERT_TRUE(context) << context.error().message;

    EXPECT_EQ(cloud_host_for_context(*context).error(), kNotInstalled);
    install_cloud_session_provider(*context);
    auto provider = cloud_host_for_context(*context);
    ASSERT_TRUE(provider);
    ASSERT_TRUE(*provider);

    // The provider is found, but this context belongs to no app, so the failure moves from the
    // lookup to the building of the session.
    auto session = (*provider)->build_cloud_session(*context);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), ApiError::make("E_INTERNAL", "OvApp runtime context not set in JSContext"))
        << "the mini-app lookup's error passes unchanged";

    context->store().close();
    EXPECT_EQ(cloud_host_for_context(*context).error(), kNotInstalled);
    install_cloud_session_provider(*context);
    EXPECT_EQ(cloud_host_for_context(*context).error(), kNotInstalled) << "a closing context takes nothing";
}

class CloudSessionOfAnApp : public orvane::ovapp::test::RunningAppFixture {};

TEST_F(CloudSessionOfAnApp, NeedsAnOrvaneIdAndKeepsItAsConfigured) {
    auto app = start_app("app.cloud");
    ASSERT_TRUE(app);
    // The configuration lasts for the whole process, so the unconfigured error can be seen only
    // before the first install. A repeated run skips this block.
    if (!orvane::app_context::installed_app_config()) {
        EXPECT_EQ(build_cloud_session(app).error(),
                  ApiError::make("E_NOT_FOUND", "orvaneId is not configured for the current host app"));
        orvane::app_context::AppConfig config;
        config.product_name = "Ostrel";
        // The blanks are deliberate: the scope key must carry them unchanged, so trimming anywhere
        // on the way fails the test.
        config.orvane_id = " ostrel.test ";
        ASSERT_TRUE(orvane::app_context::install_app_config(std::move(config)));
    }
    ASSERT_EQ(orvane::app_context::orvane_id(), " ostrel.test ") << "this binary installs one configuration";
    auto session = build_cloud_session(app);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->scope_key, " ostrel.test ");
    EXPECT_EQ(session->app_id, "app.cloud");
    ASSERT_TRUE(session->adapter);
    EXPECT_EQ(session->adapter->app_state_dir(), platform_->data_dir / "app_state");
    // The adapter has the mini-app: the cached asset is granted to it.
    const auto cached = platform_->cache_dir / "avatar.png";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // adapter is asked for it.
    std::ofstream(cached) << "png";
    auto uri = session->adapter->present_cached_asset(cached);
    ASSERT_TRUE(uri) << uri.error().message;
    EXPECT_TRUE(uri->starts_with("ov://temp/")) << *uri;
    auto missing = session->adapter->present_cached_asset(platform_->cache_dir / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("grant cached asset failed: ")) << missing.error().message;
}

}  // namespace
}  // namespace ostrel::cloud
