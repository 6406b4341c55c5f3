// The sidebar Pins as the browser's internal pages see them, and the Pins of
// bookmarks.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/bookmarks.h"
#include "orvane/shell/shell_runtime.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {
namespace {

using shell::ShellError;
using shell::ShellPinTarget;

// Fills `target` field by field. The index passed to the callback is the position in kFields, so
// the order of that table and the branches below must change together.
json::Status read_pin_target(json::Reader& r, ShellPinTarget& target) {
    static constexpr json::Field kFields[] = {{"kind", true}, {"key", true}};
    static constexpr json::RecordSpec kSpec{"ShellPinTarget", kFields};
    static constexpr std::string_view kKinds[] = {"ovapp", "bookmark"};  // in the order of ShellPinTarget::Kind
    return json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        if (i == 0) return json::read_into(target.kind, json::read_word<ShellPinTarget::Kind>(r, kKinds));
        return json::read_into(target.key, r.read_string());
    });
}

}  // namespace

// A full sidebar gets its own code with the limit as data, so a page can react without parsing the
// message: for error.first 12 the data is {"max":12} and the text says "the sidebar holds 12
// Pins".
OvAppError map_pin_result(const ShellError& error) {
    switch (error.kind) {
        case ShellError::Kind::PinLimit: {
            nlohmann::ordered_json data;
            data["max"] = error.first;
            return OvAppError::vesk_js_host("SHELL_PIN_LIMIT", fmt::format("the sidebar holds {} Pins", error.first),
                                            std::move(data));
        }
        case ShellError::Kind::InvalidState: return OvAppError::invalid_parameter(to_string(error));
        default: return OvAppError::runtime(to_string(error));
    }
}

// Asks the shell for the Pins on each call, keeping their order. It also gives the answer of the
// reorder command, so both commands return the same record.
CommandResult read_shell_pins() {
    auto pins = shell::current_pins();
    if (!pins) return std::unexpected(OvAppError::runtime(to_string(pins.error())));
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& pin : *pins) {
        nlohmann::ordered_json item;
        item["kind"] = shell::kind_name(pin.kind);
        item["key"] = pin.key;
        items.push_back(std::move(item));
    }
    nlohmann::ordered_json out;
    out["items"] = std::move(items);
    out["max"] = shell::kMaxPins;
    // Keys are arbitrary strings, and by default dump throws on invalid UTF-8; the replace handler
    // writes a substitute character instead.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandResult shell_pins_command(const CommandContext&, const CommandInput&, CancelSignal) { return read_shell_pins(); }

CommandResult reorder_pins_command(const CommandContext&, const CommandInput& input, CancelSignal) {
    static constexpr json::Field kFields[] = {{"items", true}};
    static constexpr json::RecordSpec kSpec{"ReorderPinsInput", kFields};
    std::vector<ShellPinTarget> items;
    // The record has a single field, so the index is ignored. The whole list is decoded before the
    // shell is called: one bad item fails the command and leaves the Pins as they were.
    auto read = detail::decode_input(input, kSpec, [&](std::size_t, json::Reader& r) {
        return json::read_list_into(r, items, [&]() -> json::Result<ShellPinTarget> {
            ShellPinTarget target;
            if (auto t = read_pin_target(r, target); !t) return std::unexpected(t.error());
            return target;
        });
    });
    if (!read) return std::unexpected(read.error());
    // Checks, writes, shows and rolls back under the shell's Pin mutation lock.
    if (auto reordered = shell::reorder_pins(items); !reordered)
        return std::unexpected(map_pin_result(reordered.error()));
    // Answers with the Pins as the shell now holds them, not with an echo of the input.
    return read_shell_pins();
}

// Does not check that the bookmark exists; set_pinned_command does that first. Once the Pins are
// changed the call succeeds, even when the store cannot be loaded and nothing is published.
std::expected<void, OvAppError> set_bookmark_pinned(std::string_view id, bool pinned) {
    auto changed = shell::mutate_pins(ShellPinTarget::bookmark(std::string(id)), pinned);
    if (!changed) return std::unexpected(map_pin_result(changed.error()));
    // The file did not change, but the view's pinned ids did.
    if (const auto dir = bookmarks_data_dir()) {
        // Lives outside the locked block so that the lock covers the load alone and is released
        // before publishing.
        std::optional<BookmarksSnapshot> loaded;
        {
            std::lock_guard lock(bookmark_store_lock());
            if (auto snapshot = load_bookmarks(*dir)) loaded = std::move(*snapshot);
        }
        // Must come after mutate_pins: the snapshot carries no Pins, and the watchers' view reads
        // the current ones when it is built. Publishing earlier could send the old pinned ids.
        if (loaded) publish_bookmarks(std::move(*loaded));
    }
    return {};
}

CommandResult set_pinned_command(const CommandContext& context, const CommandInput& input, CancelSignal) {
    static constexpr json::Field kFields[] = {{"id", true}, {"pinned", true}};
    static constexpr json::RecordSpec kSpec{"SetPinnedInput", kFields};
    std::string id;
    bool pinned = false;
    auto read = detail::decode_input(input, kSpec, [&](std::size_t i, json::Reader& r) {
        return i == 0 ? json::read_into(id, r.read_string()) : json::read_into(pinned, r.read_bool());
    });
    if (!read) return std::unexpected(read.error());
    {
        // The block ends the lock before set_bookmark_pinned is called, because that function
        // takes the same lock again on this thread.
        std::lock_guard lock(bookmark_store_lock());
        auto snapshot = load_bookmarks(context.app_data_dir);
        if (!snapshot) return std::unexpected(snapshot.error());
        // Applies to unpinning as well: an id that is not in the store is refused whichever way
        // `pinned` is set.
        if (std::ranges::find(snapshot->entries, id, &BookmarkEntry::id) == snapshot->entries.end())
            return std::unexpected(OvAppError::resource_not_found("bookmark not found: " + id));
    }
    if (auto changed = set_bookmark_pinned(id, pinned); !changed) return std::unexpected(changed.error());
    // Doubled braces are fmt's escape for literal ones, so true gives {"pinned":true}. The value
    // is the one requested.
    return fmt::format(R"({{"pinned":{}}})", pinned);
}

}  // namespace orvane::browser_shell
