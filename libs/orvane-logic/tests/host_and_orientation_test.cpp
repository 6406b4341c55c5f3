// Host information and the orientation preference, called from scripts.
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "app_script_fixture.h"
#include "host/host_information.h"
#include "orvane/app_context/app_context.h"
#include "orvane/logic/ov_operations.h"

namespace orvane::logic::host {
namespace {

// Checks what scripts learn about the host and how they set the orientation. The name lookup is a
// plain function. The host record is read in a bare script context, and the orientation calls run
// in a started app whose stored state is read back. Script errors are caught inside the script and
// turned into one string, so code and detail are compared together.
TEST(HostProductName, LocaleThenItsPrefixesExactly) {
    const std::map<std::string, std::string> names{{"zh", "Chinese"}, {"en-GB", "British"}};
    struct Case {
        const char* locale;
        const char* name;
    };
    // The lookup drops subtags from the right: "zh-Hant-TW" has no entry and ends at "zh". "en-US"
    // falls to "en", which has none either, and does not borrow "en-GB". "ZH-CN" misses because
    // case counts.
    for (const auto& c : {Case{"zh-CN", "Chinese"}, Case{"zh", "Chinese"}, Case{"en-GB", "British"},
                          Case{"en-US", "Product"}, Case{"en", "Product"}, Case{"ZH-CN", "Product"},
                          Case{"zh-Hant-TW", "Chinese"}, Case{"", "Product"}})
        EXPECT_EQ(product_name_for_locale(names, c.locale, "Product"), c.name) << c.locale;
}

// The script value of ov.host.getBaseInfo() as JSON, or the thrown detail.
std::string base_info_text() {
    register_host_information_operations();
    auto runtime = vesk::Runtime::create();
    if (!runtime) return "no runtime";
    auto context = (*runtime)->new_context();
    if (!context) return "no context";
    (void)context->set_global("getBaseInfo", new_ov_member_function(*context, "host.getBaseInfo", "getBaseInfo", 0));
    auto out = context->eval("try { JSON.stringify(getBaseInfo()) } catch (e) { e.code + ' ' + e.data.detail }");
    const auto text = out ? out->as_string() : std::nullopt;
    return text.value_or("threw");
}

// 0 when a configuration with a name for "zh" gives the expected record under a
// Chinese locale.
int base_info_with_config() {
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    app_context::AppConfig config;
    // The plain name differs from the "zh" one, so a result of "Zhong" shows that the locale chose
    // it.
    config.product_name = "Ostrel Test";
    config.product_names = {{"zh", "Zhong"}};
    config.product_version = "7.1.2";
    // The exit code tells a refused configuration (2) from a wrong record (1).
    if (!app_context::install_app_config(config)) return 2;
    return base_info_text() == R"({"os":"Linux","productName":"Zhong","version":"7.1.2","sdkVersion":"0.30.0"})" ? 0 : 1;
}

TEST(HostBaseInfo, NeedsTheHostConfiguration) {
    // Another test in the same process may have installed a configuration already; the error can
    // be seen only when none has.
    if (app_context::installed_app_config() == nullptr) {
        EXPECT_EQ(base_info_text(), "E_INVALID_STATE app config not available");
    }
    // Installing a configuration lasts for the process: do it in a child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs the test binary again for the child, so the configuration
    // installed there never reaches this process.
    EXPECT_EXIT(std::exit(base_info_with_config()), ::testing::ExitedWithCode(0), "");
}

class Orientation : public testing::AppScriptTest {
protected:
    Orientation() : AppScriptTest("app.orientation") {}
    void SetUp() override {
        AppScriptTest::SetUp();
        // A failed ASSERT in the base SetUp() returns from that function alone, so without this
        // check the script would start on an app that is not there.
        if (HasFatalFailure()) return;
        start_script();
    }
    // The argument is pasted in as script source, so a string needs its own quotes: "'auto'" is a
    // word, "undefined" the value.
    std::string call(const std::string& argument) {
        auto out = context_.eval("try { ov.setDeviceOrientation(" + argument +
                                 "); 'returned' } catch (e) { e.code + ' ' + e.data.bizCode + ' ' + e.data.detail }");
        return out ? out->as_string().value_or("?") : "threw: " + out.error().message;
    }
    std::pair<int, int> stored() {
        auto state = app_->lock_instance_state();
        return {state->orientation.kind, state->orientation.rotation};
    }
};

TEST_F(Orientation, OnlyTheTwoWordsAndNothingStoredBeforeTheCheck) {
    struct Case {
        const char* argument;
        const char* shown;
    };
    for (const auto& c : {Case{"'auto'", "auto"}, Case{"'reverse-portrait'", "reverse-portrait"},
                          Case{"'LANDSCAPE'", "LANDSCAPE"}, Case{"' portrait'", " portrait"},
                          Case{"undefined", "undefined"}}) {
        EXPECT_EQ(call(c.argument), std::string("E_INVALID_ARG 1002 Invalid orientation value: ") + c.shown +
                                        "! (expected portrait or landscape)");
        // The pair is the same after each refused word, whereas an accepted one gives kind 1 or 0,
        // as the next test shows.
        EXPECT_EQ(stored(), std::pair(3, 0));
    }
}

TEST_F(Orientation, StoredThenRefusedByTheDesktopPlatform) {
    // The value is stored before the platform is asked and is not rolled back when it refuses: the
    // call throws, yet kind becomes 1 for landscape and 0 for portrait.
    EXPECT_EQ(call("'landscape'"), "E_NOT_SUPPORTED 6000 update_orientation_ui not implemented for this platform");
    EXPECT_EQ(stored(), std::pair(1, 0));
    EXPECT_EQ(call("'portrait'"), "E_NOT_SUPPORTED 6000 update_orientation_ui not implemented for this platform");
    EXPECT_EQ(stored(), std::pair(0, 0));
}

}  // namespace
}  // namespace orvane::logic::host
