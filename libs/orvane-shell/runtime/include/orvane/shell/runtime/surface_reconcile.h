#pragma once
// Making the window agree with a mini-app's published surface presentation:
// the main area shows the mini-app the presentation names as main (unless a
// browser tab legitimately covers it), the aside panel follows, and the one
// native aside the presentation selects is shown while the other admitted
// ones are hidden. Running it twice on one presentation presents nothing the
// second time.
//
// The surface role-change marker: a mini-app whose surface changed role is
// brought into the main area (over a presented browser tab) by its next
// reconcile, unless its surface windows close first.
//
// Threads: the publishing thread; the marker has its own lock, held for one
// compare and change.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell::runtime {

// The fields of a published surface presentation that the reconcile reads.
struct PresentationMainEntry {
    std::uint8_t content_kind = 0;  // 0 a mini-app
    std::string app_id;
    std::string surface_id;
};
struct PresentationAsideGroup {
    std::vector<std::string> surface_ids;
    std::optional<std::string> selected;
    bool visible = false;
    std::uint8_t kind = 0;  // 1 a native group
    std::uint8_t edge = 4;  // 0 left, 1 right, 2 top, 3 bottom, 4 none
};
struct PublishedPresentation {
    std::optional<std::string> main_surface_id;
    std::vector<PresentationMainEntry> main_entries;
    std::vector<PresentationAsideGroup> aside_groups;
};

// The surface presenter hook.
void present_surfaces(const PublishedPresentation& presentation);

// The role-change hook: the marker now names the app.
void mark_surface_role_change(std::string_view app_id);
// When the marker names the app: clears it and answers true.
bool take_role_change_marker(std::string_view app_id);

}  // namespace orvane::shell::runtime
