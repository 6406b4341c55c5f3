// Importing a Netscape bookmark file into the bookmark store.
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/browser_shell/bookmark_import.h"
#include "orvane/ovapp/bridge/navigation_routes.h"
#include "orvane/platform/file_dialog.h"
#include "orvane/settings/settings.h"
#include "bookmark_input.h"
#include "cancel_wait.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

// Only the start of the file is searched, so a page that merely mentions the marker far down is
// not taken for a bookmark file.
constexpr std::size_t kMarkerWindow = 1024;
// Must stay in lower case, since has_format_marker compares it with a lower-cased copy of the
// text.
constexpr std::string_view kMarker = "netscape-bookmark-file-1";

OvAppError read_error(const fs::path& path, std::string_view why) {
    return OvAppError::io_error(fmt::format("read {}: {}", path.string(), why));
}

// The first 1024 bytes, or the whole text when byte 1024 falls inside a character.
bool has_format_marker(std::string_view text) {
    std::string_view head = text;
    if (text.size() > kMarkerWindow) {
        // Byte 1024 exists here because the text is longer than the window. A byte of the form
        // 10xxxxxx continues a character: 0xa9 & 0xc0 is 0x80, so the cut would split it and the
        // whole text is searched instead.
        const auto next = static_cast<unsigned char>(text[kMarkerWindow]);
        if ((next & 0xc0) != 0x80) head = text.substr(0, kMarkerWindow);
    }
    std::string lowered(head);
    for (auto& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered.find(kMarker) != std::string::npos;
}

}  // namespace

std::string import_result_json(const ImportResult& result) {
    nlohmann::ordered_json out;
    out["imported"] = result.imported;
    out["skipped"] = result.skipped;
    out["groupsCreated"] = result.groups_created;
    // The record holds counts only, so this dump needs no handler for invalid UTF-8.
    return out.dump();
}

// Each link ends up counted once, as imported or as skipped, so the two add up to links.size().
// Groups are counted apart from them. The caller's snapshot is changed in place.
ImportResult merge_imported_links(BookmarksSnapshot& snapshot, const std::vector<ImportedLink>& links) {
    ImportResult result;
    // Built once for all the links, so it has to stay in step with every group and entry the loop
    // adds to the snapshot.
    BookmarkIndex index(snapshot);
    for (const auto& link : links) {
        const auto url = base::trim_white_space(link.url);
        // These checks come before the group lookup, so a link turned away here creates no group.
        // The key lookup skips links whose address the index already holds.
        if (url.size() > kMaxBookmarkUrlBytes || !is_bookmarkable_url(url) ||
            index.entry_by_key.contains(url_match_key(url))) {
            ++result.skipped;
            continue;
        }
        std::optional<std::string> group_id;
        if (link.group) {
            // A long folder path or title is kept cut rather than losing the link.
            const std::string group(utf8_prefix(*link.group, kMaxBookmarkTitleBytes));
            // The lookup uses the cut name, the same form that is stored. Two long folder paths
            // that agree up to the cut therefore share one group. The index gives a position in
            // snapshot.groups, not an id.
            if (const auto found = index.group_by_name.find(group); found != index.group_by_name.end()) {
                group_id = snapshot.groups[found->second].id;
            } else {
                // The group goes into the snapshot first, because add_group is given only the
                // snapshot and has to find the new group there.
                snapshot.groups.push_back({new_bookmark_id('g'), group});
                index.add_group(snapshot);
                group_id = snapshot.groups.back().id;
                ++result.groups_created;
            }
        }
        // A link without text passes no title at all, not an empty one. The view points into
        // link.title, which outlives the add_bookmark call.
        const auto title = link.title.empty() ? std::nullopt
                                              : std::optional<std::string_view>(utf8_prefix(
                                                    base::trim_white_space(link.title), kMaxBookmarkTitleBytes));
        auto added = add_bookmark(snapshot, index, url, title, group_id);
        if (!added || !added->created) {
            ++result.skipped;
            continue;
        }
        // Relies on add_bookmark having put the new entry last, so it must stay behind the created
        // check: otherwise it would change the date of some other entry. A link without a usable
        // date keeps the time the entry already has.
        if (link.has_date) snapshot.entries.back().created_at_ms = link.date_ms;
        ++result.imported;
    }
    return result;
}

