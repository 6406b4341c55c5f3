// The bookmark and group commands of the internal bookmarks page.
#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "orvane/base/json_read_helpers.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/browser_shell/browser_shell.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace detail {

std::expected<void, OvAppError> decode_input(
    const CommandInput& input, const json::RecordSpec& shape,
    const std::function<json::Status(std::size_t, json::Reader&)>& read_field) {
    if (!input) return std::unexpected(OvAppError::invalid_parameter("Missing input"));
    json::Reader r(*input);
    auto read = json::read_record(r, shape, [&](std::size_t i) { return read_field(i, r); });
    if (read) read = r.end();
    if (!read) return std::unexpected(OvAppError::invalid_parameter("Invalid input JSON: " + read.error().to_string()));
    return {};
}

}  // namespace detail

namespace {

using detail::decode_input;
using detail::read_optional_text;

struct UrlInput {
    std::string url;
    std::optional<std::string> title;
    std::optional<std::string> group_id;
};
std::expected<UrlInput, OvAppError> decode_url_input(const CommandInput& input) {
    static constexpr json::Field kFields[] = {{"url", true}, {"title"}, {"groupId"}};
    static constexpr json::RecordSpec kSpec{"UrlInput", kFields};
    UrlInput out;
    auto read = decode_input(input, kSpec, [&](std::size_t i, json::Reader& r) -> json::Status {
        if (i == 0) return json::read_into(out.url, r.read_string());
        return read_optional_text(r, i == 1 ? out.title : out.group_id);
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

// A record of required text fields, in order.
template <std::size_t N>
std::expected<std::array<std::string, N>, OvAppError> decode_texts(const CommandInput& input, std::string_view name,
                                                                   const json::Field (&fields)[N]) {
    std::array<std::string, N> out;
    const json::RecordSpec shape{name, fields};
    auto read = decode_input(input, shape,
                             [&](std::size_t i, json::Reader& r) { return json::read_into(out[i], r.read_string()); });
    if (!read) return std::unexpected(read.error());
    return out;
}

constexpr json::Field kIdFields[] = {{"id", true}};
constexpr json::Field kRenameFields[] = {{"id", true}, {"title", true}};
constexpr json::Field kGroupNameFields[] = {{"name", true}};
constexpr json::Field kGroupRenameFields[] = {{"id", true}, {"name", true}};

struct ScopedIds {
    std::optional<std::string> group_id;
    std::vector<std::string> ordered_ids;
};
std::expected<ScopedIds, OvAppError> decode_ordered_ids(const CommandInput& input, bool with_group) {
    static constexpr json::Field kReorderFields[] = {{"groupId"}, {"orderedIds", true}};
    static constexpr json::Field kOrderedFields[] = {{"orderedIds", true}};
    const json::RecordSpec shape = with_group ? json::RecordSpec{"ReorderInput", kReorderFields}
                                              : json::RecordSpec{"OrderedIdsInput", kOrderedFields};
    ScopedIds out;
    auto read = decode_input(input, shape, [&](std::size_t i, json::Reader& r) -> json::Status {
        if (with_group && i == 0) return read_optional_text(r, out.group_id);
        return json::read_into(out.ordered_ids, json::read_string_list(r));
    });
    if (!read) return std::unexpected(read.error());
    return out;
}

template <class T>
CommandResult encode(std::expected<T, OvAppError> value, std::string (*to_json)(const T&)) {
    if (!value) return std::unexpected(value.error());
    return to_json(*value);
}
CommandResult encode_null(std::expected<void, OvAppError> done) {
    if (!done) return std::unexpected(done.error());
    return std::string("null");
}

std::string status_json(const BookmarkEntry* entry) {
    if (!entry) return R"({"bookmarked":false})";
    return R"({"bookmarked":true,"entry":)" + entry_json(*entry) + "}";
}

}  // namespace

// ---- Entries ----

CommandResult add_bookmark_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_url_input(input);
    if (!in) return std::unexpected(in.error());
    auto added = mutate_bookmarks(context.app_data_dir, [&](BookmarksSnapshot& snapshot) {
        return add_bookmark(snapshot, in->url, in->title, in->group_id);
    });
    if (!added) return std::unexpected(added.error());
    return fmt::format(R"({{"entry":{},"created":{}}})", entry_json(added->entry), added->created);
}

CommandResult bookmark_status_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_url_input(input);
    if (!in) return std::unexpected(in.error());
    std::lock_guard lock(bookmark_store_lock());
    auto snapshot = load_bookmarks(context.app_data_dir);
    if (!snapshot) return std::unexpected(snapshot.error());
    return status_json(find_bookmark_by_url(snapshot->entries, url_match_key(in->url)));
}

CommandResult rename_bookmark_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_texts(input, "RenameInput", kRenameFields);
    if (!in) return std::unexpected(in.error());
    return encode(
        mutate_bookmarks(context.app_data_dir,
                         [&](BookmarksSnapshot& s) { return rename_bookmark(s.entries, (*in)[0], (*in)[1]); }),
        &entry_json);
}

CommandResult move_bookmark_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    static constexpr json::Field kFields[] = {{"id", true}, {"groupId"}};
    static constexpr json::RecordSpec kSpec{"MoveInput", kFields};
    std::string id;
    std::optional<std::string> group_id;
    auto read = decode_input(input, kSpec, [&](std::size_t i, json::Reader& r) -> json::Status {
        return i == 0 ? json::read_into(id, r.read_string()) : read_optional_text(r, group_id);
    });
    if (!read) return std::unexpected(read.error());
    return encode(
        mutate_bookmarks(context.app_data_dir, [&](BookmarksSnapshot& s) { return move_bookmark(s, id, group_id); }),
        &entry_json);
}

