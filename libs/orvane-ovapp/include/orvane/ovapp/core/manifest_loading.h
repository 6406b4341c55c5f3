#pragma once
// Loading `ovapp.json` into a running instance: the manifest into its state,
// the prepared tab bar and the appearance into its chrome state, the app's
// colour scheme to its web views and, at set-up, the page-chrome bootstrap
// script into the scripts every page runs at document start.
//
// Threads: load_ovapp_config runs on the caller's thread; at set-up nobody else
// sees the instance yet, at a cold restart readers may see the new manifest
// just before the new tab bar.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/display_language.h"
#include "orvane/ovapp/manifest/manifest.h"

namespace orvane::ovapp {

class OvApp;

// A language tag split at "-" and "_" (empty pieces dropped, ASCII lower
// case): the first piece is the language; of the rest, until a region is
// taken, the first 4-letter piece is the script and a 2-letter or 3-digit
// piece the region; other pieces are ignored.
struct ParsedLanguageTag {
    std::string language;
    std::optional<std::string> script;
    std::optional<std::string> region;
};
ParsedLanguageTag parse_language_tag(std::string_view tag);
// The explicit script; for "zh" without one, "hant" for the regions tw, hk,
// mo and "hans" for cn, sg, my; otherwise none.
std::optional<std::string> implied_script(const ParsedLanguageTag& tag);

// The text of `text` for `language`: a plain text as it is; for a language map
// the first entry whose language, script and region all equal the wanted
// tag's; else the best entry of the same language (1; 5 for the same implied
// script, -3 for another when both have one; plus 2 for the same region; the
// first of equal entries wins); else the default.
std::string localized_text_for_language(const LocalizedText& text, std::string_view language);

// Sets the item's displayed text: its text override when set, else its `text`
// for `language`, else empty.
void resolve_item_text(TabBarItem& item, std::string_view language);

// The position of the first item whose page path equals `path`, or none;
// none for an empty path.
std::optional<std::size_t> tabbar_page_index(std::span<const TabBarItem> items, std::string_view path);
// Whether some item's page path equals `path` (false for an empty path).
bool contains_tabbar_page(std::span<const TabBarItem> items, std::string_view path);

// Reads `ovapp.json` of the instance's bundle (the active bundle directory when
// set) and loads it:
//  1. a manifest naming another app id (exact comparison; an empty `appId` fits
//     every app) is refused; an unmet runtime floor is only logged ("Loading
//     despite runtime floor: {}");
//  2. the tab bar is prepared: icon paths joined to the bundle directory,
//     texts resolved for the display language, script changes (text override,
//     badge, red dot) cleared, item 0 selected; on a reload (`first_load`
//     false) the current page's item is selected (-1 when the page is not a
//     tab), or without a current page the earlier selection carries over when
//     it still fits;
//  3. the manifest replaces the state's, the tab bar and the appearance the
//     chrome state's (the appearance revision resets on the first load only),
//     and the app's web views take its light or dark scheme;
//  4. on the first load only, the page-chrome bootstrap script (default layout,
//     the app's scheme) is appended to the document-start scripts.
// Errors, all before anything changes: read_app_json_file's unchanged;
// InvalidJsonFile "ovapp.json: {reader message}"; InvalidJsonFile "ovapp.json
// appId '{manifest id}' does not match the host-selected application '{app
// id}'".
std::expected<void, OvAppError> load_ovapp_config(OvApp& app, bool first_load);

}  // namespace orvane::ovapp
