/*
 * Runs the shell runtime in tests against a recording double of its services, a timer moved by
 * hand and a fixture that installs both. A test sets public data on the double, calls runtime
 * code, and compares the lines that take() returns. Some calls also change that data, so a tab
 * opened by the runtime appears in its later queries. Delayed work waits in the timer until the
 * test calls advance() or run_ready(). The doubles are installed process-wide, so runtime code has
 * to run between the fixture's SetUp and TearDown. Small builders fill in entries with defaults
 * the tests can share.
 */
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
#include <optional>
#include <string>
#include <vector>

#include "orvane/windows/testing/fake_backend.h"
#include "orvane/log/testing/log_capture.h"
#include "orvane/shell/runtime/browser_tabs.h"
#include "orvane/shell/runtime/chrome_events.h"
#include "orvane/shell/runtime/layout.h"
#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/shell_runtime_state.h"
#include "orvane/shell/runtime/testing/not_there_services.h"
#include "orvane/shell/runtime/state.h"
#include "orvane/shell/shell_runtime.h"
#include "orvane/windows/chrome/support.h"
#include "orvane/windows/webtag.h"
#include "orvane/windows/windows_contract.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::shell::runtime::test {

// Queries are answered from the public maps and flags; actions leave a line through record(). A
// service that is not overridden here keeps the base class's behaviour. The data fields have no
// lock, so a test should set them before it starts code that reads them on another thread.
class FakeServices : public testing::NotThereServices {
public:
    // The services are out of line (runtime_fixture.cpp): they compile once, not
    // in every batch that derives a double of its own from this one.
    ~FakeServices() override;

    // ---- data the tests set
    std::map<std::string, RunningOvapp, std::less<>> apps;
    std::map<std::string, PageView, std::less<>> pages;  // key "app|path"
    std::map<std::string, TabBarInfo, std::less<>> tab_bars;
    std::map<std::string, std::vector<SurfaceEntryInfo>, std::less<>> surface_entries;
    std::map<std::string, SurfacePresentation, std::less<>> presentations;
    std::map<std::string, windows::chrome::HostSurfaceContent, std::less<>> main_surfaces;
    // Stays as the test set it: open_main_ovapp() and focus_main_ovapp() record their call without
    // changing it.
    std::optional<std::string> current_main;
    // The browser's tab list for a test: add_opened_tab() appends, close_browser_tab() removes,
    // list_browser_tabs() and browser_has_tab() read. A test may fill it beforehand.
    std::vector<BrowserTabChromeEntry> tabs;
    std::vector<BookmarkEntry> bookmarks;
    bool capsule_handled = true;
    // Set to false, present_surface() still records its line but returns a web view error,
    // "present failed".
    bool present_succeeds = true;
    bool platform = true;
    // Holds either the id a new bookmark gets or an error; assign std::unexpected to make
    // bookmark_page() fail. The other expected-typed fields work the same way.
    std::expected<std::string, ShellError> bookmark_result = std::string("b-new");
    std::expected<void, ShellError> pin_result{};
    std::expected<void, ShellError> navigate_result{};
    std::optional<OpenOutcome> open_outcome;  // none: the open never reports
    // Handles is_window() accepts. Being listed here says nothing about visibility, which
    // `shown_windows` decides.
    std::vector<windows::WindowHandle> live_windows;
    std::optional<windows::WindowHandle> main_window;
    // Number of the next tab to be opened, independent of how many exist: after tab-1 is opened
    // and closed, the next one is tab-2. A test that adds tabs itself should avoid ids of this
    // form, or two entries may share one.
    int next_tab = 1;
    std::optional<double> live_width;