CommandResult remove_bookmark_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_texts(input, "IdInput", kIdFields);
    if (!in) return std::unexpected(in.error());
    const std::string& id = (*in)[0];
    auto removed = mutate_bookmarks(context.app_data_dir, [&](BookmarksSnapshot& s) -> std::expected<void, OvAppError> {
        if (std::erase_if(s.entries, [&](const BookmarkEntry& e) { return e.id == id; }) == 0)
            return std::unexpected(OvAppError::resource_not_found("bookmark not found: " + id));
        return {};
    });
    if (!removed) return std::unexpected(removed.error());
    // After the store lock is released: the Pin lock is never taken under it.
    return encode_null(set_bookmark_pinned(id, false));
}

CommandResult reorder_bookmarks_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_ordered_ids(input, true);
    if (!in) return std::unexpected(in.error());
    return encode_null(
        mutate_bookmarks(context.app_data_dir, [&](BookmarksSnapshot& s) -> std::expected<void, OvAppError> {
            std::vector<std::size_t> places;
            std::vector<std::string> ids;
            for (std::size_t i = 0; i < s.entries.size(); ++i) {
                if (s.entries[i].group_id != in->group_id) continue;
                places.push_back(i);
                ids.push_back(s.entries[i].id);
            }
            if (!is_id_permutation(ids, in->ordered_ids))
                return std::unexpected(
                    OvAppError::invalid_parameter("orderedIds must be a permutation of the group's bookmarks"));
            std::unordered_map<std::string, BookmarkEntry> scope;
            for (const auto place : places) scope.emplace(s.entries[place].id, s.entries[place]);
            // The k-th place of the scope receives the k-th id's bookmark; others stay.
            for (std::size_t k = 0; k < places.size(); ++k) s.entries[places[k]] = scope.at(in->ordered_ids[k]);
            return {};
        }));
}

CommandResult toggle_bookmark_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_url_input(input);
    if (!in) return std::unexpected(in.error());
    struct Toggled {
        std::optional<std::string> removed_id;
        std::optional<BookmarkEntry> added;
    };
    auto toggled =
        mutate_bookmarks(context.app_data_dir, [&](BookmarksSnapshot& s) -> std::expected<Toggled, OvAppError> {
            if (const auto* known = find_bookmark_by_url(s.entries, url_match_key(in->url))) {
                std::string id = known->id;
                std::erase_if(s.entries, [&](const BookmarkEntry& e) { return e.id == id; });
                return Toggled{std::move(id), std::nullopt};
            }
            auto added = add_bookmark(s, in->url, in->title, in->group_id);
            if (!added) return std::unexpected(added.error());
            return Toggled{std::nullopt, std::move(added->entry)};
        });
    if (!toggled) return std::unexpected(toggled.error());
    if (toggled->removed_id) {
        if (auto unpinned = set_bookmark_pinned(*toggled->removed_id, false); !unpinned)
            return std::unexpected(unpinned.error());
        return status_json(nullptr);
    }
    return status_json(&*toggled->added);
}

// ---- Groups ----

CommandResult create_group_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_texts(input, "GroupNameInput", kGroupNameFields);
    if (!in) return std::unexpected(in.error());
    auto name = trimmed_required_text((*in)[0], "group name");  // before the file is read
    if (!name) return std::unexpected(name.error());
    return encode(mutate_bookmarks(context.app_data_dir,
                                   [&](BookmarksSnapshot& s) -> std::expected<BookmarkGroup, OvAppError> {
                                       if (std::ranges::find(s.groups, *name, &BookmarkGroup::name) != s.groups.end())
                                           return std::unexpected(
                                               OvAppError::invalid_parameter("group already exists: " + *name));
                                       s.groups.push_back({new_bookmark_id('g'), *name});
                                       return s.groups.back();
                                   }),
                  &group_json);
}

CommandResult rename_group_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_texts(input, "GroupRenameInput", kGroupRenameFields);
    if (!in) return std::unexpected(in.error());
    return encode(
        mutate_bookmarks(context.app_data_dir,
                         [&](BookmarksSnapshot& s) { return rename_bookmark_group(s.groups, (*in)[0], (*in)[1]); }),
        &group_json);
}

CommandResult delete_group_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_texts(input, "IdInput", kIdFields);
    if (!in) return std::unexpected(in.error());
    return encode_null(mutate_bookmarks(context.app_data_dir,
                                        [&](BookmarksSnapshot& s) { return delete_bookmark_group(s, (*in)[0]); }));
}

CommandResult reorder_groups_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    auto in = decode_ordered_ids(input, false);
    if (!in) return std::unexpected(in.error());
    return encode_null(
        mutate_bookmarks(context.app_data_dir, [&](BookmarksSnapshot& s) -> std::expected<void, OvAppError> {
            std::vector<std::string> ids;
            for (const auto& g : s.groups) ids.push_back(g.id);
            if (!is_id_permutation(ids, in->ordered_ids))
                return std::unexpected(
                    OvAppError::invalid_parameter("orderedIds must be a permutation of all group ids"));
            const auto rank = [&](const BookmarkGroup& g) {
                return std::ranges::find(in->ordered_ids, g.id) - in->ordered_ids.begin();
            };
            std::ranges::stable_sort(s.groups, {}, rank);
            return {};
        }));
}

}  // namespace orvane::browser_shell
