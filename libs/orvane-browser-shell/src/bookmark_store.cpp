// browser-bookmarks.json: reading it leniently, writing it durably, and the
// operations on a loaded snapshot.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/text.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/browser_shell/browser_shell.h"
#include "bookmark_input.h"
#include "shell_state.h"
#include "orvane/log/logging.h"
#include "orvane/service/native_runtime.h"
#include "ostrel/pal/file_replace.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kCorruptSuffix = ".corrupt";
// An import may add tens of thousands of links; the file stays far below this.
constexpr std::size_t kMaxBookmarksFileBytes = std::size_t{64} << 20;

std::string io_text(std::string_view action, const fs::path& path, const std::error_code& ec) {
    return fmt::format("{} {}: {}", action, path.string(), ec.message());
}

OvAppError text_too_long(std::string_view subject) {
    return OvAppError::invalid_parameter(fmt::format("{} must be at most {} bytes", subject, kMaxBookmarkTitleBytes));
}

bool exists_no_follow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// ---- Reading ----

json::Status read_group(json::Reader& r, BookmarkGroup& group) {
    static constexpr json::Field kFields[] = {{"id", true}, {"name", true}};
    static constexpr json::RecordSpec kSpec{"BookmarkGroup", kFields};
    return json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        return json::read_into(i == 0 ? group.id : group.name, r.read_string());
    });
}

json::Status read_entry(json::Reader& r, BookmarkEntry& entry) {
    static constexpr json::Field kFields[] = {{"id", true}, {"url", true}, {"title"}, {"groupId"}, {"createdAtMs"}};
    static constexpr json::RecordSpec kSpec{"BookmarkEntry", kFields};
    return json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return json::read_into(entry.id, r.read_string());
            case 1: return json::read_into(entry.url, r.read_string());
            case 2: return json::read_into(entry.title, r.read_string());
            case 3: return json::read_optional(r, entry.group_id, [&] { return r.read_string(); });
            default: return json::read_into(entry.created_at_ms, r.read_unsigned());
        }
    });
}

json::Result<BookmarksSnapshot> parse_bookmarks(std::string_view text) {
    return json::parse_document(text, [](json::Reader& r) -> json::Result<BookmarksSnapshot> {
        static constexpr json::Field kFields[] = {{"version"}, {"groups"}, {"entries"}};
        static constexpr json::RecordSpec kSpec{"BookmarksSnapshot", kFields};
        BookmarksSnapshot snapshot;
        snapshot.version = 0;  // a file without a version is read as version 0
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return json::read_into(snapshot.version, r.read_unsigned(UINT32_MAX, "u32"));
                case 1:
                    return json::read_list_into(r, snapshot.groups, [&]() -> json::Result<BookmarkGroup> {
                        BookmarkGroup group;
                        if (auto g = read_group(r, group); !g) return std::unexpected(g.error());
                        return group;
                    });
                default:
                    return json::read_list_into(r, snapshot.entries, [&]() -> json::Result<BookmarkEntry> {
                        BookmarkEntry entry;
                        if (auto e = read_entry(r, entry); !e) return std::unexpected(e.error());
                        return entry;
                    });
            }
        });
        if (!st) return std::unexpected(st.error());
        return snapshot;
    });
}

// ---- Writing ----

ordered_json group_tree(const BookmarkGroup& group) {
    ordered_json out;
    out["id"] = group.id;
    out["name"] = group.name;
    return out;
}

ordered_json entry_tree(const BookmarkEntry& entry) {
    ordered_json out;
    out["id"] = entry.id;
    out["url"] = entry.url;
    out["title"] = entry.title;
    if (entry.group_id) out["groupId"] = *entry.group_id;
    out["createdAtMs"] = entry.created_at_ms;
    return out;
}

ordered_json snapshot_tree(std::uint32_t version, const std::vector<BookmarkGroup>& groups,
                           const std::vector<BookmarkEntry>& entries) {
    ordered_json group_list = ordered_json::array();
    for (const auto& group : groups) group_list.push_back(group_tree(group));
    ordered_json entry_list = ordered_json::array();
    for (const auto& entry : entries) entry_list.push_back(entry_tree(entry));
    ordered_json out;
    out["version"] = version;
    out["groups"] = std::move(group_list);
    out["entries"] = std::move(entry_list);
    return out;
}
ordered_json snapshot_tree(const BookmarksSnapshot& snapshot) {
    return snapshot_tree(snapshot.version, snapshot.groups, snapshot.entries);
}

