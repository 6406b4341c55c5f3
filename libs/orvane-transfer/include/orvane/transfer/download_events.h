#pragma once
// The downloads the in-app browser reports as events ("BrowserDownloadStarted",
// "BrowserDownloadProgress", "BrowserDownloadCompleted", "BrowserDownloadPaused",
// "BrowserDownloadFailed"), applied to the downloads store.
#include <expected>
#include <filesystem>
#include <string_view>

#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

// Reads the event's payload (JSON text) and applies it to the store of
// `data_dir`: Started stores the request, then creates or overwrites the record
// as downloading; Progress, Paused and Failed update an existing record;
// Completed updates or creates it. Other event names are ignored. Errors: Json
// for a payload that does not read, the store's own errors.
std::expected<void, TransferError> record_download_event(const std::filesystem::path& data_dir,
                                                         std::string_view event_name, std::string_view payload);

}  // namespace orvane::transfer
