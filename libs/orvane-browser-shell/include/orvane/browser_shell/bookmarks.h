#pragma once
// The in-app browser's bookmarks: the store in `browser-bookmarks.json`, the
// view with the pinned ids and its change feed, the commands of the internal
// bookmarks page, the sidebar Pins of bookmarks, the edit commands of the
// shell runtime and the HTML export.
//
// The file is the state: every reader loads the whole file, every change loads,
// changes the snapshot in memory and writes it back whole, all under
// bookmark_store_lock(). A change always runs in this order: lock, load, change,
// version 1, save, publish on the feed, unlock, bookmarks-changed hook; any
// error unlocks and publishes nothing. The store lock and the shell's Pin
// mutation lock are never held together.
//
// Commands: (context, optional input JSON text, cancel signal) -> compact JSON
// text or OvAppError. Inputs are one JSON value: an object of the record's keys
// (others ignored, a repeated key refused) or an array of its fields in order.
// No input fails with InvalidParameter "Missing input"; an undecodable one with
// InvalidParameter "Invalid input JSON: " and the reader's positioned text.
//
// Threads: every call may run on any thread; commands block on the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "orvane/messaging/broadcast.h"
#include "orvane/messaging/channel.h"
#include "orvane/ovapp/bridge/session.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/shell/shell_error.h"