std::string compact(const ordered_json& value) {
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Moves an unreadable file out of the way: the newest always at ".corrupt",
// older ones on to ".corrupt.N"; nothing is ever overwritten.
std::expected<void, std::error_code> set_corrupt_file_aside(const fs::path& path) {
    const auto corrupt = base::sibling_path(path, kCorruptSuffix);
    if (exists_no_follow(corrupt)) {
        // The bare name is taken, so the first free one is a numbered one.
        if (auto older = base::set_aside_numbered(corrupt, ""); !older) return std::unexpected(older.error());
    }
    return ostrel::pal::move_file_no_replace(path, corrupt);
}

}  // namespace

std::string group_json(const BookmarkGroup& group) { return compact(group_tree(group)); }
std::string entry_json(const BookmarkEntry& entry) { return compact(entry_tree(entry)); }

std::string view_json(const BookmarksView& view) {
    ordered_json out = snapshot_tree(view.version, view.groups, view.entries);
    out["pinnedIds"] = view.pinned_ids;
    return compact(out);
}

// ---- Store ----

std::uint64_t detail::now_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

fs::path bookmarks_file_path(const fs::path& app_data_dir) { return app_data_dir / "app_state" / kBookmarksFileName; }

std::optional<fs::path> bookmarks_data_dir() {
    auto dir = service::app_data_dir();
    if (!dir) return std::nullopt;
    return std::move(*dir);
}

std::mutex& bookmark_store_lock() { return detail::StateRef()->bookmark_store_lock; }

std::expected<BookmarksSnapshot, OvAppError> load_bookmarks(const fs::path& app_data_dir) {
    const fs::path path = bookmarks_file_path(app_data_dir);
    // A save cut short between its two renames leaves only the backup.
    if (!exists_no_follow(path)) {
        const auto backup = base::sibling_path(path, base::kBackupSuffix);
        if (exists_no_follow(backup)) {
            if (auto restored = ostrel::pal::move_file_no_replace(backup, path); !restored)
                return std::unexpected(OvAppError::io_error(io_text("restore", path, restored.error())));
        }
    }
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return BookmarksSnapshot{};
    auto bytes = base::read_file_bytes(path, kMaxBookmarksFileBytes);
    if (!bytes) return std::unexpected(OvAppError::io_error(io_text("read", path, bytes.error())));
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(
            OvAppError::io_error(fmt::format("read {}: stream did not contain valid UTF-8", path.string())));
    auto parsed = parse_bookmarks(*bytes);
    if (parsed) return std::move(*parsed);
    log::error(detail::kBookmarksLogTarget, "[BrowserBookmarks] corrupt {}: {}; starting fresh", path.string(),
               parsed.error().to_string());
    // Never start fresh over a file that is still in place: the next save would overwrite it.
    if (auto aside = set_corrupt_file_aside(path); !aside)
        return std::unexpected(OvAppError::io_error(io_text("set aside", path, aside.error())));
    return BookmarksSnapshot{};
}

std::string bookmarks_file_text(const BookmarksSnapshot& snapshot) { return snapshot_tree(snapshot).dump(2); }

std::expected<void, OvAppError> save_bookmarks(const fs::path& app_data_dir, const BookmarksSnapshot& snapshot) {
    const fs::path path = bookmarks_file_path(app_data_dir);
    const fs::path folder = path.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(OvAppError::io_error(io_text("mkdir", folder, ec)));
    std::string text;
    try {
        text = bookmarks_file_text(snapshot);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(OvAppError::bridge(fmt::format("JSON Processing Error: {}", e.what())));
    }
    base::AtomicWriteStep step = base::AtomicWriteStep::Write;
    auto written = base::write_file_atomic(path, text, {.restore_on_failure = true, .failed_step = &step});
    if (written) return {};
    switch (step) {
        case base::AtomicWriteStep::Write:
            return std::unexpected(
                OvAppError::io_error(io_text("write", base::sibling_path(path, base::kTempSuffix), written.error())));
        case base::AtomicWriteStep::RemoveBackup:
            return std::unexpected(OvAppError::io_error(
                io_text("remove", base::sibling_path(path, base::kBackupSuffix), written.error())));
        case base::AtomicWriteStep::Backup:
            return std::unexpected(OvAppError::io_error(io_text("backup", path, written.error())));
        case base::AtomicWriteStep::Replace: break;
    }
    return std::unexpected(OvAppError::io_error(io_text("replace", path, written.error())));
}