    // Hands over the lines recorded since the previous call and leaves the list empty, so each
    // check sees only what happened after the last one. Calling it and ignoring the result drops
    // the lines of a test's own preparation.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    // ---- the services
    std::optional<RunningOvapp> find_running_ovapp(std::string_view id) override;
    std::vector<RunningOvapp> collect_running_ovapps() override;
    std::optional<PageView> page_view(std::string_view app, std::string_view path) override;
    std::optional<TabBarInfo> current_tab_bar(std::string_view app) override;
    std::vector<SurfaceEntryInfo> app_surface_entries(std::string_view app) override;
    std::optional<SurfacePresentation> app_surface_presentation(std::string_view app) override;
    std::optional<windows::chrome::HostSurfaceContent> find_app_surface(std::string_view, std::string_view id) override;
    std::optional<std::string> current_main_ovapp_id() override;
    std::optional<double> live_sidebar_width() override;
    std::optional<std::string> lookup_app_display_name(std::string_view id) override;
    bool run_capsule_action(std::string_view app, std::uint8_t kind, std::string_view arg) override;
    void bring_ovapp_forward(std::string_view app) override;
    void clear_app_surface_focus(std::string_view app) override;
    void relayout_app_surface(std::string_view app) override;
    std::optional<windows::WindowHandle> main_window_if_usable() override;
    void open_main_ovapp(std::string_view app, std::string_view path, std::string_view owner, std::string_view surface,
                         std::function<void(OpenOutcome)> done) override;
    windows::BackendResult restore_covered_main_webview() override;
    void show_sidebar_full_notice(windows::WindowHandle window, std::string_view title,
                                  std::string_view message) override;
    void dismiss_tabbar_overflow(std::string_view) override;
    void open_tabbar_overflow_sheet(windows::WindowHandle, windows::chrome::SidebarModel) override;
    void open_address_editor(std::string_view tab, std::string_view initial, AddressCommitHandler handler) override;
    void run_chrome_action(const ChromeAction& a) override;
    bool is_window(windows::WindowHandle w) override;
    std::vector<BrowserTabChromeEntry> list_browser_tabs() override;
    bool browser_has_tab(std::string_view id) override;
    void activate_tab_silently(std::string_view id) override;
    // Opens record "{call} {url} {owner}/{session} -> {new tab id}".
    std::string add_opened_tab(std::string_view call, std::string_view url, std::string_view owner,
                               std::uint64_t session) {
        // The counter moves on with each open, so ids count up in the order of the calls and a
        // test can predict them. The first open_owned_browser_tab() for session 1 of "notes"
        // records "open_tab {url} notes/1 -> tab-1".
        auto id = fmt::format("tab-{}", next_tab++);
        record(fmt::format("{} {} {}/{} -> {}", call, url, owner, session, id));
        // Only id, page path and url are filled in. Owner and session appear in the recorded line
        // but not in the entry, so code that reads them from the list sees the defaults.
        BrowserTabChromeEntry tab;
        tab.tab_id = id;
        tab.page_path = "/tabs/" + id;
        tab.url = std::string(url);
        tabs.push_back(tab);
        return id;
    }
    std::expected<std::string, ShellError> open_owned_browser_tab(std::string_view url, std::string_view owner,
                                                                  std::uint64_t session) override;
    std::expected<std::string, ShellError> open_owned_standalone_browser_tab(std::string_view url,
                                                                             std::string_view owner,
                                                                             std::uint64_t session) override;
    std::expected<std::string, ShellError> open_new_tab_for_owner(std::string_view owner, std::uint64_t session,
                                                                  std::string_view url) override;
    std::expected<std::string, ShellError> open_browser_url_in_tab(std::string_view url,
                                                                   std::optional<std::string_view> tab) override;
    // Maps an app id to the surface it is pinned as; an app that is missing here counts as having
    // none.
    std::map<std::string, std::string, std::less<>> pinned_surfaces;
    std::optional<std::string> pinned_ovapp_surface_id(std::string_view app) override;
    std::set<windows::WindowHandle> shown_windows;  // visible and not minimised
    bool is_visible_not_minimised(windows::WindowHandle w) override;
    std::expected<void, ShellError> navigate_tab(std::string_view tab, std::string_view url) override;
    std::vector<BookmarkEntry> bookmarks_snapshot() override;
    void handle_bookmarks_command(std::string_view json) override;
    bool platform_installed() override;
    std::expected<std::string, ShellError> bookmark_page(std::string_view url,
                                                         std::optional<std::string> title) override;
    std::expected<void, ShellError> set_bookmark_pinned(std::string_view id, bool pinned) override;
    bool cache_favicon(std::string_view url, const std::vector<std::uint8_t>& bytes) override;
    void notify_bookmarks_changed() override;
    std::set<std::string, std::less<>> bookmarked;
    bool bookmarks_on = true;
    // Off by default, so back, forward and reload report that the browser is not available. A test
    // of the working path has to turn it on.
    bool tab_commands_work = false;
    std::map<std::string, std::string, std::less<>> surface_tabs;  // surface id -> browser tab id
    std::optional<std::string> surface_browser_tab_id(std::string_view surface) override;
    // Kept apart from `apps`: a running app without an entry here has no info, and an entry here
    // does not make an app running.
    std::map<std::string, OvappInfo, std::less<>> infos;
    std::map<std::string, OvappMenuEntries, std::less<>> menu_entries;
    std::optional<OvappInfo> ovapp_info(std::string_view app) override;
    std::optional<OvappMenuEntries> ovapp_menu_entries(std::string_view app) override;
    bool is_bookmarked(std::string_view url) override;
    bool bookmarks_enabled() override;
    std::expected<bool, ShellError> toggle_bookmark(std::string_view url, std::string_view title) override;
    std::expected<void, ShellError> run_tab_command(std::string_view tab, TabCommand command) override;
    void close_tab_switcher_after_layout(windows::WindowHandle w) override;

