// Listing and reopening the browser's recently closed tabs.
#include <nlohmann/json.hpp>

#include "orvane/browser/tabs.h"
#include "orvane/browser_shell/closed_tabs.h"
#include "bookmark_input.h"

namespace orvane::browser_shell {

// Lists the browser's recently closed tabs as JSON and reopens one on request. The list carries
// each tab's id, and the reopening command reads an optional id. Invalid UTF-8 in the list is
// written as replacement characters, because a strict dump would throw.
CommandResult recently_closed_command(const CommandContext&, const CommandInput&, CancelSignal) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& tab : browser::list_recently_closed_tabs()) {
        nlohmann::ordered_json entry;
        entry["id"] = tab.id;
        entry["url"] = tab.url;
        entry["title"] = tab.title;
        list.push_back(std::move(entry));
    }
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandResult reopen_command(const CommandContext&, const CommandInput& input, CancelSignal) {
    static constexpr json::Field kFields[] = {{"id"}};
    static constexpr json::RecordSpec kSpec{"ReopenInput", kFields};
    std::optional<std::string> id;
    auto read = detail::decode_input(input, kSpec,
                                     [&](std::size_t, json::Reader& r) { return detail::read_optional_text(r, id); });
    if (!read) return std::unexpected(read.error());
    // The view borrows from id, which outlives the call; a missing id is passed on as nullopt, not
    // as an empty string.
    auto reopened = browser::reopen_closed_tab(id ? std::optional<std::string_view>(*id) : std::nullopt);
    if (!reopened) {
        // An error that already carries an OvAppError keeps its kind; a bare message becomes a
        // runtime error.
        if (reopened.error().app) return std::unexpected(*reopened.error().app);
        return std::unexpected(OvAppError::runtime(reopened.error().message));
    }
    return nlohmann::json(*reopened).dump();
}

}  // namespace orvane::browser_shell
