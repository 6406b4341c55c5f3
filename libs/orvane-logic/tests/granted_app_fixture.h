#pragma once
// A running mini-app whose network grant is a stored registry grant (for
// example "*.example.com") rather than the grant-everything default of a
// host without a registry.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/core/registry_records.h"

namespace orvane::logic::testing {

// Registered so that the app takes its grant from the stored record.
class StoredGrantsOnly : public ovapp::OvAppRegistryProvider {
public:
    asio::awaitable<FetchResult> fetch(std::string, bool) override { co_return std::nullopt; }
};

class GrantedAppTest : public AppScriptTest {
protected:
    GrantedAppTest(std::string app_id, std::vector<std::string> domains)
        : AppScriptTest(std::move(app_id)), domains_(std::move(domains)) {}
    void SetUp() override {
        ovapp::test::RunningAppFixture::SetUp();
        registry_.set(std::make_shared<StoredGrantsOnly>());
        ovapp::RegistryRecord record;
        record.appid = app_id_;
        record.grants["release"] =
            ovapp::StoredGrant{ovapp::StoredPermissions{domains_, std::nullopt}, ovapp::unix_now_seconds()};
        ASSERT_TRUE(ovapp::write_registry_record(record));
        ovapp::set_display_language_session_override("en-US");
        app_ = start_app(app_id_);
        ASSERT_TRUE(app_);
    }
    std::vector<std::string> domains_;
};

}  // namespace orvane::logic::testing
