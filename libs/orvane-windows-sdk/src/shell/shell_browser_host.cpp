// The shell's questions to the in-app browser, its bookmarks and the favicon
// cache. Bookmarks go to the browser shell's store and favicons to the cache
// under the app data directory, both there once start-up recorded it.
#include "shell/shell_services_host.h"
#include "orvane/log/log_text.h"

#include <nlohmann/json.hpp>

#include "orvane/browser/control_authority.h"
#include "orvane/browser/tab_commands.h"
#include "orvane/browser/tabs.h"
#include "orvane/host/host_errors.h"
#include "orvane/service/favicon.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/browser_shell/browser_shell.h"
#include "orvane/log/logging.h"
#include "orvane/shell/runtime/service_error.h"
#include "orvane/shell/runtime/tab_move.h"

namespace orvane::windows {
namespace {

// Given when there is no authority object at all; one that is present but rejected yields the
// browser's own error instead.
constexpr std::string_view kNoAuthority = "native browser control authority is not initialized";
// Before start-up recorded the app data directory there is no bookmark store.
constexpr std::string_view kNoBookmarks = "bookmarks are not available";

// Gate for the bookmark changes: a missing directory becomes an Unavailable error here, whereas
// the reads through stored_bookmarks treat the same case as an empty list.
std::expected<std::filesystem::path, ShellError> bookmarks_dir() {
    auto dir = browser_shell::bookmarks_data_dir();
    if (!dir) return std::unexpected(ShellError::unavailable(std::string(kNoBookmarks)));
    return std::move(*dir);
}

// The stored entries; none without a store or when it cannot be read.
std::vector<browser_shell::BookmarkEntry> stored_bookmarks() {
    const auto dir = browser_shell::bookmarks_data_dir();
    if (!dir) return {};
    // The store's lock covers the load alone. The entries go out by value, so callers work on a
    // snapshot and hold no lock while they do.
    std::lock_guard lock(browser_shell::bookmark_store_lock());
    auto loaded = browser_shell::load_bookmarks(*dir);
    return loaded ? std::move(loaded->entries) : std::vector<browser_shell::BookmarkEntry>{};
}

// The browser's failure as the shell's, its display text kept: a tab or web
// view that is not there is NotFound, a refused caller Refused, a mini-app
// error goes by its own kind, anything else Failed.
ShellError shell_error_of(const browser::BrowserError& error) {
    using K = browser::BrowserErrorKind;
    switch (error.kind) {
        case K::TabNotFound:
        case K::TabWebViewNotFound: return ShellError::not_found(error.to_string());
        case K::CallerRefused: return ShellError::refused(error.to_string());
        case K::App:
            // An App error that carries no mini-app error leaves the switch and ends as Failed.
            if (error.app) return shell::runtime::shell_error_from(*error.app);
            break;
        default: break;
    }
    return ShellError::failed(error.to_string());
}

std::expected<std::string, ShellError> tab_or_error(std::expected<std::string, browser::BrowserError> opened) {
    if (!opened) return std::unexpected(shell_error_of(opened.error()));
    return std::move(*opened);
}

// Opens through the native browser control authority, which internal pages need.
std::expected<std::string, ShellError> open_with_authority(std::string_view url, browser::TabOptions options) {
    const auto authority = browser::browser_native_control_authority();
    if (!authority) return std::unexpected(ShellError::unavailable(std::string(kNoAuthority)));
    // Checked before the open, so a rejected authority leaves no new tab behind.
    if (auto held = browser::require_native_host_authority(*authority); !held)
        return std::unexpected(shell_error_of(held.error()));
    return tab_or_error(browser::open_tab(url, std::move(options)));
}

// The id comes from the caller, so it passes through echoed_input before it becomes part of a
// message.
ShellError tab_not_found(std::string_view tab_id) {
    return ShellError::not_found("browser tab not found: " + log::echoed_input(tab_id));
}

}  // namespace

std::vector<BrowserTabChromeEntry> HostShellBrowser::list_browser_tabs() {
    std::vector<BrowserTabChromeEntry> out;
    for (auto& tab : browser::list_browser_tabs()) {
        BrowserTabChromeEntry entry;
        // The listed record is emptied field by field from here on. Later lines must read the id
        // from the entry, as the handle lookup below does, because the record's own id has been
        // moved away.
        entry.tab_id = std::move(tab.tab_id);
        entry.page_path = std::move(tab.path);
        entry.title = std::move(tab.title);
        entry.url = std::move(tab.current_url);
        entry.instance = tab.session_id;
        entry.tab_handle = browser::tab_shared_handle(entry.tab_id);
        // The browser keeps no compact group yet: the flag stays cleared.
        entry.can_go_back = tab.can_go_back;
        entry.can_go_forward = tab.can_go_forward;
        out.push_back(std::move(entry));
    }
    return out;
}

bool HostShellBrowser::is_standalone_tab(std::string_view tab_id) { return browser::is_standalone_tab(tab_id); }

std::optional<std::string> HostShellBrowser::surface_browser_tab_id(std::string_view surface_id) {
    // Surfaces of other kinds give nothing. After this check the prefix length cannot exceed the
    // id's length, so the substr below cannot throw; an id that is just the prefix hands the
    // parser an empty string.
    if (!surface_id.starts_with(shell::runtime::kBrowserTabSurfacePrefix)) return std::nullopt;
    return browser::parse_tab_id(surface_id.substr(shell::runtime::kBrowserTabSurfacePrefix.size()));
}

bool HostShellBrowser::tab_bound_to_its_opener(std::string_view tab_id) {
    const auto placement = browser::tab_placement(tab_id);
    // Either an ephemeral tab or one with a URL callback counts as bound. A tab without a
    // placement gives false, the same answer as for an ordinary tab, so false does not prove that
    // the tab exists.
    return placement && (placement->ephemeral || placement->url_callback);
}

std::optional<std::string> HostShellBrowser::main_browser_current_tab() {
    auto tab = browser::main_browser_current_tab();
    // No current tab in the main browser is a normal state and gives no value.
    if (!tab) return std::nullopt;
    return std::move(tab->tab_id);
}

std::expected<void, ShellError> HostShellBrowser::restore_browser_tab(std::string_view tab_id) {
    // Looked up first, so an unknown tab gives NotFound whatever the reactivation would have
    // reported.
    if (!browser::tab_info_by_id(tab_id)) return std::unexpected(ShellError::not_found("browser tab not found"));
    if (auto revived = browser::reactivate_browser_tab(tab_id); !revived)
        return std::unexpected(shell_error_of(revived.error()));
    return {};
}

// Whether the selection worked is not reported; a caller that needs to know has to ask
// browser_has_tab or read the current tab afterwards.
void HostShellBrowser::set_active_browser_tab(std::string_view tab_id) {
    (void)browser::select_browser_tab(tab_id);
}

std::expected<void, ShellError> HostShellBrowser::discard_browser_tab(std::string_view tab_id) {
    if (!browser::tab_info_by_id(tab_id)) return std::unexpected(tab_not_found(tab_id));
    // Protects the main browser's current tab: the shell has to select another one before this one
    // can be discarded. With no current tab the check passes.
    const auto current = browser::main_browser_current_tab();
    // The incoming id is parsed before the comparison, so that it is matched in the browser's form
    // of an id and not as the caller wrote it.
    if (current && current->tab_id == browser::parse_tab_id(tab_id))
        return std::unexpected(ShellError::refused("cannot discard the active browser tab"));
    if (auto discarded = browser::discard_browser_tab(tab_id); !discarded)
        return std::unexpected(shell_error_of(discarded.error()));
    return {};
}

std::expected<void, ShellError> HostShellBrowser::close_browser_tab(std::string_view tab_id) {
    // Closes made through here are passed on as "user", whichever part of the shell asked. An
    // unknown tab is not looked up first, so the browser's own error decides the kind.
    if (auto closed = browser::close_tab(tab_id, "user"); !closed) return std::unexpected(shell_error_of(closed.error()));
    return {};
}

bool HostShellBrowser::browser_has_tab(std::string_view tab_id) { return browser::tab_info_by_id(tab_id).has_value(); }

void HostShellBrowser::activate_tab_silently(std::string_view tab_id) {
    // Selects without the tab-selection hook: a standalone tab becomes the
    // browser's current standalone tab instead.
    (void)browser::select_browser_tab(tab_id);
}

std::expected<std::string, ShellError> HostShellBrowser::open_owned_browser_tab(std::string_view url,
                                                                                  std::string_view owner,
                                                                                  std::uint64_t session) {
    auto opened = browser::open_owned_browser_tab(url, owner, session);
    // The result has two layers: an error is converted here, while a success may still hold no id
    // and is handled next.
    if (!opened) return std::unexpected(shell_error_of(opened.error()));
    // An address with a registered route opens without an owner and gives no id.
    if (!*opened) return std::unexpected(ShellError::failed("browser tab opened without an id"));
    // The first dereference unwraps the expected and the second the optional; both were checked
    // above.
    return std::move(**opened);
}

// Calls open_tab directly, without the native authority that open_new_tab_for_owner checks first,
// and marks the tab as standalone.
std::expected<std::string, ShellError> HostShellBrowser::open_owned_standalone_browser_tab(std::string_view url,
                                                                                             std::string_view owner,
                                                                                             std::uint64_t session) {
    browser::TabOptions options;
    options.owner = browser::TabOwner{std::string(owner), session};
    options.standalone = true;
    return tab_or_error(browser::open_tab(url, std::move(options)));
}

std::expected<std::string, ShellError> HostShellBrowser::open_new_tab_for_owner(std::string_view owner,
                                                                                  std::uint64_t session,
                                                                                  std::string_view url) {
    browser::TabOptions options;
    // The owner is the name together with the session number, so the same name under another
    // session makes a different TabOwner.
    options.owner = browser::TabOwner{std::string(owner), session};
    return open_with_authority(url, std::move(options));
}

std::expected<std::string, ShellError> HostShellBrowser::open_browser_url_in_tab(
    std::string_view url, std::optional<std::string_view> tab) {
    browser::TabOptions options;
    // With a tab given, the open is directed at it; without one the option stays unset.
    if (tab) options.tab_id = std::string(*tab);
    return open_with_authority(url, std::move(options));
}

std::expected<void, ShellError> HostShellBrowser::run_tab_command(std::string_view tab_id, TabCommand command) {
    if (!browser::tab_info_by_id(tab_id)) return std::unexpected(tab_not_found(tab_id));
    // Starts out as success, because a default-constructed expected holds a value. A new
    // TabCommand therefore needs its own case here, or it would be reported as done without
    // anything having run.
    std::expected<void, browser::BrowserError> done;
    switch (command) {
        case TabCommand::Back: done = browser::tab_go_back(tab_id); break;
        case TabCommand::Forward: done = browser::tab_go_forward(tab_id); break;
        case TabCommand::Reload: done = browser::reload_tab(tab_id); break;
    }
    if (!done) return std::unexpected(shell_error_of(done.error()));
    return {};
}

// Unlike open_browser_url_in_tab, this does not use the native authority: the address is checked
// as an internal navigation first, and a refusal returns before the tab is touched.
std::expected<void, ShellError> HostShellBrowser::navigate_tab(std::string_view tab_id, std::string_view url) {
    // Only holders of the native authority open internal pages.
    if (auto allowed = browser::resolve_internal_navigation(url); !allowed)
        return std::unexpected(shell_error_of(allowed.error()));
    browser::TabOptions options;
    options.tab_id = std::string(tab_id);
    // The options name the tab, so the caller already knows the id; the one that comes back is
    // dropped.
    auto opened = browser::open_tab(url, std::move(options));
    if (!opened) return std::unexpected(shell_error_of(opened.error()));
    return {};
}

// Reads the store anew at each call. A missing or unreadable store looks the same as one without
// bookmarks.
std::vector<BookmarkEntry> HostShellBrowser::bookmarks_snapshot() {
    std::vector<BookmarkEntry> out;
    // The loop works on its own copy of the entries, so their strings can be moved out without
    // affecting the store.
    for (auto& e : stored_bookmarks())
        out.push_back({std::move(e.id), std::move(e.url), std::move(e.title), std::move(e.group_id),
                       static_cast<std::int64_t>(e.created_at_ms)});
    return out;
}

// Gives the same key that is_bookmarked searches with, so addresses with equal keys count as the
// same page there.
std::string HostShellBrowser::normalised_url(std::string_view url) { return browser_shell::url_match_key(url); }

bool HostShellBrowser::is_bookmarked(std::string_view url) {
    // The temporary list lives until the end of this expression, which is long enough for the null
    // test. The pointer found must not be kept, since it points into that list.
    return browser_shell::find_bookmark_by_url(stored_bookmarks(), browser_shell::url_match_key(url)) != nullptr;
}

std::expected<bool, ShellError> HostShellBrowser::toggle_bookmark(std::string_view url, std::string_view title) {
    auto dir = bookmarks_dir();
    if (!dir) return std::unexpected(dir.error());
    // The command takes its input as JSON text, so the address and title are escaped by the
    // serializer and need no quoting here.
    nlohmann::ordered_json input{{"url", url}, {"title", title}};
    auto toggled = browser_shell::toggle_bookmark_command({*dir, {}}, input.dump(), nullptr);
    if (!toggled) return std::unexpected(shell::runtime::shell_error_from(toggled.error()));
    // The command's reply is JSON text too. A reply without the field reads as false, but one that
    // is not a JSON object makes parse or value throw, so this relies on the command giving an
    // object whenever it succeeds.
    return nlohmann::json::parse(*toggled).value("bookmarked", false);
}

// Nothing comes back from the command, so the shell cannot see here whether it had an effect.
void HostShellBrowser::handle_bookmarks_command(std::string_view command) {
    browser_shell::handle_bookmarks_command(command);
}

std::expected<std::string, ShellError> HostShellBrowser::bookmark_page(std::string_view url,
                                                                        std::optional<std::string> title) {
    auto dir = bookmarks_dir();
    if (!dir) return std::unexpected(dir.error());
    // The lambda borrows the address and title by reference, so it is valid just for the duration
    // of this call and must not be stored.
    auto added = browser_shell::mutate_bookmarks(*dir, [&](browser_shell::BookmarksSnapshot& snapshot) {
        return browser_shell::add_bookmark(snapshot, url, title, std::nullopt);
    });
    if (!added) return std::unexpected(shell::runtime::shell_error_from(added.error()));
    return std::move(added->entry.id);
}

std::expected<void, ShellError> HostShellBrowser::set_bookmark_pinned(std::string_view id, bool pinned) {
    // The directory is checked but not passed on, as the pin call takes the id and flag alone. The
    // check gives a missing store the same Unavailable error as the other bookmark changes.
    if (auto dir = bookmarks_dir(); !dir) return std::unexpected(dir.error());
    if (auto changed = browser_shell::set_bookmark_pinned(id, pinned); !changed)
        return std::unexpected(shell::runtime::shell_error_from(changed.error()));
    return {};
}

bool HostShellBrowser::cache_favicon(std::string_view url, const std::vector<std::uint8_t>& bytes) {
    const auto data = host::app_data_dir();
    // False covers both a missing data directory and a cache call that gave no value; the caller
    // gets no reason.
    return data && service::cache_favicon(*data, url, bytes).has_value();
}

// The cached icon at once; a missing or week-old one is fetched behind it.
std::string HostShellBrowser::cached_favicon(std::string_view url) {
    const auto data = host::app_data_dir();
    // An empty string stands for no icon, whether the data directory is not there yet or the cache
    // has nothing for the page.
    if (!data) return {};
    const auto icon = service::favicon_for_page(*data, url);
    return icon ? icon->string() : std::string();
}

// Calls the hook directly without reading or changing the store.
void HostShellBrowser::notify_bookmarks_changed() { browser_shell::call_bookmarks_changed_hook(); }

// Passes the browser's PlatformError through as it is, unlike the neighbouring methods, which
// convert failures to ShellError.
std::expected<void, platform::PlatformError> HostShellBrowser::dock_browser_tab(std::string_view tab_id,
                                                                                std::string_view owner,
                                                                                std::uint64_t session) {
    // The browser has no tab-change listener to tell yet ([browser-core]).
    return browser::dock_tab_outside_main_browser(tab_id, browser::TabOwner{std::string(owner), session});
}

std::expected<void, ShellError> HostShellBrowser::move_tab_to_main_browser(std::string_view tab_id) {
    // There is no lookup beforehand, unlike in restore_browser_tab and discard_browser_tab; an
    // unknown tab becomes NotFound if the move itself reports it with one of the kinds that
    // shell_error_of maps to that.
    if (auto moved = browser::move_tab_to_main_browser(tab_id); !moved)
        return std::unexpected(shell_error_of(moved.error()));
    return {};
}

}  // namespace orvane::windows
