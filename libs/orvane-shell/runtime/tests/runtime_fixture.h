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
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/runtime/testing/reset_hooks.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/shell/testing/reset_hooks.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/webtag.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::shell::runtime::test {

class FakeServices : public testing::NotThereServices {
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
    std::expected<std::string, ShellError> bookmark_result = std::string("b-new");
    std::expected<void, ShellError> pin_result{};
    std::expected<void, ShellError> navigate_result{};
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
    std::expected<std::string, ShellError> open_owned_browser_tab(std::string_view url, std::string_view owner,
                                                                   std::uint64_t session) override {
        return add_opened_tab("open_tab", url, owner, session);
    }
    std::expected<std::string, ShellError> open_owned_standalone_browser_tab(std::string_view url,
                                                                              std::string_view owner,
                                                                              std::uint64_t session) override {
        return add_opened_tab("open_standalone_tab", url, owner, session);
    }
    std::expected<std::string, ShellError> open_new_tab_for_owner(std::string_view owner, std::uint64_t session,
                                                                   std::string_view url) override {
        return add_opened_tab("open_tab_for_owner", url, owner, session);
    }
    std::expected<std::string, ShellError> open_browser_url_in_tab(std::string_view url,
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
    std::expected<void, ShellError> navigate_tab(std::string_view tab, std::string_view url) override {
        record(fmt::format("navigate {} {}", tab, url));
        return navigate_result;
    }
    std::vector<BookmarkEntry> bookmarks_snapshot() override { return bookmarks; }
    void handle_bookmarks_command(std::string_view json) override { record(fmt::format("bookmarks {}", json)); }
    bool platform_installed() override { return platform; }
    std::expected<std::string, ShellError> bookmark_page(std::string_view url,
                                                          std::optional<std::string> title) override {
        record(fmt::format("bookmark_page {} {}", url, title.value_or("-")));
        return bookmark_result;
    }
    std::expected<void, ShellError> set_bookmark_pinned(std::string_view id, bool pinned) override {
        record(fmt::format("set_pinned {} {}", id, pinned));
        return pin_result;
    }
    bool cache_favicon(std::string_view url, const std::vector<std::uint8_t>& bytes) override {
        record(fmt::format("cache_favicon {} {}", url, bytes.size()));
        return true;
    }
    void notify_bookmarks_changed() override { record("bookmarks_changed"); }
    std::set<std::string, std::less<>> bookmarked;
    bool bookmarks_on = true;
    bool tab_commands_work = false;
    std::map<std::string, std::string, std::less<>> surface_tabs;  // surface id -> browser tab id
    std::optional<std::string> surface_browser_tab_id(std::string_view surface) override {
        const auto it = surface_tabs.find(surface);
        if (it == surface_tabs.end()) return std::nullopt;
        return it->second;
    }
    std::map<std::string, OvappInfo, std::less<>> infos;
    std::map<std::string, OvappMenuEntries, std::less<>> menu_entries;
    std::optional<OvappInfo> ovapp_info(std::string_view app) override {
        const auto it = infos.find(app);
        if (it == infos.end()) return std::nullopt;
        return it->second;
    }
    std::optional<OvappMenuEntries> ovapp_menu_entries(std::string_view app) override {
        const auto it = menu_entries.find(app);
        if (it == menu_entries.end()) return std::nullopt;
        return it->second;
    }
    bool is_bookmarked(std::string_view url) override { return bookmarked.contains(url); }
    bool bookmarks_enabled() override { return bookmarks_on; }
    std::expected<bool, ShellError> toggle_bookmark(std::string_view url, std::string_view title) override {
        record(fmt::format("toggle_bookmark {} {}", url, title));
        return true;
    }
    std::expected<void, ShellError> run_tab_command(std::string_view tab, TabCommand command) override {
        static constexpr std::array<std::string_view, 3> kNames{"back", "forward", "reload"};
        record(fmt::format("tab_{} {}", kNames[static_cast<std::size_t>(command)], tab));
        if (!tab_commands_work) return std::unexpected(ShellError::unavailable("browser is not available"));
        return {};
    }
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
    std::expected<void, ShellError> restore_result{};
    windows::BackendResult cover_result{};
    bool activate_ok = true;
    std::optional<std::expected<std::vector<std::string>, ShellError>> close_result;  // none: removes the surface
    std::set<std::string, std::less<>> shown_in_home;
    std::map<std::string, std::string, std::less<>> surface_texts;
    std::expected<bool, windows::WebViewError> group_restored = false;

    windows::BackendResult present_surface(std::string_view tag) override {
        record(fmt::format("present_main {}", windows::webtag_app_id(tag)));
        if (present_succeeds) return {};
        return std::unexpected(windows::WebViewError::web_view("present failed"));
    }
    std::optional<std::string> main_browser_current_tab() override { return current_tab; }
    std::expected<void, ShellError> restore_browser_tab(std::string_view tab) override {
        record(fmt::format("restore_tab {}", tab));
        return restore_result;
    }
    void set_active_browser_tab(std::string_view tab) override { record(fmt::format("set_active {}", tab)); }
    std::expected<void, ShellError> discard_browser_tab(std::string_view tab) override {
        if (active_tab == tab) return std::unexpected(ShellError::refused("cannot discard the active browser tab"));
        record(fmt::format("discard {}", tab));
        return {};
    }
    std::expected<void, ShellError> close_browser_tab(std::string_view tab) override {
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
    // The fresh surfaces presented behind a snapshot (each also recorded as its cover).
    std::vector<std::string> guarded;
    windows::BackendResult present_group_main_cover_guarded(std::string_view tag) override {
        guarded.emplace_back(tag);
        return present_group_main_cover(tag);
    }
    bool activate_app_main_surface(std::string_view owner, std::string_view surface) override {
        record(fmt::format("activate_surface {} {}", owner, surface));
        return activate_ok;
    }
    std::expected<std::vector<std::string>, ShellError> close_app_surface_for_reason(std::string_view owner,
                                                                                     std::string_view surface,
                                                                                     std::string_view reason) override {
        record(fmt::format("close_surface {} {} {}", owner, surface, reason));
        if (close_result) return *close_result;
        return std::vector<std::string>{std::string(surface)};
    }
    std::expected<void, ShellError> close_ovapp(std::string_view app) override {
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
    std::expected<bool, windows::WebViewError> restore_shell_main_group() override {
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

    // ---- side panels and asides (set by the tests)
    std::map<std::string, SurfaceTarget, std::less<>> declared;
    bool withdraw_result = true;
    std::expected<void, ShellError> promote_result{};
    std::map<std::string, std::vector<std::string>, std::less<>> visible_asides;  // by app
    std::set<std::string, std::less<>> home_native_panels;
    windows::BackendResult native_panel_result{};
    std::set<std::string, std::less<>> open_surfaces;  // surfaces the backend holds
    std::map<std::string, windows::WebViewError, std::less<>> backend_close_errors;
    std::map<std::string, ShellError, std::less<>> close_windows_errors;
    std::vector<SurfaceTarget> terminal_panels;
    bool terminal_switch = false;
    std::optional<std::string> main_webtag;

    std::optional<SurfaceTarget> declared_surface(std::string_view id) override {
        const auto it = declared.find(id);
        if (it == declared.end()) return std::nullopt;
        return it->second;
    }
    bool withdraw_aside_panel_page(std::string_view key) override {
        record(fmt::format("withdraw {}", key));
        return withdraw_result;
    }
    void restore_aside_panel_page(std::string_view key) override { record(fmt::format("restore_panel {}", key)); }
    std::expected<void, ShellError> promote_ovapp_aside(std::string_view app) override {
        record(fmt::format("promote_aside {}", app));
        return promote_result;
    }
    void update_aside_panel_edge(std::string_view key, std::uint8_t edge) override {
        record(fmt::format("panel_edge {} {}", key, edge));
    }
    void place_aside_surface(std::string_view app, std::string_view id, std::string_view edge, bool native) override {
        record(fmt::format("place {} {} {} {}", app, id, edge, native ? "native" : "app"));
    }
    void focus_app_surface(std::string_view app, std::string_view id) override {
        record(fmt::format("focus_surface {} {}", app, id));
    }
    std::expected<void, ShellError> close_surface_windows_for(std::string_view app) override {
        record(fmt::format("close_windows {}", app));
        if (auto it = close_windows_errors.find(app); it != close_windows_errors.end())
            return std::unexpected(it->second);
        return {};
    }
    void raise_app_in_stack(std::string_view app) override { record(fmt::format("raise {}", app)); }
    void show_host_window(windows::WindowHandle w) override {
        record(fmt::format("show_window {}", static_cast<std::uintptr_t>(w)));
    }
    std::vector<std::string> visible_aside_surfaces(std::string_view app) override {
        const auto it = visible_asides.find(app);
        return it == visible_asides.end() ? std::vector<std::string>{} : it->second;
    }
    bool is_home_native_panel(std::string_view id) override { return home_native_panels.contains(id); }
    windows::BackendResult show_native_panel(std::string_view id, std::string_view title,
                                                       std::string_view message, std::uint8_t edge) override {
        record(fmt::format("native_panel {} '{}' {} {}", id, title, message, edge));
        if (native_panel_result) open_surfaces.insert(std::string(id));
        return native_panel_result;
    }
    bool backend_has_surface(std::string_view id) override { return open_surfaces.contains(id); }
    windows::BackendResult backend_close_surface(std::string_view id) override {
        record(fmt::format("backend_close {}", id));
        if (auto it = backend_close_errors.find(id); it != backend_close_errors.end())
            return std::unexpected(it->second);
        if (auto it = open_surfaces.find(id); it != open_surfaces.end()) open_surfaces.erase(it);
        return {};
    }
    std::vector<SurfaceTarget> declared_terminal_panels() override { return terminal_panels; }
    bool terminal_capability() override { return terminal_switch; }
    std::optional<std::string> current_main_webtag() override { return main_webtag; }

    // ---- hook hand-overs (set by the tests)
    std::expected<void, ShellError> visibility_result{};
    std::optional<std::string> active_app;
    std::set<std::string, std::less<>> maximized_layers;  // "{app} {layer}"
    bool release_result = false;
    void notify_page_surface_closed(std::string_view page, std::uint8_t code) override {
        record(fmt::format("page_closed {} {}", page, code));
    }
    std::expected<void, ShellError> notify_page_visibility(std::string_view page, bool visible) override {
        record(fmt::format("page_visibility {} {}", page, visible));
        return visibility_result;
    }
    std::optional<std::string> active_ovapp_id() override { return active_app; }
    void dispatch_surface_closed_event(std::string_view id, std::string_view reason) override {
        record(fmt::format("surface_closed_event {} {}", id, reason));
    }
    void set_layer_collapsed(std::string_view app, std::string_view layer, bool collapsed) override {
        record(fmt::format("collapse {} {} {}", app, layer, collapsed));
    }
    bool layer_maximized(std::string_view app, std::string_view layer) override {
        return maximized_layers.contains(fmt::format("{} {}", app, layer));
    }
    void set_layer_maximized(std::string_view app, std::string_view layer, bool maximized) override {
        record(fmt::format("maximize {} {} {}", app, layer, maximized));
    }
    bool release_hidden_presentation(std::string_view app, std::uint64_t token) override {
        record(fmt::format("release_hidden {} {}", app, token));
        return release_result;
    }
    void fire_app_hidden(std::string_view app) override { record(fmt::format("fire_hidden {}", app)); }
    bool set_pull_to_refresh(std::string_view tag, bool start) override {
        record(fmt::format("pull_to_refresh {} {}", tag, start));
        return true;
    }
    std::uint8_t appearance = 0;
    std::uint8_t current_host_appearance() override { return appearance; }
    std::vector<std::string> list_webview_keys() override { return {webviews.begin(), webviews.end()}; }
    void set_webview_color_scheme(std::string_view key, std::uint8_t scheme) override {
        record(fmt::format("color_scheme {} {}", key, scheme));
    }
    void reapply_window_appearance() override { record("reapply_appearance"); }

    // ---- what the entry menus call (set by the tests)
    std::optional<ShellError> pins_error;
    std::map<std::string, ShellError, std::less<>> demote_errors;  // by app
    std::map<std::string, ShellError, std::less<>> cache_errors;   // by app
    std::optional<platform::PlatformError> dock_error;
    std::optional<ShellError> undock_error;
    std::optional<ShellError> side_open_error;
    int clipboard_busy = 0;  // how many writes find the clipboard held
    std::vector<std::string> clipboard;
    std::set<std::string, std::less<>> panel_records;  // surfaces with a window record

    std::expected<void, ShellError> mutate_pins(const ShellPinTarget& target, bool pinned) override {
        record(fmt::format("mutate_pins {} {} {}", kind_name(target.kind), target.key, pinned));
        if (pins_error) return std::unexpected(*pins_error);
        return {};
    }
    void register_aside_panel_page(std::string_view app, std::string_view page, std::string_view name) override {
        record(fmt::format("register_panel_page {} {} '{}'", app, page, name));
    }
    std::expected<void, ShellError> demote_app_main_to_aside(std::string_view app,
                                                              std::optional<std::string_view> target) override {
        record(fmt::format("demote {} {}", app, target.value_or("-")));
        if (auto it = demote_errors.find(app); it != demote_errors.end()) return std::unexpected(it->second);
        return {};
    }
    std::expected<void, ShellError> clear_ovapp_cache_dir(std::string_view app) override {
        record(fmt::format("clear_cache {}", app));
        if (auto it = cache_errors.find(app); it != cache_errors.end()) return std::unexpected(it->second);
        return {};
    }
    std::expected<void, ShellError> restart_ovapp(std::string_view app) override {
        record(fmt::format("restart {}", app));
        return {};
    }
    std::expected<void, platform::PlatformError> dock_browser_tab(std::string_view tab, std::string_view app,
                                                                  std::uint64_t session) override {
        record(fmt::format("dock {} {}/{}", tab, app, session));
        if (dock_error) return std::unexpected(*dock_error);
        standalone.insert(std::string(tab));
        return {};
    }
    std::expected<void, ShellError> move_tab_to_main_browser(std::string_view tab) override {
        record(fmt::format("undock {}", tab));
        if (undock_error) return std::unexpected(*undock_error);
        if (auto it = standalone.find(tab); it != standalone.end()) standalone.erase(it);
        return {};
    }
    std::expected<void, ShellError> open_browser_side_panel_surface(std::string_view app, std::string_view surface,
                                                                     std::string_view tab,
                                                                     std::string_view url) override {
        record(fmt::format("open_side_surface {} {} {} '{}'", app, surface, tab, url));
        if (side_open_error) return std::unexpected(*side_open_error);
        return {};
    }
    bool write_clipboard_text(std::string_view text) override {
        record(fmt::format("clipboard_try {}", text));
        if (clipboard_busy > 0) {
            --clipboard_busy;
            return false;
        }
        clipboard.emplace_back(text);
        return true;
    }
    bool forget_surface_browser_panel(std::string_view surface) override {
        record(fmt::format("forget_panel {}", surface));
        return panel_records.contains(surface);
    }
    void remove_aside_surface(std::string_view surface) override { record(fmt::format("remove_aside {}", surface)); }
    void invoke_surface_session_hook(std::string_view surface, std::string_view event) override {
        record(fmt::format("session_hook {} {}", surface, event));
    }
    void sync_aside_panel() override { record("sync_aside_panel"); }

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

// Whether the recorded calls hold `call`.
inline bool has_call(const std::vector<std::string>& calls, std::string_view call) {
    return std::ranges::find(calls, call) != calls.end();
}

// A declared mini-app surface.
inline SurfaceTarget declared_ovapp(std::string id, std::string app, std::string page_path = {},
                                    std::optional<std::string> page_name = std::nullopt) {
    SurfaceTarget t;
    t.kind = SurfaceTarget::Kind::DeclaredOvapp;
    t.id = std::move(id);
    t.app_id = std::move(app);
    t.page_path = std::move(page_path);
    t.page_name = std::move(page_name);
    return t;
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
        ASSERT_TRUE(install_shell_services(shell_services_of(services)));
        timer = std::make_shared<ManualTimer>();
        install_shell_timer(timer);
        set_live_browser_tab_limit_for_testing(std::nullopt);
        (void)windows::testing::fake_backend().take_calls();
        (void)logs.take();
    }
    void TearDown() override {
        shell::runtime::testing::install_not_there_shell_services();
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