namespace orvane::browser_shell {

using ovapp::OvAppError;

// ---- Records ---------------------------------------------------------------------

struct BookmarkGroup {
    std::string id;  // "g" ids of new_bookmark_id
    std::string name;
    friend bool operator==(const BookmarkGroup&, const BookmarkGroup&) = default;
};

struct BookmarkEntry {
    std::string id;   // "b" ids of new_bookmark_id
    std::string url;  // trimmed, as given
    std::string title;
    std::optional<std::string> group_id;  // none: ungrouped
    std::uint64_t created_at_ms = 0;
    friend bool operator==(const BookmarkEntry&, const BookmarkEntry&) = default;
};

// The longest URL a bookmark holds: the file is rewritten whole on every
// change, so one huge address costs every later change.
inline constexpr std::size_t kMaxBookmarkUrlBytes = std::size_t{2} << 20;
// The longest title or group name, in UTF-8 bytes after trimming: far beyond
// any page title, and small beside the bridge's 64 KiB frames.
inline constexpr std::size_t kMaxBookmarkTitleBytes = 4096;

// The whole file, lists in display order.
struct BookmarksSnapshot {
    std::uint32_t version = 1;
    std::vector<BookmarkGroup> groups;
    std::vector<BookmarkEntry> entries;
    friend bool operator==(const BookmarksSnapshot&, const BookmarksSnapshot&) = default;
};

// Compact JSON of a group ({"id","name"}) and of an entry ({"id","url","title",
// "groupId","createdAtMs"}, "groupId" left out when absent).
std::string group_json(const BookmarkGroup& group);
std::string entry_json(const BookmarkEntry& entry);

// ---- Store -----------------------------------------------------------------------

inline constexpr std::string_view kBookmarksFileName = "browser-bookmarks.json";

// `app_data_dir`/app_state/browser-bookmarks.json.
std::filesystem::path bookmarks_file_path(const std::filesystem::path& app_data_dir);
// The app data directory of the process-wide record, or none before start-up.
std::optional<std::filesystem::path> bookmarks_data_dir();

// The process-wide store lock (created on first use, never destroyed).
std::mutex& bookmark_store_lock();

// Reads the file leniently (keys in any order, unknown keys ignored, missing
// version 0, missing lists empty, null groupId none, records as arrays too).
// No file: version 1 and empty lists, nothing written. A missing file with a
// ".bak" beside it (a save cut short) is restored from it first.
// Errors (IoError): "read {path}: {error}" (also for text that is not UTF-8;
// the file stays); "restore {path}: {error}". A file that does not parse is
// logged ("[BrowserBookmarks] corrupt {path}: {reader}; starting fresh") and
// set aside as ".corrupt" (older ones move on to ".corrupt.1", ".corrupt.2",
// ...; nothing is overwritten), and the store reads empty; when it cannot be
// set aside the load fails with IoError "set aside {path}: {error}".
std::expected<BookmarksSnapshot, OvAppError> load_bookmarks(const std::filesystem::path& app_data_dir);

// The file's text: 2-space indentation, keys in record order, no final line feed.
std::string bookmarks_file_text(const BookmarksSnapshot& snapshot);

// Writes the whole snapshot: ".tmp" written and flushed, an old ".bak" removed,
// the file moved to ".bak", ".tmp" renamed into place, the folder flushed, the
// ".bak" removed; a failed rename puts ".bak" back. Errors (IoError):
// "mkdir {folder}: {e}", "write {tmp}: {e}", "remove {bak}: {e}",
// "backup {path}: {e}", "replace {path}: {e}". The previous file survives each.
std::expected<void, OvAppError> save_bookmarks(const std::filesystem::path& app_data_dir,
                                               const BookmarksSnapshot& snapshot);

// The prefix, the Unix time in ms, "-" and a process-wide counter (from 0).
std::string new_bookmark_id(char prefix);

// An http or https URL with a host that carries its own "://".
bool is_bookmarkable_url(std::string_view text);

// The first entry whose URL has `match_key` (url_match_key), or null.
const BookmarkEntry* find_bookmark_by_url(const std::vector<BookmarkEntry>& entries, std::string_view match_key);

// Hash look-ups over a snapshot, kept current by the adds that use it, so that
// adding many links (an import) stays linear.
struct BookmarkIndex {
    explicit BookmarkIndex(const BookmarksSnapshot& snapshot);
    // Records the group just appended to `snapshot`.
    void add_group(const BookmarksSnapshot& snapshot);
    std::unordered_map<std::string, std::size_t> entry_by_key;  // first entry of each match key
    std::unordered_set<std::string> group_ids;
    std::unordered_map<std::string, std::size_t> group_by_name;  // first group of each name
};

struct AddedBookmark {
    BookmarkEntry entry;
    bool created = false;
};
// Adds to the snapshot in memory. The URL is trimmed; an entry with the same
// match key is answered as it is (created false; title and group ignored).
// Errors: InvalidParameter "bookmark url must not be empty", "bookmark url must
// be an http or https URL with a host", "bookmark url must be at most 2097152
// bytes", "bookmark title must be at most 4096 bytes"; ResourceNotFound
// "bookmark group not found: {id}". Title: trimmed, else the URL's authority
// (cut to kMaxBookmarkTitleBytes at a character's start).
std::expected<AddedBookmark, OvAppError> add_bookmark(BookmarksSnapshot& snapshot, std::string_view url,
                                                      std::optional<std::string_view> title,
                                                      std::optional<std::string_view> group_id);
// The same with an index of `snapshot` (updated by the add).
std::expected<AddedBookmark, OvAppError> add_bookmark(BookmarksSnapshot& snapshot, BookmarkIndex& index,
                                                      std::string_view url, std::optional<std::string_view> title,
                                                      std::optional<std::string_view> group_id);

// ---- Operations on a loaded snapshot (shared by the commands) ----------------------

// Subject " must not be empty" (InvalidParameter) when blank, subject " must
// be at most 4096 bytes" when longer than kMaxBookmarkTitleBytes; else trimmed.
std::expected<std::string, OvAppError> trimmed_required_text(std::string_view text, std::string_view subject);
// `text` cut to at most `max_bytes` at the start of a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;
// Same ids, each as often (byte order); two empty lists are a permutation.
bool is_id_permutation(const std::vector<std::string>& current, const std::vector<std::string>& proposed);

std::expected<BookmarkEntry, OvAppError> rename_bookmark(std::vector<BookmarkEntry>& entries, std::string_view id,
                                                         std::string_view title);
std::expected<BookmarkEntry, OvAppError> move_bookmark(BookmarksSnapshot& snapshot, std::string_view id,
                                                       const std::optional<std::string>& group_id);
std::expected<BookmarkGroup, OvAppError> rename_bookmark_group(std::vector<BookmarkGroup>& groups, std::string_view id,
                                                               std::string_view name);
std::expected<void, OvAppError> delete_bookmark_group(BookmarksSnapshot& snapshot, std::string_view id);

// ---- Feed, view and hook -------------------------------------------------------------

inline constexpr std::size_t kBookmarksFeedCapacity = 32;

// The process-wide feed of saved snapshots (created on first use).
messaging::Broadcast<BookmarksSnapshot>& bookmarks_change_feed();
// Sends on the feed; dropped without receivers; never fails.
void publish_bookmarks(BookmarksSnapshot snapshot);

// Installs the bookmarks-changed callable once; later installs are dropped
// (false). Called after every change, with the store lock released.
bool install_bookmarks_changed_hook(std::function<void()> hook);
void call_bookmarks_changed_hook();

// What the bookmarks page shows: the snapshot and the keys of the shell's
// bookmark Pins, in Pin order, whether or not an entry has that id.
struct BookmarksView {
    std::uint32_t version = 1;
    std::vector<BookmarkGroup> groups;
    std::vector<BookmarkEntry> entries;
    std::vector<std::string> pinned_ids;
    friend bool operator==(const BookmarksView&, const BookmarksView&) = default;
};
// The Pins are read from the active shell state now; none when it cannot be read.
BookmarksView bookmarks_view(BookmarksSnapshot snapshot);
// Compact JSON {"version","groups","entries","pinnedIds"}.
std::string view_json(const BookmarksView& view);

// Runs one change in the order above. The change's value is the result.
template <class Change>
auto mutate_bookmarks(const std::filesystem::path& app_data_dir, Change&& change)
    -> std::expected<typename std::invoke_result_t<Change, BookmarksSnapshot&>::value_type, OvAppError>;

// ---- Commands ---------------------------------------------------------------------

// What a command runs with: the browser mini-app's app data directory, the
// executor of the caller's asynchronous runtime (stream commands spawn there)
// and the key of its current page.
struct CommandContext {
    std::filesystem::path app_data_dir;
    asio::any_io_executor executor;
    std::optional<std::string> page_key{};  // the mini-app's current page: owns its dialogs
};
using CancelSignal = ovapp::bridge::CancelReceiver;
using CommandInput = std::optional<std::string>;
using CommandResult = std::expected<std::string, OvAppError>;
// A watch's messages: view texts, then at most one error, until the channel ends.
using WatchMessage = std::expected<std::string, OvAppError>;
using WatchReceiver = messaging::ChannelReceiver<WatchMessage>;

// bookmarks.list: the current view; given {"unless": tag, "first": n} (both
// optional), the view with its "tag", or {"unchanged":true} while the tag still
// names the view; with "first", past n entries only the first n in the
// Bookmarks page's order, marked "partial" with the "total" and no tag.
// bookmarks.watch: the view at once, then one
// per published change (a lagging watcher rereads the file), "null" when the
// feed closes; ends on `cancel`, on a failed load (its error as last message)
// or when the receiver is gone.
CommandResult list_bookmarks(const CommandContext& context, const CommandInput& input, CancelSignal cancel);
WatchReceiver watch_bookmarks(const CommandContext& context, const CommandInput& input, CancelSignal cancel);

// Entry commands: add (UrlInput -> {"entry","created"}), getStatus (UrlInput ->
// {"bookmarked"[,"entry"]}), rename (RenameInput -> entry), move (MoveInput ->
// entry), remove (IdInput -> null, then its Pin removed), reorder (ReorderInput
// -> null), toggle (UrlInput -> StatusResult).
CommandResult add_bookmark_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult bookmark_status_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult rename_bookmark_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult move_bookmark_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult remove_bookmark_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult reorder_bookmarks_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult toggle_bookmark_command(const CommandContext&, const CommandInput&, CancelSignal);
// Group commands: createGroup (GroupNameInput -> group), renameGroup
// (GroupRenameInput -> group), deleteGroup (IdInput -> null), reorderGroups
// (OrderedIdsInput -> null).
CommandResult create_group_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult rename_group_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult delete_group_command(const CommandContext&, const CommandInput&, CancelSignal);
CommandResult reorder_groups_command(const CommandContext&, const CommandInput&, CancelSignal);

// ---- Pins -------------------------------------------------------------------------

// PinLimit -> VeskJSHost "SHELL_PIN_LIMIT" "the sidebar holds {n} Pins" {"max":n};
// InvalidState -> InvalidParameter (display text); others -> Runtime (display text).
OvAppError map_pin_result(const shell::ShellError& error);

// shell.pins: {"items":[{"kind","key"}...],"max":8}; Runtime with the shell's text.
CommandResult read_shell_pins();
CommandResult shell_pins_command(const CommandContext&, const CommandInput&, CancelSignal);
// shell.reorderPins (ReorderPinsInput {"items"}) -> ShellPins as held afterwards.
CommandResult reorder_pins_command(const CommandContext&, const CommandInput&, CancelSignal);
// Pins or unpins the bookmark `id` through the shell state, then republishes the
// stored snapshot (when the data directory is known) so watchers see the mark.
std::expected<void, OvAppError> set_bookmark_pinned(std::string_view id, bool pinned);
// bookmarks.setPinned (SetPinnedInput {"id","pinned"}) -> {"pinned"}; the
// bookmark must exist (ResourceNotFound "bookmark not found: {id}").
CommandResult set_pinned_command(const CommandContext&, const CommandInput&, CancelSignal);

// ---- Edit commands of the shell runtime ---------------------------------------------

// Applies one edit command ({"op": "rename"|"move"|"createGroupAndMove"|
// "renameGroup"|"deleteGroup"|"setPinned", ...} or ["op", members...]) to the
// store of `app_data_dir`. Reports nothing: a bad command or a failed one is
// logged as a warning under "orvane_browser_shell::bookmarks"; a setPinned for
// a missing bookmark or a refused Pin is dropped silently.
void apply_bookmarks_command(const std::filesystem::path& app_data_dir, std::string_view command_json);
// The same on the store of bookmarks_data_dir(); nothing before start-up.
void handle_bookmarks_command(std::string_view command_json);

// ---- HTML export ------------------------------------------------------------------

// "&" first, then '"', "<", ">"; nothing else changes.
std::string escape_html(std::string_view text);
// {indent}<DT><A HREF="{url}" ADD_DATE="{ms/1000}">{title}</A> and a line feed.
std::string bookmark_html_line(std::string_view url, std::string_view title, std::uint64_t created_at_ms,
                               std::string_view indent);
// The whole HTML bookmark file for `snapshot` at `export_time_s`, and the
// number of bookmark lines.
std::pair<std::string, std::size_t> bookmarks_html(const BookmarksSnapshot& snapshot, std::uint64_t export_time_s);
// Writes a new file into `folder` ("bookmarks.html", else "bookmarks ({n}).html"
// for n = 1..9999, else "bookmarks-{ms}.html"), created exclusively and never
// through a link, so an existing file or link is never touched. Answers
// {"path","fileName","count"}. Errors: IoError "mkdir {folder}: {e}",
// "write {path}: {e}"; the load's.
CommandResult export_bookmarks_html_to(const std::filesystem::path& app_data_dir, const std::filesystem::path& folder);
// bookmarks.exportHtml: into the downloads folder of the app data directory.
CommandResult export_bookmarks_html(const CommandContext&, const CommandInput&, CancelSignal);

// ---- Template definitions ---------------------------------------------------------

namespace detail {
// Version 1, save, then publish (the store lock held by the caller).
std::expected<void, OvAppError> save_and_publish_locked(const std::filesystem::path& app_data_dir,
                                                        BookmarksSnapshot& snapshot);
}  // namespace detail

template <class Change>
auto mutate_bookmarks(const std::filesystem::path& app_data_dir, Change&& change)
    -> std::expected<typename std::invoke_result_t<Change, BookmarksSnapshot&>::value_type, OvAppError> {
    using Value = typename std::invoke_result_t<Change, BookmarksSnapshot&>::value_type;
    std::expected<Value, OvAppError> outcome = [&]() -> std::expected<Value, OvAppError> {
        std::lock_guard lock(bookmark_store_lock());
        auto snapshot = load_bookmarks(app_data_dir);
        if (!snapshot) return std::unexpected(std::move(snapshot.error()));
        auto value = change(*snapshot);
        if (!value) return std::unexpected(std::move(value.error()));
        if (auto saved = detail::save_and_publish_locked(app_data_dir, *snapshot); !saved)
            return std::unexpected(std::move(saved.error()));
        return value;
    }();
    if (outcome) call_bookmarks_changed_hook();
    return outcome;
}

}  // namespace orvane::browser_shell