std::string new_bookmark_id(char prefix) {
    static std::atomic<std::uint64_t> counter{0};
    const auto n = counter.fetch_add(1, std::memory_order_relaxed);
    return fmt::format("{}{}-{}", prefix, detail::now_ms(), n);
}

bool is_bookmarkable_url(std::string_view text) {
    const auto classified = classify_url_input(text, "https");
    return classified && !classified->added_scheme;
}

const BookmarkEntry* find_bookmark_by_url(const std::vector<BookmarkEntry>& entries, std::string_view match_key) {
    const auto found = std::ranges::find_if(
        entries, [&](const BookmarkEntry& entry) { return url_match_key(entry.url) == match_key; });
    return found == entries.end() ? nullptr : &*found;
}

BookmarkIndex::BookmarkIndex(const BookmarksSnapshot& snapshot) {
    for (std::size_t i = 0; i < snapshot.entries.size(); ++i)
        entry_by_key.try_emplace(url_match_key(snapshot.entries[i].url), i);
    for (std::size_t i = 0; i < snapshot.groups.size(); ++i) {
        group_ids.insert(snapshot.groups[i].id);
        group_by_name.try_emplace(snapshot.groups[i].name, i);
    }
}

void BookmarkIndex::add_group(const BookmarksSnapshot& snapshot) {
    const auto i = snapshot.groups.size() - 1;
    group_ids.insert(snapshot.groups[i].id);
    group_by_name.try_emplace(snapshot.groups[i].name, i);
}

std::expected<AddedBookmark, OvAppError> add_bookmark(BookmarksSnapshot& snapshot, BookmarkIndex& index,
                                                      std::string_view url, std::optional<std::string_view> title,
                                                      std::optional<std::string_view> group_id) {
    const auto trimmed = base::trim_white_space(url);
    if (trimmed.empty()) return std::unexpected(OvAppError::invalid_parameter("bookmark url must not be empty"));
    if (trimmed.size() > kMaxBookmarkUrlBytes)
        return std::unexpected(OvAppError::invalid_parameter(
            fmt::format("bookmark url must be at most {} bytes", kMaxBookmarkUrlBytes)));
    if (!is_bookmarkable_url(trimmed))
        return std::unexpected(OvAppError::invalid_parameter("bookmark url must be an http or https URL with a host"));
    auto key = url_match_key(trimmed);
    if (const auto known = index.entry_by_key.find(key); known != index.entry_by_key.end())
        return AddedBookmark{snapshot.entries[known->second], false};
    if (group_id && !index.group_ids.contains(std::string(*group_id)))
        return std::unexpected(OvAppError::resource_not_found(fmt::format("bookmark group not found: {}", *group_id)));
    const auto given = title ? base::trim_white_space(*title) : std::string_view();
    if (given.size() > kMaxBookmarkTitleBytes) return std::unexpected(text_too_long("bookmark title"));
    std::string shown(given);
    if (shown.empty()) {
        const auto scheme_end = trimmed.find("://");
        auto derived = trimmed;
        if (scheme_end != std::string_view::npos) {
            const auto rest = trimmed.substr(scheme_end + 3);
            derived = rest.substr(0, std::min(rest.find_first_of("/?"), rest.size()));
        }
        shown = std::string(utf8_prefix(derived, kMaxBookmarkTitleBytes));
    }
    BookmarkEntry entry{new_bookmark_id('b'), std::string(trimmed), std::move(shown),
                        group_id ? std::optional<std::string>(*group_id) : std::nullopt, detail::now_ms()};
    index.entry_by_key.emplace(std::move(key), snapshot.entries.size());
    snapshot.entries.push_back(entry);
    return AddedBookmark{std::move(entry), true};
}

std::expected<AddedBookmark, OvAppError> add_bookmark(BookmarksSnapshot& snapshot, std::string_view url,
                                                      std::optional<std::string_view> title,
                                                      std::optional<std::string_view> group_id) {
    BookmarkIndex index(snapshot);
    return add_bookmark(snapshot, index, url, title, group_id);
}

// ---- Operations on a loaded snapshot ----

