#pragma once
// The window host's side of the aside panel and of the page windows of
// mini-app sessions shown as side panels (ovapp/session/surface_panels.h):
// the page-ready gate, close actions and live web views those layers are
// given, the publication's window commands, and the shell's side-panel page
// records, which a withdrawal keeps until they are restored.
//
// Threads: any thread.
#include <cstdint>
#include <string_view>

#include "orvane/ovapp/page/host_surfaces.h"

namespace orvane::windows::detail {

void install_surface_panel_host();

// A session page shown as a side panel: its first presentation shows the
// panel window, a later one with another page navigates it. False for any
// other presentation.
bool present_session_panel(const ovapp::SurfacePresentation& request);

// The shell's side-panel page of a mini-app moved out of the main area.
void register_side_panel_page(std::string_view app_id, std::string_view title);
bool withdraw_side_panel_page(std::string_view app_id);
void restore_side_panel_page(std::string_view app_id);
// The aside panel's owner list loses the id; a current owner of that id
// gives way to the last remaining one.
void remove_aside_panel_owner(std::string_view surface_id);

}  // namespace orvane::windows::detail
