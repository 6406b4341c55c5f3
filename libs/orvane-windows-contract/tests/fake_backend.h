#pragma once
// A recording backend, installed once for the whole test process (the slot is
// once-set), shared by every test that needs a backend.
#include <orvane/windows/contract_registries.h>
#include <orvane/windows/host_backend.h>

#include <fmt/format.h>

#include <mutex>
#include <string>
#include <vector>

namespace orvane::windows::testing {

class FakeBackend final : public WindowsHostBackend {
public:
    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    BackendResult attach_docked_window(std::string_view w, std::string_view t, std::string_view a) override {
        return record(fmt::format("attach_docked_window {} {} {}", w, t, a));
    }
    BackendResult attach_docked_window_sized(std::string_view w, std::string_view t, std::string_view a,
                                             std::uint8_t e, std::optional<std::int32_t> width) override {
        return record(fmt::format("attach_docked_window_sized {} {} {} {} {}", w, t, a, e,
                                  width ? std::to_string(*width) : "none"));
    }
    BackendResult attach_docked_window_forced(std::string_view w, std::string_view t, std::string_view a,
                                              std::uint8_t e) override {
        return record(fmt::format("attach_docked_window_forced {} {} {} {}", w, t, a, e));
    }
    BackendResult present_surface(std::string_view key) override {
        return record(fmt::format("present_surface {}", key));
    }
    bool prefers_group_present() override { return false; }
    std::optional<std::string> main_window_owner_key() override {
        (void)record("main_window_owner_key");
        return "app.home:pages/index";
    }
    BackendResult present_surface_with(std::string_view key, std::string) override {
        return record(fmt::format("present_surface_with {}", key));
    }
    BackendResult show_floating_window(std::string_view, double, double, double, double, std::uint8_t) override {
        return record("show_floating_window");
    }
    BackendResult show_floating_window_anchored(std::string_view, double, double, double, double, std::uint8_t,
                                                std::optional<std::string_view>) override {
        return record("show_floating_window_anchored");
    }
    void focus_webview(std::string_view) override {}
    void focus_main_webview() override {}
    BackendResult configure_surface_interaction(std::string_view, bool, bool, bool) override { return {}; }
    BackendResult set_window_content_size(std::string_view, std::int32_t, std::int32_t) override { return {}; }
    BackendResult restore_group_main() override { return record("restore_group_main"); }
    BackendResult show_native_surface(std::string_view, std::string_view, std::string_view, std::uint8_t) override {
        return {};
    }
    BackendResult close_surface(std::string_view id) override { return record(fmt::format("close_surface {}", id)); }
    bool close_webview_surface(std::string_view webtag) override {
        (void)record(fmt::format("close_webview_surface {}", webtag));
        return true;
    }
    bool hide_tray_float() override { return false; }
    void show_tray_float() override {}
    BackendResult set_native_surface_message(std::string_view, std::string_view) override { return {}; }
    bool set_surface_items(std::string_view, std::vector<SurfaceItem>) override { return true; }
    bool set_native_surface_flag(std::string_view, std::uint8_t) override { return false; }
    bool invalidate_surface(std::string_view) override { return true; }
    bool is_surface_shown(std::string_view id) override {
        (void)record(fmt::format("is_surface_shown {}", id));
        return true;
    }
    std::optional<WindowGeometry> window_geometry_for_key(std::string_view) override { return std::nullopt; }
    std::expected<CaptureTarget, WebViewError> capture_target(std::string_view key) override {
        (void)record(fmt::format("capture_target {}", key));
        if (key == "missing") return std::unexpected(WebViewError::web_view("no window registered for missing"));
        CaptureTarget target;
        target.key = std::string(key);
        target.window = WindowHandle{7};
        return target;
    }
    BackendResult show_webview_window(std::string_view, std::string_view, std::uint8_t) override { return {}; }
    BackendResult open_surface_window(std::string_view, std::string_view, std::uint8_t, std::optional<std::int32_t>,
                                      std::optional<std::int32_t>) override {
        return {};
    }
    BackendResult open_surface_window_ex(std::string_view, std::string_view, std::uint8_t,
                                         std::optional<std::int32_t>, std::optional<std::int32_t>, bool) override {
        return {};
    }
    BackendResult present_webview_with_slide(std::string_view, std::string_view, std::uint8_t,
                                             std::uint8_t) override {
        return {};
    }
    BackendResult hide_webview_window(std::string_view webtag) override {
        return record(fmt::format("hide_webview_window {}", webtag));
    }
    bool request_layout(WindowHandle window) override { return window != WindowHandle::Null; }
    std::optional<ScreenGeometry> main_window_screen_geometry() override { return std::nullopt; }
    bool post_window_task(WindowHandle window, WindowTask task) override {
        (void)record(fmt::format("post_window_task {}", static_cast<std::uintptr_t>(window)));
        if (window == WindowHandle::Null) return false;  // released unrun
        task();  // this fake's "window thread" is the caller
        return true;
    }
    void refresh_surface_layout(std::string_view id) override {
        // A real layout pass reads the state registry; this proves the registry's
        // lock is not held during the call.
        auto state = lookup_surface_state_object(id);
        (void)record(fmt::format("refresh_surface_layout {} {}", id, state ? "found" : "absent"));
    }
    bool invalidate_surface_chrome(std::string_view id) override {
        (void)record(fmt::format("invalidate_surface_chrome {}", id));
        return true;
    }

private:
    BackendResult record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return {};
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The process's installed fake; installs it on first use.
inline FakeBackend& fake_backend() {
    static const std::shared_ptr<FakeBackend> fake = [] {
        auto f = std::make_shared<FakeBackend>();
        install_host_backend(f);
        return f;
    }();
    return *fake;
}

}  // namespace orvane::windows::testing
