#pragma once
// The side-panel declarations of `ui.json`: surfaces, and the activators that
// lend a surface its label and icon. `ui.json` is optional and its problems are
// never reported, so these helpers skip whatever they cannot use instead of
// failing.
//
// Pure functions over already parsed JSON; any thread.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/app_context/app_config.h"

namespace orvane::service {

// Activator objects by the surface id they belong to.
using ActivatorIndex = std::map<std::string, nlohmann::json>;

// Indexes the `activators` array of `ui.json`. Each element's key is the string
// at `action.surface`, trimmed of white space; elements without one (not an
// object, no `action` object, `surface` not a string, or blank) are skipped. A
// later element replaces an earlier one with the same key. A value that is not
// an array gives an empty index.
ActivatorIndex index_activators_by_surface(const nlohmann::json& activators);

// Converts the `surfaces` array of `ui.json` into panel items, in array order,
// leaving out every entry that is not accepted. An entry is accepted when it is
// an object where
//  - `id` is a string that is not blank after trimming;
//  - `role` is "aside";
//  - `content` is an object whose `kind`, trimmed, is "ovapp" (and then
//    `appId` is a string not blank after trimming) or "native" with `name`
//    exactly "terminal";
//  - `edge` is a string that, trimmed, is "left", "right", "top" or "bottom".
// The item gets the trimmed id; as `label` the activator's `label` trimmed
// when not empty, else the trimmed `appId` when not empty, else the id; as
// `icon` the activator's `icon` unchanged (empty when none); the position from
// `edge`; kind ovapp or terminal; from the content object the trimmed `appId`
// (empty when not a string), the trimmed `path` and `page` (a blank one counts
// as none) and `query` (any value but null).
// A value that is not an array gives no items.
std::vector<app_context::PanelItem> panel_item_from_ui_surface(const nlohmann::json& surfaces,
                                                               const ActivatorIndex& activators);

}  // namespace orvane::service
