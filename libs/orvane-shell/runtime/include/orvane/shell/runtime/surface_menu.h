#pragma once
// The context menu of a sidebar row that stands for a main surface of the
// owner's graph, and the routing of its entries: Pin toggle, side panel and
// the close-beside commands go to their own operations, rename opens the
// inline editor over the row, everything else goes to the surface commands.
//
// Threads: the main thread builds and shows the menu; the choice runs on the
// window's thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/windows/host_backend.h>

#include "orvane/shell/runtime/services.h"
#include "orvane/shell/runtime/tab_entry_menus.h"

namespace orvane::shell::runtime {

// What the menu was built for.
struct SurfaceMenuSelection {
    std::vector<SurfaceMenuAction> actions;  // menu order; None for titles and separators
    std::string owner;
    std::string surface_id;
    std::string row_title;
    std::uint64_t generation = 0;
    windows::WindowHandle window = windows::WindowHandle::Null;
};

// Builds the menu of the surface and shows it at the screen point, on the
// source window or else the owner's shell host window.
void show_surface_context_menu(std::string_view owner_app_id, std::string_view surface_id,
                               std::optional<windows::WindowHandle> source_window, std::int32_t x, std::int32_t y);

void on_surface_menu_choice(const SurfaceMenuSelection& selection, std::size_t index);

// Posts a retry of the rename's editor to the window's thread: the window
// paints, then the editor opens over the row, else it retries with one
// attempt less until attempts run out (logged). False when the post failed.
bool schedule_inline_surface_rename(windows::WindowHandle window, std::string_view key, std::string_view initial,
                                    AddressCommitHandler commit, std::uint8_t attempts);

// The rename editor's commit: a text that trims to nothing changes nothing.
void commit_surface_rename(std::string_view owner_app_id, std::string_view surface_id, std::uint64_t generation,
                           std::string_view committed);

}  // namespace orvane::shell::runtime
