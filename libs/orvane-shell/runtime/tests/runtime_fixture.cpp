// The fixture's doubles and set-up, compiled once for every test file.
#include "runtime_fixture.h"

namespace orvane::shell::runtime::test {

FakeServices::~FakeServices() = default;

// Lookups take a string_view directly because the map compares with std::less<>, so no temporary
// key is built. The caller gets a copy, so edits a test makes to `apps` afterwards reach the
// runtime only through a new call.
std::optional<RunningOvapp> FakeServices::find_running_ovapp(std::string_view id) {
    const auto it = apps.find(id);
    if (it == apps.end()) return std::nullopt;
    return it->second;
}

// The copies come out sorted by app id, the map's order, not in the order a test added the apps.
std::vector<RunningOvapp> FakeServices::collect_running_ovapps() {
    std::vector<RunningOvapp> out;
    for (const auto& [id, app] : apps) out.push_back(app);
    return out;
}

// An entry in `pages` wins, even for an app that is not running. Without one, a page is made up
// only while `auto_pages` is on and the app is in `apps`. For app "notes" and path "pages/index"
// the key tried is "notes|pages/index", and the made-up page has the webtag "notes:pages/index".
std::optional<PageView> FakeServices::page_view(std::string_view app, std::string_view path) {
    const auto it = pages.find(fmt::format("{}|{}", app, path));
    if (it != pages.end()) return it->second;
    if (!auto_pages || !apps.contains(app)) return std::nullopt;
    PageView page;
    page.webtag = fmt::format("{}:{}", app, path);
    return page;
}

std::optional<TabBarInfo> FakeServices::current_tab_bar(std::string_view app) {
    const auto it = tab_bars.find(app);
    if (it == tab_bars.end()) return std::nullopt;
    return it->second;
}

// An app without an entry answers with an empty list, which a caller cannot tell from an entry
// that holds no surfaces.
std::vector<SurfaceEntryInfo> FakeServices::app_surface_entries(std::string_view app) {
    const auto it = surface_entries.find(app);
    return it == surface_entries.end() ? std::vector<SurfaceEntryInfo>{} : it->second;
}

std::optional<SurfacePresentation> FakeServices::app_surface_presentation(std::string_view app) {
    const auto it = presentations.find(app);
    if (it == presentations.end()) return std::nullopt;
    return it->second;
}

// The app argument is ignored and the id alone is the key, so surfaces of two apps need different
// ids to get different content.
std::optional<windows::chrome::HostSurfaceContent> FakeServices::find_app_surface(std::string_view,
                                                                                  std::string_view id) {
    const auto it = main_surfaces.find(id);
    if (it == main_surfaces.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeServices::current_main_ovapp_id() { return current_main; }

std::optional<double> FakeServices::live_sidebar_width() { return live_width; }

// Names come from the running apps, not from `infos`, so an app loses its name here as soon as
// close_ovapp removes it.
std::optional<std::string> FakeServices::lookup_app_display_name(std::string_view id) {
    const auto it = apps.find(id);
    if (it == apps.end()) return std::nullopt;
    return it->second.display_name;
}

// The kind is formatted as a number, so kind 2 with argument "share" for app "notes" records
// "capsule notes 2 share". An empty argument leaves the space before it at the end of the line,
// which an exact comparison has to include.
bool FakeServices::run_capsule_action(std::string_view app, std::uint8_t kind, std::string_view arg) {
    record(fmt::format("capsule {} {} {}", app, kind, arg));
    return capsule_handled;
}

void FakeServices::bring_ovapp_forward(std::string_view app) { record(fmt::format("bring_forward {}", app)); }

void FakeServices::clear_app_surface_focus(std::string_view app) { record(fmt::format("clear_focus {}", app)); }

void FakeServices::relayout_app_surface(std::string_view app) { record(fmt::format("relayout {}", app)); }

std::optional<windows::WindowHandle> FakeServices::main_window_if_usable() { return main_window; }

// The path is quoted so that an empty one still shows up in the line, as ''.
void FakeServices::open_main_ovapp(std::string_view app, std::string_view path, std::string_view owner,
                                   std::string_view surface, std::function<void(OpenOutcome)> done) {
    record(fmt::format("open_main {} '{}' {} {}", app, path, owner, surface));
    // With an outcome set, `done` runs inside this call, after the line is recorded and before the
    // caller regains control. Without one, the callback is dropped when the call returns.
    if (open_outcome) done(*open_outcome);
}

windows::BackendResult FakeServices::restore_covered_main_webview() {
    record("restore_covered_main");
    return {};
}

// The handle is cast to an integer for printing and appears in decimal, so window 0x51 is recorded
// as "notice 81 ...". The bar separates title from message, as both may hold spaces.
void FakeServices::show_sidebar_full_notice(windows::WindowHandle window, std::string_view title,
                                            std::string_view message) {
    record(fmt::format("notice {} {} | {}", static_cast<std::uintptr_t>(window), title, message));
}

// Leaves no line, so a dismissal never shows in what take() returns.
void FakeServices::dismiss_tabbar_overflow(std::string_view) {}

// Records only that a sheet was asked for; the window and the sidebar model are dropped.
void FakeServices::open_tabbar_overflow_sheet(windows::WindowHandle, windows::chrome::SidebarModel) {
    record("overflow_sheet");
}

// The handler is kept rather than called, so a test plays the user by calling
// `last_address_handler` later. Opening another editor replaces it.
void FakeServices::open_address_editor(std::string_view tab, std::string_view initial, AddressCommitHandler handler) {
    record(fmt::format("address_editor {} '{}'", tab, initial));
    last_address_handler = std::move(handler);
}

// Writes the action's fields into one line, so a test can compare the whole action as text. Absent
// text, second and number print as "-", and lists are joined with "+": two items a and b give
// "list=a+b", an empty list gives "list=". Changing this format breaks each test that compares
// such a line.
void FakeServices::run_chrome_action(const ChromeAction& a) {
    record(
        fmt::format("action {} owner={} text={} second={} number={} list={} titles={} xy={},{} compact={} "
                    "window={}",
                    a.name, a.owner, a.text.value_or("-"), a.second.value_or("-"),
                    a.number ? std::to_string(*a.number) : "-", fmt::join(a.list, "+"), fmt::join(a.titles, "+"),
                    a.screen_x, a.screen_y, a.compact_group, static_cast<std::uintptr_t>(a.source_window)));
}

// A handle counts as a window only if the test put it in `live_windows`; with the default empty
// list the answer is false for every handle.
bool FakeServices::is_window(windows::WindowHandle w) {
    return std::ranges::find(live_windows, w) != live_windows.end();
}

std::vector<BrowserTabChromeEntry> FakeServices::list_browser_tabs() { return tabs; }

bool FakeServices::browser_has_tab(std::string_view id) {
    return std::ranges::any_of(tabs, [&](const BrowserTabChromeEntry& t) { return t.tab_id == id; });
}

// Only recorded: `current_tab` and `active_tab` keep the values the test gave them.
void FakeServices::activate_tab_silently(std::string_view id) { record(fmt::format("activate_tab {}", id)); }

// This opener and the next two share add_opened_tab and differ in the call name they record, which
// is how a test tells the routes apart. None of them can fail here.
std::expected<std::string, ShellError> FakeServices::open_owned_browser_tab(std::string_view url,
                                                                            std::string_view owner,
                                                                            std::uint64_t session) {
    return add_opened_tab("open_tab", url, owner, session);
}

// The new id is not added to `standalone`, so is_standalone_tab() answers false for it until the
// test inserts it or dock_browser_tab() does.
std::expected<std::string, ShellError> FakeServices::open_owned_standalone_browser_tab(std::string_view url,
                                                                                       std::string_view owner,
                                                                                       std::uint64_t session) {
    return add_opened_tab("open_standalone_tab", url, owner, session);
}

// This service takes owner, session, url while the helper takes url, owner, session. Owner and url
// have the same type, so swapping them would still compile and only show up in the recorded line.
std::expected<std::string, ShellError> FakeServices::open_new_tab_for_owner(std::string_view owner,
                                                                            std::uint64_t session,
                                                                            std::string_view url) {
    return add_opened_tab("open_tab_for_owner", url, owner, session);
}

std::expected<std::string, ShellError> FakeServices::open_browser_url_in_tab(std::string_view url,
                                                                             std::optional<std::string_view> tab) {
    // Without a tab the load becomes a new tab that belongs to nobody, recorded with owner "-" and
    // session 0, as in "... -/0 -> tab-1". With a tab the same id comes back; it is not looked up
    // in `tabs`, and the entry there keeps its old url.
    if (!tab) return add_opened_tab("open_browser_only_tab", url, "-", 0);
    record(fmt::format("load_in_tab {} {}", *tab, url));
    return std::string(*tab);
}

std::optional<std::string> FakeServices::pinned_ovapp_surface_id(std::string_view app) {
    const auto it = pinned_surfaces.find(app);
    if (it == pinned_surfaces.end()) return std::nullopt;
    return it->second;
}

// Independent of is_window(): a window meant to be both alive and visible has to be in
// `live_windows` and in `shown_windows`.
bool FakeServices::is_visible_not_minimised(windows::WindowHandle w) { return shown_windows.contains(w); }

// The attempt is recorded before the preset result is returned, so a failing navigation leaves a
// line too. The entry in `tabs` keeps its url either way.
std::expected<void, ShellError> FakeServices::navigate_tab(std::string_view tab, std::string_view url) {
    record(fmt::format("navigate {} {}", tab, url));
    return navigate_result;
}

std::vector<BookmarkEntry> FakeServices::bookmarks_snapshot() { return bookmarks; }

void FakeServices::handle_bookmarks_command(std::string_view json) { record(fmt::format("bookmarks {}", json)); }

bool FakeServices::platform_installed() { return platform; }

// A missing title is recorded as "-". The call returns the preset id or error and adds nothing to
// `bookmarks` or `bookmarked`, so a later query does not see the new page unless the test adds it.
std::expected<std::string, ShellError> FakeServices::bookmark_page(std::string_view url,
                                                                   std::optional<std::string> title) {
    record(fmt::format("bookmark_page {} {}", url, title.value_or("-")));
    return bookmark_result;
}

std::expected<void, ShellError> FakeServices::set_bookmark_pinned(std::string_view id, bool pinned) {
    record(fmt::format("set_pinned {} {}", id, pinned));
    return pin_result;
}

// The line holds the number of bytes, not the bytes: a three-byte icon ends in "3".
bool FakeServices::cache_favicon(std::string_view url, const std::vector<std::uint8_t>& bytes) {
    record(fmt::format("cache_favicon {} {}", url, bytes.size()));
    return true;
}

void FakeServices::notify_bookmarks_changed() { record("bookmarks_changed"); }

std::optional<std::string> FakeServices::surface_browser_tab_id(std::string_view surface) {
    const auto it = surface_tabs.find(surface);
    if (it == surface_tabs.end()) return std::nullopt;
    return it->second;
}

std::optional<OvappInfo> FakeServices::ovapp_info(std::string_view app) {
    const auto it = infos.find(app);
    if (it == infos.end()) return std::nullopt;
    return it->second;
}

std::optional<OvappMenuEntries> FakeServices::ovapp_menu_entries(std::string_view app) {
    const auto it = menu_entries.find(app);
    if (it == menu_entries.end()) return std::nullopt;
    return it->second;
}

// Matches the exact url against `bookmarked`, a set of its own that is not derived from the
// `bookmarks` list.
bool FakeServices::is_bookmarked(std::string_view url) { return bookmarked.contains(url); }

bool FakeServices::bookmarks_enabled() { return bookmarks_on; }

// Answers true on each call and leaves `bookmarked` alone, so toggling twice gives true twice.
std::expected<bool, ShellError> FakeServices::toggle_bookmark(std::string_view url, std::string_view title) {
    record(fmt::format("toggle_bookmark {} {}", url, title));
    return true;
}

// The command's numeric value is the index into the names, so their order must follow TabCommand:
// value 0 records "tab_back", 2 records "tab_reload". The index is not checked, so a new command
// needs a name here as well. The line is recorded before the failure is chosen, and failure is the
// default until a test sets `tab_commands_work`.
std::expected<void, ShellError> FakeServices::run_tab_command(std::string_view tab, TabCommand command) {
    static constexpr std::array<std::string_view, 3> kNames{"back", "forward", "reload"};
    record(fmt::format("tab_{} {}", kNames[static_cast<std::size_t>(command)], tab));
    if (!tab_commands_work) return std::unexpected(ShellError::unavailable("browser is not available"));
    return {};
}

void FakeServices::close_tab_switcher_after_layout(windows::WindowHandle w) {
    record(fmt::format("close_switcher {}", static_cast<std::uintptr_t>(w)));
}

// The line carries the app id taken from the tag rather than the tag, and uses the name
// "present_main", not the method's own.
windows::BackendResult FakeServices::present_surface(std::string_view tag) {
    record(fmt::format("present_main {}", windows::webtag_app_id(tag)));
    if (present_succeeds) return {};
    return std::unexpected(windows::WebViewError::web_view("present failed"));
}

std::optional<std::string> FakeServices::main_browser_current_tab() { return current_tab; }

std::expected<void, ShellError> FakeServices::restore_browser_tab(std::string_view tab) {
    record(fmt::format("restore_tab {}", tab));
    return restore_result;
}

void FakeServices::set_active_browser_tab(std::string_view tab) { record(fmt::format("set_active {}", tab)); }

// The refusal comes before the record, so a refused discard leaves no line, unlike the failures of
// most other calls here. With no `active_tab` set the comparison is false and any tab can be
// discarded. A discarded tab stays in `tabs`.
std::expected<void, ShellError> FakeServices::discard_browser_tab(std::string_view tab) {
    if (active_tab == tab) return std::unexpected(ShellError::refused("cannot discard the active browser tab"));
    record(fmt::format("discard {}", tab));
    return {};
}

// Takes the tab out of `tabs`, so browser_has_tab() answers false from then on. `active_tab` is
// not consulted, and closing an unknown id is recorded and succeeds.
std::expected<void, ShellError> FakeServices::close_browser_tab(std::string_view tab) {
    record(fmt::format("close_tab {}", tab));
    std::erase_if(tabs, [&](const BrowserTabChromeEntry& e) { return e.tab_id == tab; });
    return {};
}

bool FakeServices::is_aside_panel_surface(std::string_view key) { return aside_panels.contains(key); }

bool FakeServices::is_standalone_tab(std::string_view tab) { return standalone.contains(tab); }

// Removes one slash at most: "x/" becomes "x", while "x//" becomes "x/". The ends_with test also
// keeps remove_suffix away from an empty view, where it would be undefined.
std::string FakeServices::normalised_url(std::string_view url) {
    if (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

bool FakeServices::has_webview(std::string_view tag) { return webviews.contains(tag); }

// The script is stored but not run. The answer depends on the tag alone, and `done` is called
// before this returns, so the caller must be ready for its callback to run in the middle of its
// own call.
void FakeServices::evaluate_readiness(std::string_view tag, std::string script, std::function<void(bool)> done) {
    scripts.push_back(script);
    done(ready.contains(tag));
}

windows::BackendResult FakeServices::present_group_main_cover(std::string_view tag) {
    record(fmt::format("cover {}", tag));
    return cover_result;
}

// The presented tab is written down before the hook runs, so the line shows the state in which the
// cover was requested, whatever the hook then changes.
std::optional<windows::FirstFrameCover> FakeServices::lay_first_frame_cover() {
    record(fmt::format("lay_cover {}", presented_browser_tab_id().value_or("none")));
    // The hook is taken out of the member before it is called. It therefore runs once, and a hook
    // that leads back into this method does not start itself again. The cover is read afterwards,
    // so a hook can also change what is returned.
    if (auto hook = std::exchange(while_laying_cover, nullptr)) hook();
    return first_frame_cover;
}

// A cover that differs from `first_frame_cover` is marked "(another)". If a test has emptied that
// field, any lifted cover counts as another one.
void FakeServices::lift_first_frame_cover(windows::FirstFrameCover cover) {
    record(cover == first_frame_cover ? "lift_cover" : "lift_cover (another)");
}

// Leaves the tag in `guarded` and then the usual "cover" line through present_group_main_cover(),
// whose result it returns. A cover that does not match adds a line ahead of that one. Two empty
// optionals compare equal, so passing no cover is a match when the host laid none.
windows::BackendResult FakeServices::present_group_main_cover_guarded(std::string_view tag,
                                                                      std::optional<windows::FirstFrameCover> cover) {
    guarded.emplace_back(tag);
    if (cover != first_frame_cover) record("guarded without the laid cover");
    return present_group_main_cover(tag);
}

bool FakeServices::activate_app_main_surface(std::string_view owner, std::string_view surface) {
    record(fmt::format("activate_surface {} {}", owner, surface));
    return activate_ok;
}

// A preset `close_result` is returned as it is, whether list or error. Otherwise the answer names
// just the requested surface: closing "s1" returns a list with "s1".
std::expected<std::vector<std::string>, ShellError> FakeServices::close_app_surface_for_reason(
    std::string_view owner, std::string_view surface, std::string_view reason) {
    record(fmt::format("close_surface {} {} {}", owner, surface, reason));
    if (close_result) return *close_result;
    return std::vector<std::string>{std::string(surface)};
}

// Later queries see the app gone: find_running_ovapp() finds nothing and page_view() stops making
// up pages for it. Closing an app that is not running still succeeds and is recorded.
std::expected<void, ShellError> FakeServices::close_ovapp(std::string_view app) {
    record(fmt::format("close_ovapp {}", app));
    if (auto it = apps.find(app); it != apps.end()) apps.erase(it);
    return {};
}

bool FakeServices::ovapp_shown_in_home_main(std::string_view app) { return shown_in_home.contains(app); }

// Answers whether the text changed, and records no line: setting "Inbox" twice on a new surface
// gives true, then false. An unknown surface starts out with an empty text, so setting an empty
// one first gives false, though the entry then exists.
bool FakeServices::set_surface_record_text(std::string_view, std::string_view surface, std::string_view text) {
    auto& held = surface_texts[std::string(surface)];
    if (held == text) return false;
    held = text;
    return true;
}

void FakeServices::publish_app_surfaces(std::string_view owner) { record(fmt::format("publish_surfaces {}", owner)); }

std::expected<bool, windows::WebViewError> FakeServices::restore_shell_main_group() {
    record("restore_group");
    return group_restored;
}

void FakeServices::focus_main_ovapp(std::string_view app) { record(fmt::format("focus_main {}", app)); }

void FakeServices::start_open_pinned_ovapp(std::string_view app) { record(fmt::format("open_pinned {}", app)); }

// The answer is false on each call, so the runtime takes the path where the promotion did not
// happen; a test that needs the other path overrides this.
bool FakeServices::promote_aside_to_main(std::string_view app, std::string_view surface) {
    record(fmt::format("promote {} {}", app, surface));
    return false;
}

// By default the app keeps running after its aside closes. With `aside_close_ends_app` set it also
// leaves `apps`, so whatever the caller does next finds it gone.
void FakeServices::close_aside(std::string_view app) {
    record(fmt::format("close_aside {}", app));
    if (aside_close_ends_app) apps.erase(std::string(app));
}

std::optional<SurfaceTarget> FakeServices::declared_surface(std::string_view id) {
    const auto it = declared.find(id);
    if (it == declared.end()) return std::nullopt;
    return it->second;
}

bool FakeServices::withdraw_aside_panel_page(std::string_view key) {
    record(fmt::format("withdraw {}", key));
    return withdraw_result;
}

void FakeServices::restore_aside_panel_page(std::string_view key) { record(fmt::format("restore_panel {}", key)); }

std::expected<void, ShellError> FakeServices::promote_ovapp_aside(std::string_view app) {
    record(fmt::format("promote_aside {}", app));
    return promote_result;
}

void FakeServices::update_aside_panel_edge(std::string_view key, std::uint8_t edge) {
    record(fmt::format("panel_edge {} {}", key, edge));
}

// The flag is recorded as a word: true ends the line in "native", false in "app".
void FakeServices::place_aside_surface(std::string_view app, std::string_view id, std::string_view edge, bool native) {
    record(fmt::format("place {} {} {} {}", app, id, edge, native ? "native" : "app"));
}

void FakeServices::focus_app_surface(std::string_view app, std::string_view id) {
    record(fmt::format("focus_surface {} {}", app, id));
}

// Errors are preset per app, so one app can fail while its neighbours succeed in the same run. The
// error is copied out, so it repeats on each call until the test removes it. The demote and cache
// calls below work the same way.
std::expected<void, ShellError> FakeServices::close_surface_windows_for(std::string_view app) {
    record(fmt::format("close_windows {}", app));
    if (auto it = close_windows_errors.find(app); it != close_windows_errors.end()) return std::unexpected(it->second);
    return {};
}

void FakeServices::raise_app_in_stack(std::string_view app) { record(fmt::format("raise {}", app)); }

void FakeServices::show_host_window(windows::WindowHandle w) {
    record(fmt::format("show_window {}", static_cast<std::uintptr_t>(w)));
}

std::vector<std::string> FakeServices::visible_aside_surfaces(std::string_view app) {
    const auto it = visible_asides.find(app);
    return it == visible_asides.end() ? std::vector<std::string>{} : it->second;
}

bool FakeServices::is_home_native_panel(std::string_view id) { return home_native_panels.contains(id); }

// On success the panel joins `open_surfaces`, so backend_has_surface() sees it until
// backend_close_surface() removes it. On failure nothing is added.
windows::BackendResult FakeServices::show_native_panel(std::string_view id, std::string_view title,
                                                       std::string_view message, std::uint8_t edge) {
    record(fmt::format("native_panel {} '{}' {} {}", id, title, message, edge));
    if (native_panel_result) open_surfaces.insert(std::string(id));
    return native_panel_result;
}

bool FakeServices::backend_has_surface(std::string_view id) { return open_surfaces.contains(id); }

// The preset error is checked before the erase, so a failed close leaves the surface open, and a
// retry finds it still there. Closing an id that is not open succeeds.
windows::BackendResult FakeServices::backend_close_surface(std::string_view id) {
    record(fmt::format("backend_close {}", id));
    if (auto it = backend_close_errors.find(id); it != backend_close_errors.end()) return std::unexpected(it->second);
    if (auto it = open_surfaces.find(id); it != open_surfaces.end()) open_surfaces.erase(it);
    return {};
}

std::vector<SurfaceTarget> FakeServices::declared_terminal_panels() { return terminal_panels; }

bool FakeServices::terminal_capability() { return terminal_switch; }

std::optional<std::string> FakeServices::current_main_webtag() { return main_webtag; }

void FakeServices::notify_page_surface_closed(std::string_view page, std::uint8_t code) {
    record(fmt::format("page_closed {} {}", page, code));
}

std::expected<void, ShellError> FakeServices::notify_page_visibility(std::string_view page, bool visible) {
    record(fmt::format("page_visibility {} {}", page, visible));
    return visibility_result;
}

std::optional<std::string> FakeServices::active_ovapp_id() { return active_app; }

void FakeServices::dispatch_surface_closed_event(std::string_view id, std::string_view reason) {
    record(fmt::format("surface_closed_event {} {}", id, reason));
}

void FakeServices::set_layer_collapsed(std::string_view app, std::string_view layer, bool collapsed) {
    record(fmt::format("collapse {} {} {}", app, layer, collapsed));
}

// The key joins app and layer with one space, so layer "sheet" of "notes" has to be in the set as
// "notes sheet".
bool FakeServices::layer_maximized(std::string_view app, std::string_view layer) {
    return maximized_layers.contains(fmt::format("{} {}", app, layer));
}

// Records the request without touching `maximized_layers`, so layer_maximized() keeps its old
// answer until the test changes the set.
void FakeServices::set_layer_maximized(std::string_view app, std::string_view layer, bool maximized) {
    record(fmt::format("maximize {} {} {}", app, layer, maximized));
}

bool FakeServices::release_hidden_presentation(std::string_view app, std::uint64_t token) {
    record(fmt::format("release_hidden {} {}", app, token));
    return release_result;
}

void FakeServices::fire_app_hidden(std::string_view app) { record(fmt::format("fire_hidden {}", app)); }

bool FakeServices::set_pull_to_refresh(std::string_view tag, bool start) {
    record(fmt::format("pull_to_refresh {} {}", tag, start));
    return true;
}

std::uint8_t FakeServices::current_host_appearance() { return appearance; }

// The braces choose the vector's range constructor, since set iterators do not convert to strings.
// The keys come out sorted.
std::vector<std::string> FakeServices::list_webview_keys() { return {webviews.begin(), webviews.end()}; }

void FakeServices::set_webview_color_scheme(std::string_view key, std::uint8_t scheme) {
    record(fmt::format("color_scheme {} {}", key, scheme));
}

void FakeServices::reapply_window_appearance() { record("reapply_appearance"); }

// Touches neither the pins given to init_shell_state() nor any list of its own; the line and
// `pins_error` are its whole effect.
std::expected<void, ShellError> FakeServices::mutate_pins(const ShellPinTarget& target, bool pinned) {
    record(fmt::format("mutate_pins {} {} {}", kind_name(target.kind), target.key, pinned));
    if (pins_error) return std::unexpected(*pins_error);
    return {};
}

void FakeServices::register_aside_panel_page(std::string_view app, std::string_view page, std::string_view name) {
    record(fmt::format("register_panel_page {} {} '{}'", app, page, name));
}

std::expected<void, ShellError> FakeServices::demote_app_main_to_aside(std::string_view app,
                                                                       std::optional<std::string_view> target) {
    record(fmt::format("demote {} {}", app, target.value_or("-")));
    if (auto it = demote_errors.find(app); it != demote_errors.end()) return std::unexpected(it->second);
    return {};
}

std::expected<void, ShellError> FakeServices::clear_ovapp_cache_dir(std::string_view app) {
    record(fmt::format("clear_cache {}", app));
    if (auto it = cache_errors.find(app); it != cache_errors.end()) return std::unexpected(it->second);
    return {};
}

// The app's entry stays as it was, session id included, so a test that needs a new session after a
// restart sets it itself.
std::expected<void, ShellError> FakeServices::restart_ovapp(std::string_view app) {
    record(fmt::format("restart {}", app));
    return {};
}

// A successful dock makes the tab standalone for later is_standalone_tab() queries; a preset error
// leaves the set as it was. Docking "tab-1" to session 1 of "notes" records "dock tab-1 notes/1".
std::expected<void, platform::PlatformError> FakeServices::dock_browser_tab(std::string_view tab, std::string_view app,
                                                                            std::uint64_t session) {
    record(fmt::format("dock {} {}/{}", tab, app, session));
    if (dock_error) return std::unexpected(*dock_error);
    standalone.insert(std::string(tab));
    return {};
}

// Reverses dock_browser_tab() and is recorded as "undock". A tab that was not standalone succeeds
// as well.
std::expected<void, ShellError> FakeServices::move_tab_to_main_browser(std::string_view tab) {
    record(fmt::format("undock {}", tab));
    if (undock_error) return std::unexpected(*undock_error);
    if (auto it = standalone.find(tab); it != standalone.end()) standalone.erase(it);
    return {};
}

std::expected<void, ShellError> FakeServices::open_browser_side_panel_surface(std::string_view app,
                                                                              std::string_view surface,
                                                                              std::string_view tab,
                                                                              std::string_view url) {
    record(fmt::format("open_side_surface {} {} {} '{}'", app, surface, tab, url));
    if (side_open_error) return std::unexpected(*side_open_error);
    return {};
}

// Each attempt is recorded, but only a successful one reaches `clipboard`. With `clipboard_busy`
// at 2, two calls return false and count it down to 0, and the third writes: three "clipboard_try"
// lines, one stored text.
bool FakeServices::write_clipboard_text(std::string_view text) {
    record(fmt::format("clipboard_try {}", text));
    if (clipboard_busy > 0) {
        --clipboard_busy;
        return false;
    }
    clipboard.emplace_back(text);
    return true;
}

// Tells whether a record existed without removing it from `panel_records`, so asking twice gives
// the same answer.
bool FakeServices::forget_surface_browser_panel(std::string_view surface) {
    record(fmt::format("forget_panel {}", surface));
    return panel_records.contains(surface);
}

void FakeServices::remove_aside_surface(std::string_view surface) { record(fmt::format("remove_aside {}", surface)); }

void FakeServices::invoke_surface_session_hook(std::string_view surface, std::string_view event) {
    record(fmt::format("session_hook {} {}", surface, event));
}

void FakeServices::sync_aside_panel() { record("sync_aside_panel"); }

ManualTimer::~ManualTimer() = default;

// Puts the test's own doubles into places that outlive a single test, and clears what a previous
// test may have left there. The backend's calls and the captured log are emptied last, so traces
// of this set-up do not reach the test's checks.
void RuntimeTest::SetUp() {
    // Not owned: the recording backend lives as long as the process.
    windows::install_host_backend(std::shared_ptr<windows::WindowsHostBackend>(std::shared_ptr<void>(), &backend));
    windows::chrome::set_home_control_app_id(std::nullopt);
    install_aside_panel_handler(nullptr);
    services = std::make_shared<FakeServices>();
    // If the install is refused, ASSERT_TRUE leaves SetUp at once. GoogleTest then skips the test
    // body but still runs TearDown.
    ASSERT_TRUE(install_shell_services(shell_services_of(services)));
    timer = std::make_shared<ManualTimer>();
    install_shell_timer(timer);
    set_live_browser_tab_limit_for_testing(std::nullopt);
    (void)windows::testing::fake_backend().take_calls();
    (void)logs.take();
}

// Runs while the fixture's members still exist, so the shared services and timer slots are turned
// away from this test's doubles before those are destroyed. The recording backend stays installed.
void RuntimeTest::TearDown() {
    shell::runtime::testing::install_not_there_shell_services();
    install_shell_timer(nullptr);
    windows::chrome::set_home_control_app_id(std::nullopt);
}

void RuntimeTest::init_shell_state(std::vector<ShellPinTarget> pins) {
    state_dir = temp.path() / "state";
    // A second call within one test starts from an empty folder again. When the folder does not
    // exist yet, remove_all does nothing.
    std::filesystem::remove_all(state_dir);
    // Only the pins are filled in; the rest of the loaded state keeps its defaults.
    LoadedShellState loaded;
    loaded.pins.items = std::move(pins);
    init_active_shell_state(state_dir, loaded, nullptr);
}

std::vector<std::string> RuntimeTest::log_lines() {
    static constexpr std::array<std::string_view, 5> kLevels{"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::vector<std::string> out;
    for (const auto& r : logs.take()) {
        // The record's level is used as an index, so the names must stay in the order of the level
        // values: 3 gives "WARN message". A value of 5 or more gets "?" instead of reading past
        // the array.
        const auto level = static_cast<std::size_t>(r.level());
        out.push_back(fmt::format("{} {}", level < kLevels.size() ? kLevels[level] : "?", r.message()));
    }
    return out;
}

}  // namespace orvane::shell::runtime::test
