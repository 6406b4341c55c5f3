#pragma once
// Readers from JSON onto the host configuration records. Each reads the value at
// the reader's position and returns the record or the first error (texts and
// positions as the strict reader gives them). They keep no state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/app_context/app_config.h"
#include "orvane/base/json_reader.h"

namespace orvane::app_context {

using json::Reader;
using json::Result;

// `app.json` as a whole value (object or positional form). The caller checks that
// only white space follows (Reader::end).
Result<AppConfig> parse_app_config(Reader& r);
// Convenience: a whole document; errors end " at line L column C".
Result<AppConfig> parse_app_config_text(std::string_view text);

// null gives none for these four.
Result<std::optional<StorageConfig>> read_storage_config(Reader& r);
Result<std::optional<PanelsConfig>> read_panels_config(Reader& r);
Result<std::optional<CapabilitiesConfig>> read_capabilities_config(Reader& r);
Result<std::optional<AppLinksConfig>> read_app_links_config(Reader& r);

Result<MediaCaptureConfig> read_media_capture_config(Reader& r);
Result<AppLinkHostsByEnv> read_app_link_hosts_by_env(Reader& r);
Result<BrowserChromeConfig> read_browser_chrome_config(Reader& r);
Result<OrvaneServers> read_orvane_servers(Reader& r);
Result<ServiceEnv> read_service_env(Reader& r);
// "dev" / "prod"; another word: "unknown variant `{word}`, expected `dev` or `prod`".
Result<ServiceEnv> match_service_env_word(std::string_view word);

Result<std::vector<PanelItem>> read_panel_items(Reader& r);
Result<PanelItem> read_panel_item(Reader& r);
Result<PanelContent> read_panel_content(Reader& r);
Result<ThemeConfig> read_theme_config(Reader& r);
Result<ThemeStyle> read_theme_style(Reader& r);
Result<SplashConfig> read_splash_config(Reader& r);
// null: unset; otherwise "#RRGGBB" or "theme colors must use opaque #RRGGBB syntax".
Result<std::optional<std::uint32_t>> parse_theme_color(Reader& r);

Result<PanelPosition> read_panel_position(Reader& r);
Result<PanelContentKind> read_panel_content_kind(Reader& r);
Result<HostUpdateChannel> read_host_update_channel(Reader& r);
Result<AppearancePreference> read_appearance_preference(Reader& r);

// After null was handled by the caller.
Result<SettingsDestination> read_settings_destination(Reader& r);

}  // namespace orvane::app_context
