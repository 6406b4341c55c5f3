// The bookmark edit commands that the shell runtime sends as JSON text.
#include "orvane/base/json_read_helpers.h"
#include "orvane/browser_shell/bookmarks.h"
#include "orvane/log/logging.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

enum class Op : std::uint8_t { Rename, Move, CreateGroupAndMove, RenameGroup, DeleteGroup, SetPinned };
constexpr std::string_view kOps[] = {"rename", "move", "createGroupAndMove", "renameGroup", "deleteGroup", "setPinned"};
constexpr std::string_view kVariants[] = {"Rename",      "Move",        "CreateGroupAndMove",
                                          "RenameGroup", "DeleteGroup", "SetPinned"};

struct Command {
    Op op = Op::Rename;
    std::string id;
    std::string text;  // title or name
    std::optional<std::string> group_id;
    bool pinned = false;
};

// The variant's members after "op", in order; each reads into the command.
json::Result<Command> read_command(std::string_view text) {
    return json::parse_document(text, [](json::Reader& r) -> json::Result<Command> {
        auto content = json::read_tagged_union(r, "op", kOps, "internally tagged enum Command");
        if (!content) return std::unexpected(content.error());
        Command command;
        command.op = static_cast<Op>(content->tag);
        static constexpr json::Field kIdText[] = {{"id", true}, {"title", true}};
        static constexpr json::Field kIdName[] = {{"id", true}, {"name", true}};
        static constexpr json::Field kMove[] = {{"id", true}, {"groupId"}};
        static constexpr json::Field kId[] = {{"id", true}};
        static constexpr json::Field kPinned[] = {{"id", true}, {"pinned", true}};
        std::span<const json::Field> fields;
        switch (command.op) {
            case Op::Rename: fields = kIdText; break;
            case Op::Move: fields = kMove; break;
            case Op::CreateGroupAndMove:
            case Op::RenameGroup: fields = kIdName; break;
            case Op::DeleteGroup: fields = kId; break;
            case Op::SetPinned: fields = kPinned; break;
        }
        auto read = json::read_variant_fields(*content, "Command", kVariants[content->tag], fields,
                                              [&](std::size_t i, json::Reader& field) -> json::Status {
                                                  if (i == 0) return json::read_into(command.id, field.read_string());
                                                  if (command.op == Op::Move)
                                                      return detail::read_optional_text(field, command.group_id);
                                                  if (command.op == Op::SetPinned)
                                                      return json::read_into(command.pinned, field.read_bool());
                                                  return json::read_into(command.text, field.read_string());
                                              });
        if (!read) return std::unexpected(r.fix_position(read.error()));
        return command;
    });
}

std::expected<void, OvAppError> apply(BookmarksSnapshot& snapshot, const Command& command) {
    auto done = [](auto outcome) -> std::expected<void, OvAppError> {
        if (!outcome) return std::unexpected(outcome.error());
        return {};
    };
    switch (command.op) {
        case Op::Rename: return done(rename_bookmark(snapshot.entries, command.id, command.text));
        case Op::Move: return done(move_bookmark(snapshot, command.id, command.group_id));
        case Op::RenameGroup: return done(rename_bookmark_group(snapshot.groups, command.id, command.text));
        case Op::DeleteGroup: return delete_bookmark_group(snapshot, command.id);
        case Op::CreateGroupAndMove: {
            auto name = trimmed_required_text(command.text, "group name");
            if (!name) return std::unexpected(name.error());
            BookmarkIndex index(snapshot);
            std::string group_id;
            if (const auto found = index.group_by_name.find(*name); found != index.group_by_name.end()) {
                group_id = snapshot.groups[found->second].id;
            } else {
                group_id = new_bookmark_id('g');
                snapshot.groups.push_back({group_id, std::move(*name)});
            }
            // A failed move drops the whole snapshot, the new group with it.
            return done(move_bookmark(snapshot, command.id, group_id));
        }
        case Op::SetPinned: break;
    }
    return {};
}

}  // namespace

void apply_bookmarks_command(const std::filesystem::path& app_data_dir, std::string_view command_json) {
    auto command = read_command(command_json);
    if (!command) {
        log::warn(detail::kBookmarksLogTarget, "[BrowserBookmarks] bad command: {}", command.error().to_string());
        return;
    }
    if (command->op == Op::SetPinned) {
        bool exists = false;
        {
            std::lock_guard lock(bookmark_store_lock());
            auto snapshot = load_bookmarks(app_data_dir);
            exists = snapshot &&
                     std::ranges::find(snapshot->entries, command->id, &BookmarkEntry::id) != snapshot->entries.end();
        }
        // A refused Pin (the sidebar is full) is not this caller's to report.
        if (exists) (void)set_bookmark_pinned(command->id, command->pinned);
        return;
    }
    auto done = mutate_bookmarks(app_data_dir, [&](BookmarksSnapshot& snapshot) { return apply(snapshot, *command); });
    if (!done)
        log::warn(detail::kBookmarksLogTarget, "[BrowserBookmarks] command failed: {}", ovapp::to_string(done.error()));
}

void handle_bookmarks_command(std::string_view command_json) {
    const auto dir = bookmarks_data_dir();
    if (!dir) return;  // before start-up there is no store to change
    apply_bookmarks_command(*dir, command_json);
}

}  // namespace orvane::browser_shell
