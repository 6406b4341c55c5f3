#pragma once
// The tests' neighbours: recording services with settable data, the
// contract's recording host backend, and a clean runtime per test.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <tuple>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_backend.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/testing/reset_hooks.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/shell/testing/reset_hooks.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/webtag.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::shell::runtime::test {

class FakeServices : public ShellServices {
public:
    // ---- data the tests set
    std::map<std::string, RunningOvapp, std::less<>> apps;
    std::map<std::string, PageView, std::less<>> pages;  // key "app|path"
    std::map<std::string, TabBarInfo, std::less<>> tab_bars;
    std::map<std::string, std::vector<SurfaceEntryInfo>, std::less<>> surface_entries;
    std::map<std::string, SurfacePresentation, std::less<>> presentations;
    std::map<std::string, windows::chrome::HostSurfaceContent, std::less<>> main_surfaces;
    std::optional<std::string> current_main;
    std::vector<BrowserTabChromeEntry> tabs;
    std::vector<BookmarkEntry> bookmarks;
    bool capsule_handled = true;
    bool present_succeeds = true;
    bool platform = true;
    std::expected<std::string, std::string> bookmark_result = std::string("b-new");
    std::expected<void, std::string> pin_result{};
    std::expected<void, std::string> navigate_result{};
    std::optional<OpenOutcome> open_outcome;  // none: the open never reports
    std::vector<windows::WindowHandle> live_windows;
    std::optional<windows::WindowHandle> main_window;
    int next_tab = 1;
    std::optional<double> live_width;

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    // ---- the services
    std::optional<RunningOvapp> find_running_ovapp(std::string_view id) override {
        const auto it = apps.find(id);
        if (it == apps.end()) return std::nullopt;
        return it->second;
    }
    std::vector<RunningOvapp> collect_running_ovapps() override {
        std::vector<RunningOvapp> out;
        for (const auto& [id, app] : apps) out.push_back(app);
        return out;
    }
    std::optional<PageView> page_view(std::string_view app, std::string_view path) override {
        const auto it = pages.find(fmt::format("{}|{}", app, path));
        if (it != pages.end()) return it->second;
        if (!auto_pages || !apps.contains(app)) return std::nullopt;
        PageView page;
        page.webtag = fmt::format("{}:{}", app, path);
        return page;
    }
    std::optional<TabBarInfo> current_tab_bar(std::string_view app) override {
        const auto it = tab_bars.find(app);
        if (it == tab_bars.end()) return std::nullopt;
        return it->second;
    }
    std::vector<SurfaceEntryInfo> app_surface_entries(std::string_view app) override {
        const auto it = surface_entries.find(app);
        return it == surface_entries.end() ? std::vector<SurfaceEntryInfo>{} : it->second;
    }
    std::optional<SurfacePresentation> app_surface_presentation(std::string_view app) override {
        const auto it = presentations.find(app);
        if (it == presentations.end()) return std::nullopt;
        return it->second;
    }
    std::optional<windows::chrome::HostSurfaceContent> find_app_surface(std::string_view,
                                                                        std::string_view id) override {
        const auto it = main_surfaces.find(id);
        if (it == main_surfaces.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> current_main_ovapp_id() override { return current_main; }
    std::optional<double> live_sidebar_width() override { return live_width; }
    std::optional<std::string> lookup_app_display_name(std::string_view id) override {
        const auto it = apps.find(id);
        if (it == apps.end()) return std::nullopt;
        return it->second.display_name;
    }
    bool run_capsule_action(std::string_view app, std::uint8_t kind, std::string_view arg) override {
        record(fmt::format("capsule {} {} {}", app, kind, arg));
        return capsule_handled;
    }
    void bring_ovapp_forward(std::string_view app) override { record(fmt::format("bring_forward {}", app)); }
    void clear_app_surface_focus(std::string_view app) override { record(fmt::format("clear_focus {}", app)); }
    void relayout_app_surface(std::string_view app) override { record(fmt::format("relayout {}", app)); }
    std::optional<windows::WindowHandle> main_window_if_usable() override { return main_window; }
    void open_main_ovapp(std::string_view app, std::string_view path, std::string_view owner, std::string_view surface,
                         std::function<void(OpenOutcome)> done) override {
        record(fmt::format("open_main {} '{}' {} {}", app, path, owner, surface));
        if (open_outcome) done(*open_outcome);
    }
    windows::BackendResult restore_covered_main_webview() override {
        record("restore_covered_main");
        return {};
    }
    void show_sidebar_full_notice(windows::WindowHandle window, std::string_view title,
                                  std::string_view message) override {
        record(fmt::format("notice {} {} | {}", static_cast<std::uintptr_t>(window), title, message));
    }
    void dismiss_tabbar_overflow(std::string_view) override {}
    void open_tabbar_overflow_sheet(windows::WindowHandle, windows::chrome::SidebarModel) override {
        record("overflow_sheet");
    }
    void open_address_editor(std::string_view tab, std::string_view initial, AddressCommitHandler handler) override {
        record(fmt::format("address_editor {} '{}'", tab, initial));
        last_address_handler = std::move(handler);
    }
    void run_chrome_action(const ChromeAction& a) override {
        record(
            fmt::format("action {} owner={} text={} second={} number={} list={} titles={} xy={},{} compact={} "
                        "window={}",
                        a.name, a.owner, a.text.value_or("-"), a.second.value_or("-"),
                        a.number ? std::to_string(*a.number) : "-", fmt::join(a.list, "+"), fmt::join(a.titles, "+"),
                        a.screen_x, a.screen_y, a.compact_group, static_cast<std::uintptr_t>(a.source_window)));
    }
    bool is_window(windows::WindowHandle w) override {
        return std::ranges::find(live_windows, w) != live_windows.end();
    }
    std::vector<BrowserTabChromeEntry> list_browser_tabs() override { return tabs; }
    bool browser_has_tab(std::string_view id) override {
        return std::ranges::any_of(tabs, [&](const BrowserTabChromeEntry& t) { return t.tab_id == id; });
    }
    void activate_tab_silently(std::string_view id) override { record(fmt::format("activate_tab {}", id)); }
    // Opens record "{call} {url} {owner}/{session} -> {new tab id}".
    std::string add_opened_tab(std::string_view call, std::string_view url, std::string_view owner,
                               std::uint64_t session) {
        auto id = fmt::format("tab-{}", next_tab++);
        record(fmt::format("{} {} {}/{} -> {}", call, url, owner, session, id));
        BrowserTabChromeEntry tab;
        tab.tab_id = id;
        tab.page_path = "/tabs/" + id;
        tab.url = std::string(url);
        tabs.push_back(tab);
        return id;
    }
    std::expected<std::string, std::string> open_owned_browser_tab(std::string_view url, std::string_view owner,
                                                                   std::uint64_t session) override {
        return add_opened_tab("open_tab", url, owner, session);
    }
    std::expected<std::string, std::string> open_owned_standalone_browser_tab(std::string_view url,
                                                                              std::string_view owner,
                                                                              std::uint64_t session) override {
        return add_opened_tab("open_standalone_tab", url, owner, session);
    }
    std::expected<std::string, std::string> open_new_tab_for_owner(std::string_view owner, std::uint64_t session,
                                                                   std::string_view url) override {
        return add_opened_tab("open_tab_for_owner", url, owner, session);
    }
    std::expected<std::string, std::string> open_browser_url_in_tab(std::string_view url,
                                                                    std::optional<std::string_view> tab) override {
        if (!tab) return add_opened_tab("open_browser_only_tab", url, "-", 0);
        record(fmt::format("load_in_tab {} {}", *tab, url));
        return std::string(*tab);
    }
    std::map<std::string, std::string, std::less<>> pinned_surfaces;
    std::optional<std::string> pinned_ovapp_surface_id(std::string_view app) override {
        const auto it = pinned_surfaces.find(app);
        if (it == pinned_surfaces.end()) return std::nullopt;
        return it->second;
    }
    std::set<windows::WindowHandle> shown_windows;  // visible and not minimised
    bool is_visible_not_minimised(windows::WindowHandle w) override { return shown_windows.contains(w); }
    std::expected<void, std::string> navigate_tab(std::string_view tab, std::string_view url) override {
        record(fmt::format("navigate {} {}", tab, url));
        return navigate_result;
    }
    std::vector<BookmarkEntry> bookmarks_snapshot() override { return bookmarks; }
    void handle_bookmarks_command(std::string_view json) override { record(fmt::format("bookmarks {}", json)); }
    bool platform_installed() override { return platform; }
    std::expected<std::string, std::string> bookmark_page(std::string_view url,
                                                          std::optional<std::string> title) override {
        record(fmt::format("bookmark_page {} {}", url, title.value_or("-")));
        return bookmark_result;
    }
    std::expected<void, std::string> set_bookmark_pinned(std::string_view id, bool pinned) override {
        record(fmt::format("set_pinned {} {}", id, pinned));
        return pin_result;
    }
    bool cache_favicon(std::string_view url, const std::vector<std::uint8_t>& bytes) override {
        record(fmt::format("cache_favicon {} {}", url, bytes.size()));
        return true;
    }
    void notify_bookmarks_changed() override { record("bookmarks_changed"); }
    void close_tab_switcher_after_layout(windows::WindowHandle w) override {
        record(fmt::format("close_switcher {}", static_cast<std::uintptr_t>(w)));
    }

    // ---- browser tabs, presentation and surfaces (set by the tests)
    bool auto_pages = true;  // page_view of a running app's page without an entry: "{app}:{path}"
    std::optional<std::string> current_tab;
    std::optional<std::string> active_tab;  // discarding it fails
    std::set<std::string, std::less<>> webviews;
    std::set<std::string, std::less<>> ready;  // tags whose readiness script answers true
    std::vector<std::string> scripts;          // readiness scripts, in order
    std::expected<void, std::string> restore_result{};
    windows::BackendResult cover_result{};
    bool activate_ok = true;
    std::optional<std::expected<std::vector<std::string>, std::string>> close_result;  // none: removes the surface
    std::set<std::string, std::less<>> shown_in_home;
    std::map<std::string, std::string, std::less<>> surface_texts;
    std::expected<bool, std::string> group_restored = false;

    windows::BackendResult present_surface(std::string_view tag) override {
        record(fmt::format("present_main {}", windows::webtag_app_id(tag)));
        if (present_succeeds) return {};
        return std::unexpected(windows::WebViewError::web_view("present failed"));
    }
    std::optional<std::string> main_browser_current_tab() override { return current_tab; }
    std::expected<void, std::string> restore_browser_tab(std::string_view tab) override {
        record(fmt::format("restore_tab {}", tab));
        return restore_result;
    }
    void set_active_browser_tab(std::string_view tab) override { record(fmt::format("set_active {}", tab)); }
    std::expected<void, std::string> discard_browser_tab(std::string_view tab) override {
        if (active_tab == tab) return std::unexpected(std::string("cannot discard the active browser tab"));
        record(fmt::format("discard {}", tab));
        return {};
    }
    std::expected<void, std::string> close_browser_tab(std::string_view tab) override {
        record(fmt::format("close_tab {}", tab));
        std::erase_if(tabs, [&](const BrowserTabChromeEntry& e) { return e.tab_id == tab; });
        return {};
    }
    std::set<std::string, std::less<>> aside_panels;
    bool is_aside_panel_surface(std::string_view key) override { return aside_panels.contains(key); }
    std::set<std::string, std::less<>> standalone;
    bool is_standalone_tab(std::string_view tab) override { return standalone.contains(tab); }
    // Web addresses compare without a trailing "/".
    std::string normalised_url(std::string_view url) override {
        if (url.ends_with('/')) url.remove_suffix(1);
        return std::string(url);
    }
    bool has_webview(std::string_view tag) override { return webviews.contains(tag); }
    void evaluate_readiness(std::string_view tag, std::string script, std::function<void(bool)> done) override {
        scripts.push_back(script);
        done(ready.contains(tag));
    }
    windows::BackendResult present_group_main_cover(std::string_view tag) override {
        record(fmt::format("cover {}", tag));
        return cover_result;
    }
    bool activate_app_main_surface(std::string_view owner, std::string_view surface) override {
        record(fmt::format("activate_surface {} {}", owner, surface));
        return activate_ok;
    }
    std::expected<std::vector<std::string>, std::string> close_app_surface_for_reason(std::string_view owner,
                                                                                     std::string_view surface,
                                                                                     std::string_view reason) override {
        record(fmt::format("close_surface {} {} {}", owner, surface, reason));
        if (close_result) return *close_result;
        return std::vector<std::string>{std::string(surface)};
    }
    std::expected<void, std::string> close_ovapp(std::string_view app) override {
        record(fmt::format("close_ovapp {}", app));
        if (auto it = apps.find(app); it != apps.end()) apps.erase(it);
        return {};
    }
    bool ovapp_shown_in_home_main(std::string_view app) override { return shown_in_home.contains(app); }
    bool set_surface_record_text(std::string_view, std::string_view surface, std::string_view text) override {
        auto& held = surface_texts[std::string(surface)];
        if (held == text) return false;
        held = text;
        return true;
    }
    void publish_app_surfaces(std::string_view owner) override { record(fmt::format("publish_surfaces {}", owner)); }
    std::expected<bool, std::string> restore_shell_main_group() override {
        record("restore_group");
        return group_restored;
    }
    void focus_main_ovapp(std::string_view app) override { record(fmt::format("focus_main {}", app)); }
    void start_open_pinned_ovapp(std::string_view app) override { record(fmt::format("open_pinned {}", app)); }
    bool promote_aside_to_main(std::string_view app, std::string_view surface) override {
        record(fmt::format("promote {} {}", app, surface));
        return false;
    }
    bool aside_close_ends_app = false;
    void close_aside(std::string_view app) override {
        record(fmt::format("close_aside {}", app));
        if (aside_close_ends_app) apps.erase(std::string(app));
    }

    AddressCommitHandler last_address_handler;

    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Time that moves only when a test moves it: tasks run in due order.
class ManualTimer : public ShellTimer {
public:
    void after(std::chrono::nanoseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        delays.push_back(delay);
        queue_.push_back({now_ + delay, next_++, std::move(task)});
    }
    // Runs every task due within `by` (tasks they schedule included), then sets the time.
    void advance(std::chrono::nanoseconds by) {
        std::unique_lock lock(mutex_);
        const auto end = now_ + by;
        for (;;) {
            auto due = std::ranges::min_element(queue_, [](const Entry& a, const Entry& b) {
                return std::tie(a.at, a.seq) < std::tie(b.at, b.seq);
            });
            if (due == queue_.end() || due->at > end) break;
            now_ = due->at;
            auto task = std::move(due->task);
            queue_.erase(due);
            lock.unlock();
            task();
            lock.lock();
        }
        now_ = end;
    }
    void run_ready() { advance(std::chrono::nanoseconds(0)); }
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    std::vector<std::chrono::nanoseconds> delays;

private:
    struct Entry {
        std::chrono::nanoseconds at;
        std::uint64_t seq;
        std::function<void()> task;
    };
    std::mutex mutex_;
    std::chrono::nanoseconds now_{0};
    std::uint64_t next_ = 0;
    std::vector<Entry> queue_;
};

// What a completion received: "ok", the error's display text, or "none" while uncalled.
struct Completion {
    std::shared_ptr<std::string> got = std::make_shared<std::string>("none");
    PlatformCompletion callback() {
        return [got = got](std::expected<void, platform::PlatformError> r) {
            *got = r ? "ok" : platform::to_string(r.error());
        };
    }
};

// A main-browser tab at `url` (by default a page named after the id), session 1.
inline BrowserTabChromeEntry browser_tab(std::string id, std::optional<std::string> url = std::nullopt,
                                         bool compact = false) {
    BrowserTabChromeEntry entry;
    entry.tab_id = id;
    entry.page_path = "/tabs/" + id;
    entry.url = url.value_or("https://example.com/" + id);
    entry.instance = 1;
    entry.compact_group = compact;
    return entry;
}

inline RunningOvapp running(std::string id, std::string current_page = "pages/index") {
    RunningOvapp app;
    app.app_id = id;
    app.status = "opened";
    app.display_name = id + " name";
    app.current_page_path = current_page;
    app.initial_page_path = "pages/index";
    app.session_id = 1;
    return app;
}

inline ChromeEvent event(std::string name, nlohmann::ordered_json payload = nullptr) {
    ChromeEvent e;
    e.name = std::move(name);
    if (!payload.is_null()) e.payload = std::move(payload);
    return e;
}

class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::reset_shell_runtime_state();
        shell::testing::reset_active_shell_state();
        windows::chrome::set_home_control_app_id(std::nullopt);
        install_aside_panel_handler(nullptr);
        services = std::make_shared<FakeServices>();
        install_shell_services(services);
        timer = std::make_shared<ManualTimer>();
        install_shell_timer(timer);
        set_live_browser_tab_limit_for_testing(std::nullopt);
        (void)windows::testing::fake_backend().take_calls();
        (void)logs.take();
    }
    void TearDown() override {
        install_shell_services(nullptr);
        install_shell_timer(nullptr);
        shell::testing::reset_active_shell_state();
        windows::chrome::set_home_control_app_id(std::nullopt);
    }

    // An active shell state in a fresh folder holding `pins`.
    void init_shell_state(std::vector<ShellPinTarget> pins = {}) {
        state_dir = temp.path() / "state";
        std::filesystem::remove_all(state_dir);
        LoadedShellState loaded;
        loaded.pins.items = std::move(pins);
        init_active_shell_state(state_dir, loaded, nullptr);
    }

    // The records logged since the last call, as "LEVEL message".
    std::vector<std::string> log_lines() {
        static constexpr std::array<std::string_view, 5> kLevels{"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
        std::vector<std::string> out;
        for (const auto& r : logs.take()) {
            const auto level = static_cast<std::size_t>(r.level());
            out.push_back(fmt::format("{} {}", level < kLevels.size() ? kLevels[level] : "?", r.message()));
        }
        return out;
    }

    std::shared_ptr<FakeServices> services;
    std::shared_ptr<ManualTimer> timer;
    log::testing::LogCapture logs;
    ostrel::testing::TempDir temp;
    std::filesystem::path state_dir;
};

}  // namespace orvane::shell::runtime::test
