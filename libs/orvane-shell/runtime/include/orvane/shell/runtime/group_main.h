#pragma once
// The group-main rule the window host applies when a web view becomes the
// main of a host window: with the policy Cover it remembers which main it
// covered, so that the main can be brought back when the cover ends. The
// window operations (retiring other web views, showing the window) are the
// window host's; this holds the rule for its restore map.
//
// Threads: any thread; the rule reads the shell services only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell::runtime {

enum class GroupMainPolicy : std::uint8_t { Replace = 0, Cover = 1 };
// "Replace" or "Cover".
std::string_view to_string(GroupMainPolicy policy);

// A host window's restore entry: the main to bring back and the key that covers it.
struct GroupRestoreEntry {
    std::string previous;
    std::string current;
    friend bool operator==(const GroupRestoreEntry&, const GroupRestoreEntry&) = default;
};

// Whether a covered key may be brought back later: not an aside panel's
// surface, not the web view of a mini-app shown as an aside, not a browser
// web view.
bool is_ordinary_group_key(std::string_view key);

// The host's restore entry after `target` covers `previous` (the host's group
// key before, if any). An ordinary previous key other than the target starts
// a new entry; otherwise an existing entry keeps its previous key and follows
// the target, so a mini-app covered by a chain of browser tabs stays the one
// to bring back.
std::optional<GroupRestoreEntry> group_restore_after_cover(std::optional<GroupRestoreEntry> entry,
                                                           const std::optional<std::string>& previous,
                                                           std::string_view target);
// The same rule with the previous key's ordinariness already decided, for a
// caller that applies it under its own lock without calling the services.
std::optional<GroupRestoreEntry> group_restore_after_cover(std::optional<GroupRestoreEntry> entry,
                                                           const std::optional<std::string>& previous,
                                                           std::string_view target, bool previous_is_ordinary);

}  // namespace orvane::shell::runtime
