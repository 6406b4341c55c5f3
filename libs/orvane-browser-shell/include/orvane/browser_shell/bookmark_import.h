#pragma once
// Importing bookmark files in the Netscape format that browsers export (and
// that the bookmarks export writes): a reader that turns the file's text into
// a flat list of links, and the merge of those links into the bookmark store.
//
// Threads: any; the import blocks on the file, the store and the dialog.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"
#include "orvane/browser_shell/bookmarks.h"

namespace orvane::browser_shell {

// One link of a bookmark file.
struct ImportedLink {
    bool has_date = false;
    std::uint64_t date_ms = 0;  // ADD_DATE seconds x 1000, with has_date
    std::string url;            // the href, trimmed; empty without one
    std::string title;          // the link's text, white space collapsed
    std::optional<std::string> group;  // enclosing folder names, outermost first, joined with " / "
    friend bool operator==(const ImportedLink&, const ImportedLink&) = default;
};

inline constexpr std::size_t kMaxImportedLinks = 50'000;

// The links of a bookmark file in document order, at most kMaxImportedLinks
// (later ones dropped). A small HTML tokenizer of our own, not a tree parser:
// unbalanced markup is read as far as its tags go; an <a> or <h3> that is
// never closed loses its text when the next one starts. Never fails.
std::vector<ImportedLink> read_netscape_bookmarks(std::string_view text);

// What an import did; every link counts once, as imported or skipped.
struct ImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;  // not http(s), already bookmarked (also earlier in the file), refused
    std::uint64_t groups_created = 0;
    friend bool operator==(const ImportResult&, const ImportResult&) = default;
};
// {"imported","skipped","groupsCreated"}.
std::string import_result_json(const ImportResult& result);

// Merges links into a loaded snapshot with its hash look-ups (linear in the
// links): a folder path becomes the first group of that exact name, or a new
// "g" group; a link's date becomes the new entry's createdAtMs.
ImportResult merge_imported_links(BookmarksSnapshot& snapshot, const std::vector<ImportedLink>& links);

inline constexpr std::uint64_t kMaxBookmarkFileBytes = 16ull * 1024 * 1024;

// Checks, reads and merges one chosen file into the store of `app_data_dir`
// in one change (lock, load, merge, version 1, save, publish, unlock, hook).
// Errors: IoError "read {path}: {error}" (also invalid UTF-8);
// InvalidParameter "bookmark file exceeds the 16 MB limit", "select a
// Netscape-format bookmark HTML file" (no "netscape-bookmark-file-1" in the
// first 1024 bytes, ASCII case ignored); the store's. A refused file leaves
// the store untouched.
CommandResult import_bookmarks_html_file(const std::filesystem::path& app_data_dir, const std::filesystem::path& file);

// The dialog texts: Chinese for a display language "zh", "zh-..." or "zh_..."
// (trimmed), English otherwise.
struct ImportDialogTexts {
    std::string title;
    std::string filter_name;
};
ImportDialogTexts import_dialog_texts(std::optional<std::string_view> display_language);

// bookmarks.importHtml: asks for one .html/.htm file (the system dialog),
// then imports it. Errors besides the file's: Bridge "Canceled" when `cancel`
// fires while the dialog is open (its answer is then ignored); the dialog's
// failure through platform_error_to_host_error("bookmarks.importHtml");
// InvalidParameter "bookmark import did not return a file".
CommandResult import_bookmarks_html(const CommandContext& context, const CommandInput& input, CancelSignal cancel);

// A platform service's failure as the host error of operation `operation`:
// VeskJSHost with "E_PLATFORM", "E_NOT_SUPPORTED", "E_NOT_FOUND",
// "E_INVALID_PARAMETER" (the carried text), a business code in decimal
// ("{operation} failed", {"bizCode":n}), "E_CALLBACK_DROPPED" ("Callback
// dropped") or "E_PLATFORM" ("Page chrome presenter not mounted").
OvAppError platform_error_to_host_error(std::string_view operation, const platform::PlatformError& error);

}  // namespace orvane::browser_shell