std::expected<std::string, OvAppError> trimmed_required_text(std::string_view text, std::string_view subject) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.empty())
        return std::unexpected(OvAppError::invalid_parameter(fmt::format("{} must not be empty", subject)));
    if (trimmed.size() > kMaxBookmarkTitleBytes) return std::unexpected(text_too_long(subject));
    return std::string(trimmed);
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

bool is_id_permutation(const std::vector<std::string>& current, const std::vector<std::string>& proposed) {
    if (current.size() != proposed.size()) return false;
    auto a = current;
    auto b = proposed;
    std::ranges::sort(a);
    std::ranges::sort(b);
    return a == b;
}

namespace {
OvAppError bookmark_not_found(std::string_view id) {
    return OvAppError::resource_not_found(fmt::format("bookmark not found: {}", id));
}
OvAppError group_not_found(std::string_view id) {
    return OvAppError::resource_not_found(fmt::format("bookmark group not found: {}", id));
}
}  // namespace

std::expected<BookmarkEntry, OvAppError> rename_bookmark(std::vector<BookmarkEntry>& entries, std::string_view id,
                                                         std::string_view title) {
    auto trimmed = trimmed_required_text(title, "bookmark title");
    if (!trimmed) return std::unexpected(trimmed.error());
    const auto entry = std::ranges::find(entries, id, &BookmarkEntry::id);
    if (entry == entries.end()) return std::unexpected(bookmark_not_found(id));
    entry->title = std::move(*trimmed);
    return *entry;
}

std::expected<BookmarkEntry, OvAppError> move_bookmark(BookmarksSnapshot& snapshot, std::string_view id,
                                                       const std::optional<std::string>& group_id) {
    if (group_id && std::ranges::find(snapshot.groups, *group_id, &BookmarkGroup::id) == snapshot.groups.end())
        return std::unexpected(group_not_found(*group_id));
    const auto entry = std::ranges::find(snapshot.entries, id, &BookmarkEntry::id);
    if (entry == snapshot.entries.end()) return std::unexpected(bookmark_not_found(id));
    entry->group_id = group_id;
    return *entry;
}

std::expected<BookmarkGroup, OvAppError> rename_bookmark_group(std::vector<BookmarkGroup>& groups, std::string_view id,
                                                               std::string_view name) {
    auto trimmed = trimmed_required_text(name, "group name");
    if (!trimmed) return std::unexpected(trimmed.error());
    // The name test runs over every group before the group itself is looked up.
    if (std::ranges::any_of(groups, [&](const BookmarkGroup& g) { return g.id != id && g.name == *trimmed; }))
        return std::unexpected(OvAppError::invalid_parameter(fmt::format("group already exists: {}", *trimmed)));
    const auto group = std::ranges::find(groups, id, &BookmarkGroup::id);
    if (group == groups.end()) return std::unexpected(group_not_found(id));
    group->name = std::move(*trimmed);
    return *group;
}

std::expected<void, OvAppError> delete_bookmark_group(BookmarksSnapshot& snapshot, std::string_view id) {
    if (std::erase_if(snapshot.groups, [&](const BookmarkGroup& g) { return g.id == id; }) == 0)
        return std::unexpected(group_not_found(id));
    for (auto& entry : snapshot.entries)
        if (entry.group_id == id) entry.group_id.reset();
    return {};
}

namespace detail {

void load_bookmarks_at_start() {
    const auto dir = bookmarks_data_dir();
    if (!dir) return;
    std::lock_guard lock(bookmark_store_lock());
    const auto loaded = load_bookmarks(*dir);
    if (!loaded) {
        log::warn(kBookmarksLogTarget, "browser bookmarks could not be loaded: {}", ovapp::to_string(loaded.error()));
        return;
    }
    log::info(kBookmarksLogTarget, "browser bookmarks loaded: {} bookmark(s) in {} group(s) from {}",
              loaded->entries.size(), loaded->groups.size(), bookmarks_file_path(*dir).string());
}

std::expected<void, OvAppError> save_and_publish_locked(const fs::path& app_data_dir, BookmarksSnapshot& snapshot) {
    snapshot.version = 1;
    if (auto saved = save_bookmarks(app_data_dir, snapshot); !saved) return saved;
    publish_bookmarks(snapshot);
    return {};
}

}  // namespace detail
}  // namespace orvane::browser_shell