    // ---- browser tabs, presentation and surfaces (set by the tests)
    bool auto_pages = true;  // page_view of a running app's page without an entry: "{app}:{path}"
    // What main_browser_current_tab() answers. Restoring or activating a tab does not move it, so
    // a test that follows a switch updates it itself.
    std::optional<std::string> current_tab;
    // Only discard_browser_tab() reads this. set_active_browser_tab() records its call but does
    // not write here.
    std::optional<std::string> active_tab;  // discarding it fails
    // Read by has_webview() and list_webview_keys(). Presenting or closing a surface does not
    // change it.
    std::set<std::string, std::less<>> webviews;
    std::set<std::string, std::less<>> ready;  // tags whose readiness script answers true
    std::vector<std::string> scripts;          // readiness scripts, in order
    std::expected<void, ShellError> restore_result{};
    windows::BackendResult cover_result{};
    bool activate_ok = true;
    // Two layers: an empty optional means the default answer, a filled one holds either the list
    // of closed surfaces or the error to return.
    std::optional<std::expected<std::vector<std::string>, ShellError>> close_result;  // none: removes the surface
    std::set<std::string, std::less<>> shown_in_home;
    // Last text per surface, written by set_surface_record_text(). Filling in a text beforehand
    // makes a first write of the same text count as unchanged.
    std::map<std::string, std::string, std::less<>> surface_texts;
    // Covers three cases: true, false, or an error from restoring the group.
    std::expected<bool, windows::WebViewError> group_restored = false;

