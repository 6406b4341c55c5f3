#pragma once
// The bootstrap scripts every logic context evaluates, embedded from the .js
// files beside this header.
#include <string_view>

#include "ovapp_app_script.h"
#include "ovapp_page_script.h"
#include "ovapp_plugin_script.h"

namespace orvane::ovapp::appservice {

// Registers the one app definition of a mini-app (`registerApp`,
// `__registerApp`), answers `getApp` and refuses untransformed `App()` calls.
inline std::string_view app_script_source() { return kAppScript; }

// Page definitions (`__registerPage`), page objects (`__OV_CREATE_PAGE__`) and
// their state API. setData applies updates at once and sends them to the view
// as one JSON Patch batch after 16 ms of quiet. Written in ES2020 for the
// engine. The helpers are top-level functions (so global properties); per-page
// state lives in closures.
inline std::string_view page_script_source() { return kPageScript; }

// The per-context registry of plugin APIs (`registerPlugin`,
// `__OV_PLUGIN_REGISTRY__`) and on-demand loading through the host loader
// (`requirePlugin`); concurrent loads of one name share one loader call.
inline std::string_view plugin_script_source() { return kPluginScript; }

}  // namespace orvane::ovapp::appservice
