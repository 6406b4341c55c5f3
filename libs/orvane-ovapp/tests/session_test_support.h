#pragma once
// A session fixture: a temporary host with a manager, a script runtime whose
// messages the test reads instead of a worker, a recording window host and
// recording page web views.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "instance_test_support.h"
#include "orvane/ovapp/appservice/executor.h"
#include "orvane/ovapp/page/host_surfaces.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/ovapp/core/page_instance.h"
#include "orvane/ovapp/session/session.h"
#include "orvane/ovapp/testing/running_app.h"

namespace orvane::ovapp::test {

// A web view that records the scripts run in it, the documents loaded and
// whether it was closed.
class ScriptRecorder : public PageWebView {
public:
    std::expected<void, OvAppError> execute_script(std::string_view script) override;
    std::expected<void, OvAppError> load_html(std::string_view html) override;
    void close(std::string_view webtag) override;
    std::vector<std::string> scripts() const;
    std::vector<std::string> documents() const;
    // The webtag it was closed with; empty while open.
    std::string closed_as() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
    std::vector<std::string> documents_;
    std::string closed_as_;
};

// The window host: records presentations and window closes; presents or
// refuses as told.
class RecordingSurfaceHost : public SurfaceHost {
public:
    std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation& request) override;
    std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string& app_id,
                                                                           std::uint64_t session_id) override;
    void invoke_surface_hook(const std::string& app_id) override;
    void post_ui_update(const std::string&) override;

    std::mutex mutex;
    bool refuse = false;
    std::vector<SurfacePresentation> presented;
    std::vector<std::string> closed;
    std::vector<std::string> brought_forward;
};

// Its bodies compile once (support/session_test_support.cpp), not in every test batch.
class SessionFixture : public HostFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A running instance of `app_id` (installed bundle, registered in the
    // manager with its gate).
    std::shared_ptr<OvApp> start_app(std::string_view app_id, std::string_view extra = "");

    // "kind:detail" of every message the host sent to logic since the last
    // call. Page-service requests come from background tasks in no fixed
    // order with the rest: they are kept aside in `page_service_requests_`.
    std::vector<std::string> sent();

    appservice::ServiceReceiver receiver_;
    std::shared_ptr<const WorkerPoolHandle> pool_;
    std::shared_ptr<RecordingSurfaceHost> surfaces_;
    std::mutex webviews_mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<ScriptRecorder>>> webviews_;
    std::vector<PageWebViewRequest> requests_;
    std::vector<appservice::CreatePage> page_service_requests_;
};

}  // namespace orvane::ovapp::test