CommandResult import_bookmarks_html_file(const fs::path& app_data_dir, const fs::path& file) {
    auto read = base::read_file_bytes(file, kMaxBookmarkFileBytes);
    // Too large a file is reported as a bad choice of file, with the limit in the message; other
    // failures to read are I/O errors.
    if (!read && read.error() == std::errc::file_too_large)
        return std::unexpected(OvAppError::invalid_parameter(
            fmt::format("bookmark file exceeds the {} MB limit", kMaxBookmarkFileBytes / (1024 * 1024))));
    if (!read) return std::unexpected(read_error(file, read.error().message()));
    const std::string text = std::move(*read);
    // Checked before any parsing, since the reader copies bytes into titles and folder names as
    // they are and its white space test expects whole characters.
    if (!base::is_valid_utf8(text)) return std::unexpected(read_error(file, "stream did not contain valid UTF-8"));
    if (!has_format_marker(text))
        return std::unexpected(OvAppError::invalid_parameter("select a Netscape-format bookmark HTML file"));
    // The file is read and parsed before the store is touched, so a bad file changes nothing and
    // the callback below only has to merge.
    const auto links = read_netscape_bookmarks(text);
    auto result = mutate_bookmarks(app_data_dir, [&](BookmarksSnapshot& snapshot) {
        return std::expected<ImportResult, OvAppError>(merge_imported_links(snapshot, links));
    });
    // The callback itself always gives a result, so an error here comes from loading or saving the
    // store.
    if (!result) return std::unexpected(std::move(result.error()));
    return import_result_json(*result);
}

ImportDialogTexts import_dialog_texts(std::optional<std::string_view> display_language) {
    const auto language = display_language ? base::trim_white_space(*display_language) : std::string_view();
    // "zh", "zh-TW" and "zh_CN" match, but "zhx" does not. The test is case-sensitive, and a
    // missing language gives the English texts.
    const bool chinese = language == "zh" || language.starts_with("zh-") || language.starts_with("zh_");
    if (chinese) return {"导入书签", "书签 HTML"};
    return {"Import Bookmarks", "Bookmark HTML"};
}

OvAppError platform_error_to_host_error(std::string_view operation, const platform::PlatformError& error) {
    return ovapp::host_error_from_platform(operation, error);
}

CommandResult import_bookmarks_html(const CommandContext& context, const CommandInput&, CancelSignal cancel) {
    const auto settings = settings::load_settings(context.app_data_dir);
    // Settings that cannot be loaded only cost the translation: the dialog still opens, in
    // English.
    const auto texts = import_dialog_texts(settings ? settings->display_language : std::nullopt);
    platform::FileDialogRequest request;
    request.filters.push_back({texts.filter_name, {"html", "htm"}});
    request.title = texts.title;
    request.mode = platform::FileDialogMode::Single;
    request.owner_key = context.page_key;

    // The dialog answers on its own thread; the answer after a cancel is dropped.
    detail::CancelableAnswer<platform::PickOutcome> answer;
    platform::pick_paths(platform::prepare_file_dialog(request), answer.deliverer());
    // Blocks this command until the dialog answers or the cancel signal comes; no value means
    // canceled.
    auto waited = answer.wait(cancel);
    if (!waited) return std::unexpected(OvAppError::bridge("Canceled"));
    auto& outcome = *waited;
    if (!outcome) return std::unexpected(platform_error_to_host_error("bookmarks.importHtml", outcome.error()));
    // The answer is nested: an error is a platform failure, handled above, while an empty optional
    // or an empty list means that no file was picked.
    if (!*outcome || (*outcome)->empty())
        return std::unexpected(OvAppError::invalid_parameter("bookmark import did not return a file"));
    return import_bookmarks_html_file(context.app_data_dir, fs::path((*outcome)->front().path));
}

}  // namespace orvane::browser_shell