    windows::BackendResult present_surface(std::string_view tag) override;
    std::optional<std::string> main_browser_current_tab() override;
    std::expected<void, ShellError> restore_browser_tab(std::string_view tab) override;
    void set_active_browser_tab(std::string_view tab) override;
    std::expected<void, ShellError> discard_browser_tab(std::string_view tab) override;
    std::expected<void, ShellError> close_browser_tab(std::string_view tab) override;
    // Only the test changes this set; registering, withdrawing or restoring a panel page is
    // recorded and leaves it as it was.
    std::set<std::string, std::less<>> aside_panels;
    bool is_aside_panel_surface(std::string_view key) override;
    // Besides the test, docking adds a tab here and moving it back to the main browser removes it.
    std::set<std::string, std::less<>> standalone;
    bool is_standalone_tab(std::string_view tab) override;
    // Web addresses compare without a trailing "/".
    std::string normalised_url(std::string_view url) override;
    bool has_webview(std::string_view tag) override;
    void evaluate_readiness(std::string_view tag, std::string script, std::function<void(bool)> done) override;
    windows::BackendResult present_group_main_cover(std::string_view tag) override;
    // The first-frame cover the host lays, recorded with the presented tab at
    // that moment ("lay_cover t0"); lifts are recorded too.
    std::optional<windows::FirstFrameCover> first_frame_cover = windows::FirstFrameCover{
        windows::WindowHandle{0x51}, windows::WindowHandle{0x52}};
    // Lets a test change state at the moment between the request for a cover and its return. It is
    // used up by one run; set it again for a second one.
    std::function<void()> while_laying_cover;  // runs inside lay_first_frame_cover
    std::optional<windows::FirstFrameCover> lay_first_frame_cover() override;
    void lift_first_frame_cover(windows::FirstFrameCover cover) override;
    // The fresh surfaces presented behind a cover (each also recorded as its Cover presentation).
    std::vector<std::string> guarded;
    windows::BackendResult present_group_main_cover_guarded(std::string_view tag,
                                                            std::optional<windows::FirstFrameCover> cover) override;
    bool activate_app_main_surface(std::string_view owner, std::string_view surface) override;
    std::expected<std::vector<std::string>, ShellError> close_app_surface_for_reason(std::string_view owner,
                                                                                     std::string_view surface,
                                                                                     std::string_view reason) override;
    std::expected<void, ShellError> close_ovapp(std::string_view app) override;
    bool ovapp_shown_in_home_main(std::string_view app) override;
    bool set_surface_record_text(std::string_view, std::string_view surface, std::string_view text) override;
    void publish_app_surfaces(std::string_view owner) override;
    std::expected<bool, windows::WebViewError> restore_shell_main_group() override;
    void focus_main_ovapp(std::string_view app) override;
    void start_open_pinned_ovapp(std::string_view app) override;
    bool promote_aside_to_main(std::string_view app, std::string_view surface) override;
    // Chooses whether close_aside() also ends the app, for runtime code that has to cope with the
    // app vanishing under it.
    bool aside_close_ends_app = false;
    void close_aside(std::string_view app) override;

    // The handler from the latest open_address_editor() call. It has no target until an editor was
    // opened, so check for the "address_editor" line before calling it.
    AddressCommitHandler last_address_handler;

    // ---- side panels and asides (set by the tests)
    std::map<std::string, SurfaceTarget, std::less<>> declared;
    bool withdraw_result = true;
    std::expected<void, ShellError> promote_result{};
    std::map<std::string, std::vector<std::string>, std::less<>> visible_asides;  // by app
    std::set<std::string, std::less<>> home_native_panels;
    // When this holds an error, show_native_panel() returns it and the panel does not enter
    // `open_surfaces`.
    windows::BackendResult native_panel_result{};
    std::set<std::string, std::less<>> open_surfaces;  // surfaces the backend holds
    // Keyed by surface id, whereas `close_windows_errors` below is keyed by app id.
    std::map<std::string, windows::WebViewError, std::less<>> backend_close_errors;
    std::map<std::string, ShellError, std::less<>> close_windows_errors;
    std::vector<SurfaceTarget> terminal_panels;
    // Does not filter `terminal_panels`: the panels are still listed while this is false, and it
    // is for the caller to combine the two.
    bool terminal_switch = false;
    // Not derived from `current_main`, so a test that needs both has to keep them consistent.
    std::optional<std::string> main_webtag;

