/*
 * Gives the host's sources shared names for the targets they pass to the logger, so a target's
 * text is spelled in one place. Being inline constexpr, the constants can be included by several
 * sources without duplicate definitions.
 */
#pragma once
// Log targets of the WebView host, one per module.
#include <string_view>

namespace orvane::webview {

inline constexpr std::string_view kTargetWebview = "orvane_webview::webview";
inline constexpr std::string_view kTargetUiThread = "orvane_webview::windows::ui_thread";
inline constexpr std::string_view kTargetController = "orvane_webview::windows::controller";
inline constexpr std::string_view kTargetConsole = "orvane_webview::windows::console";
inline constexpr std::string_view kTargetEvents = "orvane_webview::windows::events";
inline constexpr std::string_view kTargetNormalizer = "orvane_webview::events::normalizer";
inline constexpr std::string_view kTargetEnvironment = "orvane_webview::windows::environment";

}  // namespace orvane::webview
