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
    std::expected<void, OvAppError> execute_script(std::string_view script) override {
        std::lock_guard lock(mutex_);
        scripts_.emplace_back(script);
        return {};
    }
    std::expected<void, OvAppError> load_html(std::string_view html) override {
        std::lock_guard lock(mutex_);
        documents_.emplace_back(html);
        return {};
    }
    void close(std::string_view webtag) override {
        std::lock_guard lock(mutex_);
        closed_as_ = std::string(webtag);
    }
    std::vector<std::string> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }
    std::vector<std::string> documents() const {
        std::lock_guard lock(mutex_);
        return documents_;
    }
    // The webtag it was closed with; empty while open.
    std::string closed_as() const {
        std::lock_guard lock(mutex_);
        return closed_as_;
    }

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
    std::expected<void, platform::PlatformError> present_app_surface(const SurfacePresentation& request) override {
        std::lock_guard lock(mutex);
        presented.push_back(request);
        if (refuse) return std::unexpected(platform::PlatformError::platform("no window"));
        return {};
    }
    std::expected<void, platform::PlatformError> close_surface_windows_for(const std::string& app_id,
                                                                           std::uint64_t session_id) override {
        std::lock_guard lock(mutex);
        closed.push_back(fmt::format("{}#{}", app_id, session_id));
        return {};
    }
    void invoke_surface_hook(const std::string& app_id) override {
        std::lock_guard lock(mutex);
        brought_forward.push_back(app_id);
    }
    void post_ui_update(const std::string&) override {}

    std::mutex mutex;
    bool refuse = false;
    std::vector<SurfacePresentation> presented;
    std::vector<std::string> closed;
    std::vector<std::string> brought_forward;
};

class SessionFixture : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        auto workers = test_worker_pool();
        receiver_ = std::move(workers.receiver);
        pool_ = std::move(workers.pool);
        surfaces_ = std::make_shared<RecordingSurfaceHost>();
        install_surface_host(surfaces_);
        install_page_webview_factory(
            [this](const OvApp&, const PageInstance& page, const PageWebViewRequest& request) {
                auto webview = std::make_shared<ScriptRecorder>();
                std::lock_guard lock(webviews_mutex_);
                webviews_.emplace_back(page.path, webview);
                requests_.push_back(request);
                return std::expected<std::shared_ptr<PageWebView>, OvAppError>(webview);
            });
    }

    void TearDown() override {
        install_surface_host(nullptr);
        install_page_webview_factory(nullptr);
        HostFixture::TearDown();
    }

    // A running instance of `app_id` (installed bundle, registered in the
    // manager with its gate).
    std::shared_ptr<OvApp> start_app(std::string_view app_id, std::string_view extra = "") {
        write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false) / "ovapp.json",
                   shop_manifest(app_id, extra));
        return start_registered_app(app_id, platform_, pool_, *manager_);
    }

    // "kind:detail" of every message the host sent to logic since the last
    // call. Page-service requests come from background tasks in no fixed
    // order with the rest: they are kept aside in `page_service_requests_`.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (;;) {
            auto next = receiver_.try_receive();
            if (!next) return out;
            if (auto* create = std::get_if<appservice::CreatePage>(&next->body)) {
                page_service_requests_.push_back(std::move(*create));
                continue;
            }
            if (const auto* event = std::get_if<appservice::AppServiceEvent>(&next->body)) {
                out.push_back(fmt::format("{}:{}", event->event, event->args.value("reason", std::string())));
            } else if (const auto* bus = std::get_if<appservice::AppBusEvent>(&next->body)) {
                out.push_back(fmt::format("bus:{}", bus->event));
            } else {
                out.emplace_back(next->kind_name());
            }
        }
    }

    appservice::ServiceReceiver receiver_;
    std::shared_ptr<const WorkerPoolHandle> pool_;
    std::shared_ptr<RecordingSurfaceHost> surfaces_;
    std::mutex webviews_mutex_;
    std::vector<std::pair<std::string, std::shared_ptr<ScriptRecorder>>> webviews_;
    std::vector<PageWebViewRequest> requests_;
    std::vector<appservice::CreatePage> page_service_requests_;
};

}  // namespace orvane::ovapp::test