    std::optional<SurfaceTarget> declared_surface(std::string_view id) override;
    bool withdraw_aside_panel_page(std::string_view key) override;
    void restore_aside_panel_page(std::string_view key) override;
    std::expected<void, ShellError> promote_ovapp_aside(std::string_view app) override;
    void update_aside_panel_edge(std::string_view key, std::uint8_t edge) override;
    void place_aside_surface(std::string_view app, std::string_view id, std::string_view edge, bool native) override;
    void focus_app_surface(std::string_view app, std::string_view id) override;
    std::expected<void, ShellError> close_surface_windows_for(std::string_view app) override;
    void raise_app_in_stack(std::string_view app) override;
    void show_host_window(windows::WindowHandle w) override;
    std::vector<std::string> visible_aside_surfaces(std::string_view app) override;
    bool is_home_native_panel(std::string_view id) override;
    windows::BackendResult show_native_panel(std::string_view id, std::string_view title, std::string_view message,
                                             std::uint8_t edge) override;
    bool backend_has_surface(std::string_view id) override;
    windows::BackendResult backend_close_surface(std::string_view id) override;
    std::vector<SurfaceTarget> declared_terminal_panels() override;
    bool terminal_capability() override;
    std::optional<std::string> current_main_webtag() override;

    // ---- hook hand-overs (set by the tests)
    std::expected<void, ShellError> visibility_result{};
    // Also separate from `current_main`; the active app and the app in the main area can differ.
    std::optional<std::string> active_app;
    std::set<std::string, std::less<>> maximized_layers;  // "{app} {layer}"
    // By default a hidden presentation is not released: the request is recorded with its token and
    // answered with false.
    bool release_result = false;
    void notify_page_surface_closed(std::string_view page, std::uint8_t code) override;
    std::expected<void, ShellError> notify_page_visibility(std::string_view page, bool visible) override;
    std::optional<std::string> active_ovapp_id() override;
    void dispatch_surface_closed_event(std::string_view id, std::string_view reason) override;
    void set_layer_collapsed(std::string_view app, std::string_view layer, bool collapsed) override;
    bool layer_maximized(std::string_view app, std::string_view layer) override;
    void set_layer_maximized(std::string_view app, std::string_view layer, bool maximized) override;
    bool release_hidden_presentation(std::string_view app, std::uint64_t token) override;
    void fire_app_hidden(std::string_view app) override;
    bool set_pull_to_refresh(std::string_view tag, bool start) override;
    std::uint8_t appearance = 0;
    std::uint8_t current_host_appearance() override;
    std::vector<std::string> list_webview_keys() override;
    void set_webview_color_scheme(std::string_view key, std::uint8_t scheme) override;
    void reapply_window_appearance() override;

    // ---- what the entry menus call (set by the tests)
    std::optional<ShellError> pins_error;
    std::map<std::string, ShellError, std::less<>> demote_errors;  // by app
    std::map<std::string, ShellError, std::less<>> cache_errors;   // by app
    // A PlatformError rather than a ShellError, because docking is the one call in this group that
    // reports platform errors.
    std::optional<platform::PlatformError> dock_error;
    std::optional<ShellError> undock_error;
    std::optional<ShellError> side_open_error;
    int clipboard_busy = 0;  // how many writes find the clipboard held
    // Successful writes only, in order. Attempts that found the clipboard held appear just in the
    // recorded lines.
    std::vector<std::string> clipboard;
    std::set<std::string, std::less<>> panel_records;  // surfaces with a window record

    std::expected<void, ShellError> mutate_pins(const ShellPinTarget& target, bool pinned) override;
    void register_aside_panel_page(std::string_view app, std::string_view page, std::string_view name) override;
    std::expected<void, ShellError> demote_app_main_to_aside(std::string_view app,
                                                             std::optional<std::string_view> target) override;
    std::expected<void, ShellError> clear_ovapp_cache_dir(std::string_view app) override;
    std::expected<void, ShellError> restart_ovapp(std::string_view app) override;
    std::expected<void, platform::PlatformError> dock_browser_tab(std::string_view tab, std::string_view app,
                                                                  std::uint64_t session) override;
    std::expected<void, ShellError> move_tab_to_main_browser(std::string_view tab) override;
    std::expected<void, ShellError> open_browser_side_panel_surface(std::string_view app, std::string_view surface,
                                                                    std::string_view tab,
                                                                    std::string_view url) override;
    bool write_clipboard_text(std::string_view text) override;
    bool forget_surface_browser_panel(std::string_view surface) override;
    void remove_aside_surface(std::string_view surface) override;
    void invoke_surface_session_hook(std::string_view surface, std::string_view event) override;
    void sync_aside_panel() override;

