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

    BackendResult present_declared_surface(std::string_view w, std::string_view t, std::string_view s) override {
        return record(fmt::format("present_declared_surface {} {} {}", w, t, s));
    }
    BackendResult present_surface_with_edge(std::string_view w, std::string_view t, std::string_view s,
                                            std::uint8_t e, std::uint32_t width, std::uint32_t height) override {
        return record(fmt::format("present_surface_with_edge {} {} {} {} {}x{}", w, t, s, e, width, height));
    }
    BackendResult present_aside_surface(std::string_view w, std::string_view t, std::string_view s,
                                        std::uint8_t e) override {
        return record(fmt::format("present_aside_surface {} {} {} {}", w, t, s, e));
    }
    BackendResult present_group_main(std::string_view webtag) override {
        return record(fmt::format("present_group_main {}", webtag));
    }
    bool group_main_preferred() override { return false; }
    std::optional<std::string> main_window_owner_key() override {
        (void)record("main_window_owner_key");
        return "app.home:pages/index";
    }
    BackendResult present_group_main_for(std::string_view webtag, std::string) override {
        return record(fmt::format("present_group_main_for {}", webtag));
    }
    BackendResult present_float_surface(std::string_view, double, double, double, double, FloatPlacement) override {
        return record("present_float_surface");
    }
    BackendResult present_anchored_float_surface(std::string_view, double, double, double, double, FloatPlacement,
                                                 std::optional<std::string_view>) override {
        return record("present_anchored_float_surface");
    }
    void focus_surface_webview(std::string_view) override {}
    void focus_main_window_webview() override {}
    BackendResult configure_surface_interaction(std::string_view, bool, bool, bool) override { return {}; }
    BackendResult resize_surface_content(std::string_view, std::int32_t, std::int32_t) override { return {}; }
    BackendResult restore_main_group() override { return record("restore_main_group"); }
    BackendResult register_native_surface(std::string_view, std::string_view, std::string_view,
                                          std::uint8_t) override {
        return {};
    }
    BackendResult close_surface(std::string_view id) override { return record(fmt::format("close_surface {}", id)); }
    bool forget_surface_placement(std::string_view webtag) override {
        (void)record(fmt::format("forget_surface_placement {}", webtag));
        return true;
    }
    bool hide_tray_popup() override { return false; }
    bool show_tray_popup() override { return false; }
    BackendResult set_native_surface_text(std::string_view, std::string_view) override { return {}; }
    bool set_native_panel_items(std::string_view, std::vector<NativePanelItem>) override { return true; }
    bool set_surface_keeps_below_visible(std::string_view, bool) override { return false; }
    bool repaint_chrome_item(std::string_view) override { return true; }
    bool is_surface_open(std::string_view id) override {
        (void)record(fmt::format("is_surface_open {}", id));
        return true;
    }
    std::optional<SurfaceGeometry> surface_geometry(std::string_view) override { return std::nullopt; }
    std::expected<SurfaceWindowInfo, WebViewError> surface_window_info(std::string_view webtag) override {
        (void)record(fmt::format("surface_window_info {}", webtag));
        if (webtag == "missing") return std::unexpected(WebViewError::web_view("no window registered for missing"));
        SurfaceWindowInfo info;
        info.webtag = std::string(webtag);
        info.window = WindowHandle{7};
        return info;
    }
    BackendResult present_in_host_window(std::string_view, std::string_view, bool) override { return {}; }
    BackendResult present_standalone_window(std::string_view, std::string_view, bool, std::optional<std::int32_t>,
                                            std::optional<std::int32_t>) override {
        return {};
    }
    BackendResult present_standalone_window_styled(std::string_view, std::string_view, bool,
                                                   std::optional<std::int32_t>, std::optional<std::int32_t>,
                                                   bool) override {
        return {};
    }
    BackendResult navigate_with_slide(std::string_view, std::string_view, bool, std::uint8_t) override { return {}; }
    BackendResult hide_surface_window(std::string_view webtag) override {
        return record(fmt::format("hide_surface_window {}", webtag));
    }
    bool relayout_window(std::optional<WindowHandle> window) override { return window && *window != WindowHandle::Null; }
    std::optional<ScreenSurfaceGeometry> current_surface_screen_geometry() override { return std::nullopt; }
    bool post_to_window_thread(WindowHandle window, WindowTask task) override {
        (void)record(fmt::format("post_to_window_thread {}", static_cast<std::uintptr_t>(window)));
        if (window == WindowHandle::Null) return false;  // released unrun
        task();  // this fake's "window thread" is the caller
        return true;
    }
    void layout_surface_window(std::string_view webtag) override {
        // A real layout pass reads the state registry; this proves the registry's
        // lock is not held during the call.
        auto state = lookup_surface_state_object(webtag);
        (void)record(fmt::format("layout_surface_window {} {}", webtag, state ? "found" : "absent"));
    }
    bool repaint_surface_header(std::string_view id) override {
        (void)record(fmt::format("repaint_surface_header {}", id));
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
