/*
 * Stands in for the windows backend by turning calls into formatted lines in one list, in the
 * order in which they take the lock. Overrides that a test expects go through record() with their
 * arguments, and other operations that return a BackendResult go through unused(). Queries and
 * boolean operations mostly give a fixed answer and leave no line. A test drives the layer under
 * test, then reads the list through calls() or count_starting(). One mutex guards the list, so
 * calls may come from several threads.
 */
#pragma once
// A host backend for the surface layers' tests: every operation they call is
// recorded as a line of text; the others record "unexpected".
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <orvane/windows/host_backend.h>

namespace orvane::ovapp::testing {

namespace ws = orvane::windows;

class RecordingBackend final : public ws::WindowsHostBackend {
public:
    // Returns a copy made under the lock, so a test can walk it while other threads go on
    // recording.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Takes no lock itself because calls() does, and std::mutex can't be locked twice by one
    // thread. Matching is by plain prefix: "present_standalone_window" also counts lines of
    // present_standalone_window_styled, and an empty prefix counts every line. End the prefix with
    // a space to match a whole word.
    std::size_t count_starting(std::string_view prefix) {
        std::size_t n = 0;
        for (const auto& call : calls()) n += call.starts_with(prefix);
        return n;
    }

    // The height is left out of the line, so a test can't tell two heights apart. With edge 1 and
    // width 320 the line ends in "edge=1 width=320"; fmt prints the std::uint8_t as a number, not
    // as a character.
    ws::BackendResult present_surface_with_edge(std::string_view w, std::string_view t, std::string_view s,
                                                std::uint8_t e, std::uint32_t width, std::uint32_t) override {
        return record(fmt::format("present_surface_with_edge {} {} {} edge={} width={}", w, t, s, e, width));
    }
    // The second argument is not recorded; the line holds only the first, the third and the edge.
    ws::BackendResult present_aside_surface(std::string_view w, std::string_view, std::string_view s,
                                            std::uint8_t e) override {
        return record(fmt::format("present_aside_surface {} {} edge={}", w, s, e));
    }
    ws::BackendResult present_group_main(std::string_view w) override { return record(fmt::format("present_group_main {}", w)); }
    ws::BackendResult present_float_surface(std::string_view w, double width, double height, double wf, double hf,
                                            ws::FloatPlacement p) override {
        // The line is stored and the mutex released before on_float runs, so the hook may call
        // back into this backend or read calls() without deadlock. Its result replaces the
        // recorded one, yet the line stays even when the hook refuses. on_float is read without
        // the mutex, so set it before another thread can present a float.
        auto recorded = record(fmt::format("present_float_surface {} {} {} {} {} at={}", w, width, height, wf, hf, p));
        if (on_float) return on_float(w);
        return recorded;
    }
    // What a float's presentation does beside being recorded: a test's race or refusal.
    std::function<ws::BackendResult(std::string_view webtag)> on_float;
    ws::BackendResult configure_surface_interaction(std::string_view w, bool close, bool outside, bool modal) override {
        return record(fmt::format("configure_surface_interaction {} {} {} {}", w, close, outside, modal));
    }
    ws::BackendResult present_standalone_window_styled(std::string_view w, std::string_view t, bool activate,
                                                       std::optional<std::int32_t> width,
                                                       std::optional<std::int32_t> height, bool frameless) override {
        // Spells out a missing size, so that it differs from zero: width 640 with no height gives
        // "640xnone".
        const auto size = [](std::optional<std::int32_t> v) { return v ? std::to_string(*v) : std::string("none"); };
        return record(fmt::format("present_standalone_window_styled {} {} {} {}x{} frameless={}", w, t, activate,
                                  size(width), size(height), frameless));
    }
    ws::BackendResult hide_surface_window(std::string_view w) override { return record(fmt::format("hide_surface_window {}", w)); }

    ws::BackendResult present_declared_surface(std::string_view w, std::string_view t, std::string_view s) override {
        return record(fmt::format("present_declared_surface {} {} {}", w, t, s));
    }
    // A fixed answer that leaves no line, so looking for "unexpected" doesn't reveal that it was
    // asked.
    bool group_main_preferred() override { return false; }
    std::optional<std::string> main_window_owner_key() override { return std::nullopt; }
    ws::BackendResult present_group_main_for(std::string_view, std::string) override { return unused(); }
    ws::BackendResult present_anchored_float_surface(std::string_view, double, double, double, double, ws::FloatPlacement,
                                                     std::optional<std::string_view>) override {
        return unused();
    }
    void focus_surface_webview(std::string_view w) override { (void)record(fmt::format("focus_surface_webview {}", w)); }
    void focus_main_window_webview() override { (void)record("focus_main_window_webview"); }
    ws::BackendResult resize_surface_content(std::string_view, std::int32_t, std::int32_t) override { return unused(); }
    ws::BackendResult restore_main_group() override { return unused(); }
    ws::BackendResult register_native_surface(std::string_view, std::string_view, std::string_view, std::uint8_t) override {
        return unused();
    }
    ws::BackendResult close_surface(std::string_view s) override { return record(fmt::format("close_surface {}", s)); }
    // Answers true whether or not such a surface was ever presented; nothing here tracks surfaces.
    bool forget_surface_placement(std::string_view w) override {
        (void)record(fmt::format("forget_surface_placement {}", w));
        return true;
    }
    bool hide_tray_popup() override { return false; }
    bool show_tray_popup() override { return false; }
    ws::BackendResult set_native_surface_text(std::string_view, std::string_view) override { return unused(); }
    bool set_native_panel_items(std::string_view, std::vector<ws::NativePanelItem>) override { return false; }
    bool set_surface_keeps_below_visible(std::string_view, bool) override { return false; }
    bool repaint_chrome_item(std::string_view) override { return false; }
    bool is_surface_open(std::string_view) override { return false; }
    std::optional<ws::SurfaceGeometry> surface_geometry(std::string_view) override { return std::nullopt; }
    // Yields an error instead of made-up window data, and records nothing.
    std::expected<ws::SurfaceWindowInfo, ws::WebViewError> surface_window_info(std::string_view) override {
        return std::unexpected(ws::WebViewError::web_view("unused"));
    }
    ws::BackendResult present_in_host_window(std::string_view w, std::string_view t, bool activate) override {
        return record(fmt::format("present_in_host_window {} {} {}", w, t, activate));
    }
    ws::BackendResult present_standalone_window(std::string_view, std::string_view, bool, std::optional<std::int32_t>,
                                                std::optional<std::int32_t>) override {
        return unused();
    }
    ws::BackendResult navigate_with_slide(std::string_view w, std::string_view t, bool activate,
                                          std::uint8_t slide) override {
        return record(fmt::format("navigate_with_slide {} {} {} {}", w, t, activate, slide));
    }
    bool relayout_window(std::optional<ws::WindowHandle>) override { return false; }
    std::optional<ws::ScreenSurfaceGeometry> current_surface_screen_geometry() override { return std::nullopt; }
    // The task is dropped without being run, and false is returned.
    bool post_to_window_thread(ws::WindowHandle, ws::WindowTask) override { return false; }
    void layout_surface_window(std::string_view) override {}
    bool repaint_surface_header(std::string_view) override { return false; }

private:
    // Takes the finished text by value and moves it into the list, so no string_view argument has
    // to outlive its call. It locks the mutex, so it must not be called with the lock held.
    ws::BackendResult record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return {};
    }
    // Returns the same value as a recorded call, so the caller notices nothing; only the
    // "unexpected" line shows it, without naming the operation.
    ws::BackendResult unused() { return record("unexpected"); }

    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace orvane::ovapp::testing
