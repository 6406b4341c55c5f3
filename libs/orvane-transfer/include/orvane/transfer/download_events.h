#pragma once
// The downloads the in-app browser runs, reported as named events with a JSON
// payload ("BrowserDownloadStarted", "BrowserDownloadProgress",
// "BrowserDownloadCompleted", "BrowserDownloadPaused", "BrowserDownloadFailed"):
// how a transfer event becomes one, and how one is applied to the downloads
// store.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

inline constexpr std::string_view kBrowserAppId = "app.orvane.browser";

// The event's name and its payload as compact JSON, keys in their fixed order,
// every key present (null for an absent value). Pure; cannot fail.
std::pair<std::string, std::string> browser_download_event(std::string_view task_id, std::string_view tab_id,
                                                           const DownloadDescription& description,
                                                           const DownloadBehavior& behavior,
                                                           const TransferEvent& event);

// The slot the browser shell fills once at start-up: the page path to store in
// a browser download's owner for a tab id. False when it was filled.
using DownloadPagePathProvider = std::optional<std::string> (*)(const std::string& tab_id);
bool set_download_page_path_provider(DownloadPagePathProvider provider);

// Kind browser, app "app.orvane.browser", the tab, and the provider's page path
// ("/tabs/" and the tab id without a provider or an answer).
DownloadOwner browser_download_owner(const std::string& tab_id);

// Applies one event (payload: a JSON object, or an array in member order) to
// the store of `base_dir`. Other event names are ignored. Errors: the store's,
// Json for a payload that does not read (nothing written).
std::expected<void, TransferError> record_download_event(const std::filesystem::path& base_dir,
                                                         std::string_view event_name, std::string_view payload);

}  // namespace orvane::transfer
