#pragma once
// A navigation from outside the pages (a notification tap, a menu entry, a
// link) into an app that is already presented in a surface of the primary
// window: the surface is asked for again, shown and made current, and the app
// relaunches at the requested page there, keeping its role.
//
// Threads: the task runs on the shared runtime. It holds the (app, surface)
// operation lock across the surface request and the show, and the graph lock
// only for the short look-up and the show, never across a wait.
#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/common/startup_options.h"

namespace orvane::ovapp {

class OvApp;

// Navigates the running app to the start request: a relaunch at the page
// build_startup_url names (the named page, else the path, else the entry
// page, with the query). Errors: build_startup_url's and the navigation's.
std::expected<void, OvAppError> resolve_app_navigation(const std::shared_ptr<OvApp>& app,
                                                       const StartupOptions& options);

// The surface steps: a blank surface id is InvalidParameter "shell surface id
// must not be empty". Under the surface's operation lock the node's role is
// read, the window host is asked to present the surface in it (its refusal
// ends the task with the converted error), the
// surface is shown in the graph and the app's surfaces published; after the
// lock is released the app relaunches at the request (resolve_app_navigation).
asio::awaitable<std::expected<void, OvAppError>> navigate_in_presented_surface(std::shared_ptr<OvApp> app,
                                                                               std::string surface_id,
                                                                               StartupOptions options);

}  // namespace orvane::ovapp
