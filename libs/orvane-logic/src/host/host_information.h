#pragma once
// ov.host.getBaseInfo and ov.host.displayLanguage.get: what a mini-app's logic
// may know of the host it runs in. Both are synchronous and change nothing.
//
// getBaseInfo gives a fresh {os, productName, version, sdkVersion}: os
// "Linux", the product name for the system locale (product_name_for_locale),
// the configured product version and the fixed script interface version; without an installed host configuration it throws 4000 "app
// config not available". displayLanguage.get gives the effective display
// language tag (never the stored "auto").
//
// Threads: the worker of the calling context.
#include <map>
#include <string>
#include <string_view>

namespace orvane::logic::host {

inline constexpr std::string_view kHostOsName = "Linux";
inline constexpr std::string_view kScriptSdkVersion = "0.30.0";

// The entry of `names` for the locale tag ("zh-CN"), else for its shorter
// prefixes cut at "-" ("zh"), keys matched exactly; else `fallback`.
std::string product_name_for_locale(const std::map<std::string, std::string>& names, std::string_view locale,
                                    const std::string& fallback);

// Registers "host.getBaseInfo" and "host.displayLanguage.get"; once.
void register_host_information_operations();

}  // namespace orvane::logic::host
