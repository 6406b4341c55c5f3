// The host hands the runtime its page and surface neighbours as one bundle.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "orvane/ovapp/manager/ovapp_services.h"

namespace orvane::ovapp {
namespace {

class NoSurfaces final : public SurfaceHost {
public:
    std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation&) override {
        return {};
    }
    std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string&, std::uint64_t) override {
        return {};
    }
    void invoke_surface_hook(const std::string&) override {}
    void post_ui_update(const std::string&) override {}
};

// Implements both component interfaces in one class, so a single object can fill two members of
// the bundle.
class NoComponents final : public bridge::NativeComponentHost, public PageComponentRelease {
public:
    void forward(const void*, std::string) override {}
    void release_page_components(std::string_view) override {}
};

// The close handler keeps the raw pointer, so the string must stay alive for as long as a close
// request can still reach that handler.
OvappServices full_bundle(std::string* closed) {
    OvappServices services;
    services.surface_host = std::make_shared<NoSurfaces>();
    // A null web view wrapped as a success is enough here, because these tests open no page.
    services.page_webviews = [](const OvApp&, const PageInstance&, const PageWebViewRequest&)
        -> std::expected<std::shared_ptr<PageWebView>, OvAppError> { return nullptr; };
    services.url_handler = [](const OpenUrlRequest&) { return true; };
    services.url_surface_content = [](const UrlSurfaceRequest&) { return std::optional<UrlSurfaceWebView>(); };
    services.surface_close = [closed](std::string_view id) { *closed = std::string(id); };
    services.surface_context_change = [](const std::shared_ptr<OvApp>&) {};
    services.page_visibility = [](std::string_view, bool) {};
    services.first_frame = [] {};
    services.surface_presenter = [](const orvane::surface::SurfacePresentation&) {};
    services.pull_down_indicator = [](const std::string&, bool) -> std::expected<void, platform::PlatformError> {
        return {};
    };
    // Both members share ownership of the same object; clearing one of them in a test leaves the
    // other set.
    auto components = std::make_shared<NoComponents>();
    services.native_components = components;
    services.component_release = components;
    return services;
}

class OvappServicesTest : public ::testing::Test {
protected:
    // Empties the slots one by one, since a handler left behind would hold a pointer to a string
    // of a finished test and could affect the next one.
    void TearDown() override {
        install_surface_host(nullptr);
        install_page_webview_factory(nullptr);
        install_url_handler(nullptr);
        install_url_surface_content_provider(nullptr);
        install_surface_close_handler(nullptr);
        install_surface_context_change_hook(nullptr);
        install_page_visibility_handler(nullptr);
        install_first_frame_handler(nullptr);
        install_surface_presenter(nullptr);
        install_pull_down_indicator(nullptr);
        bridge::install_native_component_host(nullptr);
        install_page_component_release(nullptr);
    }
};

TEST_F(OvappServicesTest, AnIncompleteBundleNamesWhatIsMissingAndInstallsNothing) {
    // Pairs the name expected in the error with the step that empties that member. A member added
    // to the bundle needs a row here, a value in full_bundle and a reset in TearDown.
    const std::pair<const char*, std::function<void(OvappServices&)>> cases[] = {
        {"surface_host", [](OvappServices& s) { s.surface_host = nullptr; }},
        {"page_webviews", [](OvappServices& s) { s.page_webviews = nullptr; }},
        {"url_handler", [](OvappServices& s) { s.url_handler = nullptr; }},
        {"url_surface_content", [](OvappServices& s) { s.url_surface_content = nullptr; }},
        {"surface_close", [](OvappServices& s) { s.surface_close = nullptr; }},
        {"surface_context_change", [](OvappServices& s) { s.surface_context_change = nullptr; }},
        {"page_visibility", [](OvappServices& s) { s.page_visibility = nullptr; }},
        {"first_frame", [](OvappServices& s) { s.first_frame = nullptr; }},
        {"surface_presenter", [](OvappServices& s) { s.surface_presenter = nullptr; }},
        {"pull_down_indicator", [](OvappServices& s) { s.pull_down_indicator = nullptr; }},
        {"native_components", [](OvappServices& s) { s.native_components = nullptr; }},
        {"component_release", [](OvappServices& s) { s.component_release = nullptr; }},
    };
    for (const auto& [member, drop] : cases) {
        SCOPED_TRACE(member);
        std::string closed;
        // The bundle is moved into the install call, so a fresh one is built for each row and
        // exactly one member is missing at a time.
        auto services = full_bundle(&closed);
        drop(services);
        auto installed = install_ovapp_services(std::move(services));
        ASSERT_FALSE(installed);
        // The error carries the member name, and its text follows from it: for url_handler it
        // reads "ovapp services: url_handler is missing".
        EXPECT_EQ(installed.error(), MissingOvappService{member});
        EXPECT_EQ(to_string(installed.error()), std::string("ovapp services: ") + member + " is missing");
        // Outside the surface_close row the refused bundle had a working close handler. Had it
        // been installed before the missing member was noticed, "s1" would now be in `closed`.
        request_surface_close("s1");
        EXPECT_EQ(closed, "");
    }
}

TEST_F(OvappServicesTest, ACompleteBundleReachesItsSlots) {
    std::string closed;
    ASSERT_TRUE(install_ovapp_services(full_bundle(&closed)));
    request_surface_close("s1");
    EXPECT_EQ(closed, "s1");
}

}  // namespace
}  // namespace orvane::ovapp
