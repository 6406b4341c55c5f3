#pragma once
// The hooks of the layers below that the shell runtime answers and that no
// other part of the window host fills: the UI-update presenter, the
// display-language listener, app-metadata changes, and the Pins and resolved
// sidebar actions of the shell state. The window host
// fills them once at start-up, before the host bootstrap, so that the
// bootstrap's Pins and sidebar actions already reach the shell.
//
// Threads: install on the main thread; each handler runs on its hook's caller.
#include <expected>
#include <string>
#include <vector>

#include "orvane/ovapp/session/surface_graph.h"
#include "orvane/surface/surface_presentation.h"
#include "orvane/ovapp/session/surface_publish.h"
#include "orvane/platform/shell_hooks.h"
#include "orvane/shell/runtime/surface_reconcile.h"
#include "orvane/shell/shell_files.h"
#include "orvane/shell/sidebar_action.h"

namespace orvane::windows {

// Fills every slot. Fails with the hook's name when a slot refuses its handler
// (none of today's slots can).
std::expected<void, std::string> install_shell_hook_handlers();

// The surface presenter the mini-app runtime is handed: a published
// presentation reconciled into the shell.
ovapp::SurfacePresenter shell_surface_presenter();

// What the reconcile reads of a published presentation: the shown mains
// with their content from `graph`, and one aside group per edge of the
// visible asides, showing the most recently focused and native when that one
// is native content.
shell::runtime::PublishedPresentation published_presentation(const surface::SurfacePresentation& presentation,
                                                             const ovapp::SurfaceGraph& graph);

// The chrome's lists as the shell state keeps them; a Pin of an unknown kind is left out.
std::vector<shell::ShellPinTarget> shell_pin_targets(const std::vector<platform::ShellPinItem>& pins);
std::vector<shell::SidebarAction> shell_sidebar_actions(const std::vector<platform::ShellSidebarActionItem>& actions);

}  // namespace orvane::windows