    // Public, so doubles derived from this one and hooks set by a test can add lines to the same
    // sequence. The text is built before the lock is taken, which is then held only for the
    // append.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

private:
    // Guards `calls_` and nothing else, so lines may come from several threads while the data
    // fields may not be changed that way.
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Time that moves only when a test moves it: tasks run in due order.
class ManualTimer : public ShellTimer {
public:
    ~ManualTimer() override;
    // Never runs the task itself, not even for a zero delay: it waits for the next advance() or
    // run_ready(). The due time is absolute, so a delay of 10 ms requested at 5 ms is due at 15
    // ms.
    void after(std::chrono::nanoseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        delays.push_back(delay);
        queue_.push_back({now_ + delay, next_++, std::move(task)});
    }
    // Runs every task due within `by` (tasks they schedule included), then sets the time.
    void advance(std::chrono::nanoseconds by) {
        // A unique_lock, because the loop has to let go of the mutex while a task runs and take it
        // back afterwards.
        std::unique_lock lock(mutex_);
        const auto end = now_ + by;
        for (;;) {
            // The queue is not sorted and a task may have added to it, so the earliest entry is
            // searched anew on each round. Equal due times fall back to the sequence number, so
            // two tasks due at 10 ms run in the order they were scheduled.
            auto due = std::ranges::min_element(queue_, [](const Entry& a, const Entry& b) {
                return std::tie(a.at, a.seq) < std::tie(b.at, b.seq);
            });
            // The test for an empty queue must come first, as `due` cannot be dereferenced then. A
            // task due exactly at the end still runs.
            if (due == queue_.end() || due->at > end) break;
            // The clock stops at the task's own due time, so delays it asks for count from there.
            // With advance(30 ms), a task at 10 ms that schedules another in 15 ms sees it run at
            // 25 ms in the same call; one scheduled in 25 ms is due at 35 ms and waits.
            now_ = due->at;
            // Moved out and erased before it runs: the task may call after(), which can reallocate
            // the queue and leave `due` dangling.
            auto task = std::move(due->task);
            queue_.erase(due);
            // Tasks may call after() or pending(), which lock the same mutex; holding it here
            // would deadlock, since std::mutex is not recursive.
            lock.unlock();
            task();
            lock.lock();
        }
        // The full step counts even if the last task was due earlier or none ran, so two steps of
        // 10 ms reach 20 ms.
        now_ = end;
    }
    // Runs what is due at the current time without moving the clock, zero-delay tasks scheduled on
    // the way included. A task that keeps scheduling itself with no delay would keep this from
    // returning.
    void run_ready() { advance(std::chrono::nanoseconds(0)); }
    // Counts the tasks still waiting. A running task has already left the queue, so it does not
    // count itself.
    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Each delay ever requested, in call order. Entries stay after their task has run, so a test
    // can check the waits chosen, such as growing retry delays, at the end.
    std::vector<std::chrono::nanoseconds> delays;

private:
    struct Entry {
        std::chrono::nanoseconds at;
        // Order of scheduling, used to decide between tasks with the same due time.
        std::uint64_t seq;
        std::function<void()> task;
    };
    std::mutex mutex_;
    // Starts at zero for each timer and has no link to a real clock.
    std::chrono::nanoseconds now_{0};
    std::uint64_t next_ = 0;
    std::vector<Entry> queue_;
};

// What a completion received: "ok", the error's display text, or "none" while uncalled.
struct Completion {
    // Shared with the callbacks, so a completion that arrives after this object is gone still
    // writes to valid memory. Copies of the object see the same result.
    std::shared_ptr<std::string> got = std::make_shared<std::string>("none");
    PlatformCompletion callback() {
        // Captures the pointer rather than `this`, which is what lets the callback outlive the
        // object. A second call overwrites the first result, so the text shows the latest one.
        return [got = got](std::expected<void, platform::PlatformError> r) {
            *got = r ? "ok" : platform::to_string(r.error());
        };
    }
};

// A main-browser tab at `url` (by default a page named after the id), session 1.
inline BrowserTabChromeEntry browser_tab(std::string id, std::optional<std::string> url = std::nullopt,
                                         bool compact = false) {
    BrowserTabChromeEntry entry;
    // Copied rather than moved, because the id is used again for the page path and the default
    // url.
    entry.tab_id = id;
    entry.page_path = "/tabs/" + id;
    entry.url = url.value_or("https://example.com/" + id);
    entry.instance = 1;
    entry.compact_group = compact;
    return entry;
}

// Whether the recorded calls hold `call`.
inline bool has_call(const std::vector<std::string>& calls, std::string_view call) {
    // Compares whole lines, so "raise notes" does not match "raise notes2". It says nothing about
    // order or repeats; compare the full list where those matter.
    return std::ranges::find(calls, call) != calls.end();
}

// A declared mini-app surface.
inline SurfaceTarget declared_ovapp(std::string id, std::string app, std::string page_path = {},
                                    std::optional<std::string> page_name = std::nullopt) {
    // Fields not set below keep their defaults. Returned by declared_surface() once a test stores
    // it in `declared` under its id.
    SurfaceTarget t;
    t.kind = SurfaceTarget::Kind::DeclaredOvapp;
    t.id = std::move(id);
    t.app_id = std::move(app);
    t.page_path = std::move(page_path);
    t.page_name = std::move(page_name);
    return t;
}

// An opened app in session 1; running("notes") has the display name "notes name". Only the current
// page follows the argument, so passing another page gives an app that has moved away from its
// initial one.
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

// A null payload, the default, leaves the event's own payload field untouched, so passing an
// explicit JSON null is the same as passing none.
inline ChromeEvent event(std::string name, nlohmann::ordered_json payload = nullptr) {
    ChromeEvent e;
    e.name = std::move(name);
    if (!payload.is_null()) e.payload = std::move(payload);
    return e;
}

// GoogleTest builds a new object for each test, so the members start fresh, except `backend`,
// which refers to one shared object and is therefore emptied in SetUp. Members are built in the
// order declared, before SetUp runs, and destroyed in reverse after TearDown.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An active shell state in a fresh folder holding `pins`.
    void init_shell_state(std::vector<ShellPinTarget> pins = {});

    // The records logged since the last call, as "LEVEL message".
    std::vector<std::string> log_lines();

    // The contract's registries are the test's own, the window record the
    // layout keeps for each surface among them: a record an earlier test left
    // would make a fresh tab look presented. The recording backend, made
    // first, serves every test's.
    windows::testing::FakeBackend& backend = windows::testing::fake_backend();
    // Declared ahead of the shell and the runtime state, so it exists before them and is destroyed
    // after them.
    windows::WindowsContract contract;
    shell::ActiveShell active_shell;
    // Optional so that a test can start over with a fresh one.
    std::optional<ShellRuntimeState> runtime_state{std::in_place};
    // The same object the runtime calls, so changes to its data made during a test take effect on
    // the next call. Null until SetUp has run.
    std::shared_ptr<FakeServices> services;
    std::shared_ptr<ManualTimer> timer;
    log::testing::LogCapture logs;
    // Parent of `state_dir`, which init_shell_state() wipes on each call; files a test wants to
    // keep across such a call belong elsewhere in here.
    ostrel::testing::TempDir temp;
    // An empty path until init_shell_state() has been called.
    std::filesystem::path state_dir;
};

}  // namespace orvane::shell::runtime::test
