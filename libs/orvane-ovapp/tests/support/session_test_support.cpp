#include "session_test_support.h"

namespace orvane::ovapp::test {

std::expected<void, OvAppError> ScriptRecorder::execute_script(std::string_view script) {
    std::lock_guard lock(mutex_);
    scripts_.emplace_back(script);
    return {};
}

std::expected<void, OvAppError> ScriptRecorder::load_html(std::string_view html) {
    std::lock_guard lock(mutex_);
    documents_.emplace_back(html);
    return {};
}

void ScriptRecorder::close(std::string_view webtag) {
    std::lock_guard lock(mutex_);
    closed_as_ = std::string(webtag);
}

std::vector<std::string> ScriptRecorder::scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
}

std::vector<std::string> ScriptRecorder::documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
}

std::string ScriptRecorder::closed_as() const {
    std::lock_guard lock(mutex_);
    return closed_as_;
}

std::expected<void, platform::PlatformError> RecordingSurfaceHost::present_app_surface(
    const SurfacePresentation& request) {
    std::lock_guard lock(mutex);
    presented.push_back(request);
    if (refuse) return std::unexpected(platform::PlatformError::platform("no window"));
    return {};
}

std::expected<void, platform::PlatformError> RecordingSurfaceHost::close_surface_windows_for(
    const std::string& app_id, std::uint64_t session_id) {
    std::lock_guard lock(mutex);
    closed.push_back(fmt::format("{}#{}", app_id, session_id));
    return {};
}

void RecordingSurfaceHost::invoke_surface_hook(const std::string& app_id) {
    std::lock_guard lock(mutex);
    brought_forward.push_back(app_id);
}

void RecordingSurfaceHost::post_ui_update(const std::string&) {}

void SessionFixture::SetUp() {
    HostFixture::SetUp();
    auto workers = test_worker_pool();
    receiver_ = std::move(workers.receiver);
    pool_ = std::move(workers.pool);
    surfaces_ = std::make_shared<RecordingSurfaceHost>();
    install_surface_host(surfaces_);
    install_page_webview_factory([this](const OvApp&, const PageInstance& page, const PageWebViewRequest& request) {
        auto webview = std::make_shared<ScriptRecorder>();
        std::lock_guard lock(webviews_mutex_);
        webviews_.emplace_back(page.path, webview);
        requests_.push_back(request);
        return std::expected<std::shared_ptr<PageWebView>, OvAppError>(webview);
    });
}

void SessionFixture::TearDown() {
    install_surface_host(nullptr);
    install_page_webview_factory(nullptr);
    HostFixture::TearDown();
}

std::shared_ptr<OvApp> SessionFixture::start_app(std::string_view app_id, std::string_view extra) {
    write_file(root() / "data" / "orvane" / "ovapps" / derive_fingermark(app_id, false) / "ovapp.json",
               shop_manifest(app_id, extra));
    return start_registered_app(app_id, platform_, pool_, *manager_);
}

std::vector<std::string> SessionFixture::sent() {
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

}  // namespace orvane::ovapp::test
