#pragma once
// Downloads that pages in browser tabs start. The tab's web view hands over
// the description and cancels its own download; the browser core runs it as
// a tracked transfer into the user's downloads folder, applies every event to
// the browser app's downloads store and publishes it to the browser app's
// logic ("BrowserDownloadStarted" ... "BrowserDownloadFailed").
//
// Threads: on_tab_download only copies and queues (it runs on the web-view UI
// thread); each download runs on the blocking pool. No lock of this file.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/browser/browser_error.h"
#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/transfer_error.h"
#include "orvane/webview/callbacks.h"

namespace orvane::ovapp {
class OvApp;
}

namespace orvane::browser {

// The transfer's description of what the web view reported; no user agent,
// Referer or cookie of the page.
transfer::DownloadDescription browser_download_description(const webview::DownloadRequest& request);

// The browser's base folder: the host's data directory, where the downloads
// page and the settings are; the browser app's data folder before one is recorded.
std::filesystem::path browser_download_base_dir(const ovapp::OvApp& browser_app);

// The request of a new browser download: the default downloads folder of
// `base_dir`, a reserved name, the HTTP layer's user agent, a browser-owned
// task that is not persisted by the manager (the events keep the record).
transfer::DownloadRequest browser_download_request(const std::filesystem::path& base_dir, const std::string& task_id,
                                                   transfer::DownloadDescription description);

// The tab web view's download callback: queues run_browser_download, or
// save_engine_download for a file the engine saved itself.
void on_tab_download(std::string tab_id, const std::shared_ptr<ovapp::OvApp>& browser_app,
                     const webview::DownloadRequest& request);

// One browser download from start to outcome; blocks its thread. Only
// http(s) goes to the download manager: the bytes of "data:" and "blob:"
// addresses are staged inside the downloads folder and moved to a reserved
// name, with the same events and record. A failure
// other than "Download paused" is logged as the warning
// "[InternalBrowser] download task failed tab_id={} url={} reason={}".
transfer::DownloadOutcome run_browser_download(const std::string& tab_id, const std::filesystem::path& base_dir,
                                               transfer::DownloadDescription description,
                                               const transfer::DownloadClock& clock = transfer::DownloadClock::real());

// A page-made download (blob:, data:) that the engine saved at `saved_file`
// itself: moved into the downloads folder's staging and then to a reserved
// name, with the events and record of any other browser download.
transfer::DownloadOutcome save_engine_download(const std::string& tab_id, const std::filesystem::path& base_dir,
                                               transfer::DownloadDescription description,
                                               const std::filesystem::path& saved_file);

// Retry of a failed and resume of a paused download from its stored record
// and request context. Refusals, in this order: the browser app's error;
// the store's; "download not found: {id}"; "download is not retryable";
// "download cannot be retried"; "download is already active"; "download retry
// context is unavailable". The transfer itself runs later, on the pool.
std::expected<void, transfer::TransferError> retry_browser_download(const std::string& task_id);

// The bytes of an address a page made, and their MIME type.
struct PageBytes {
    std::string bytes;
    std::optional<std::string> mime_type;
};
using PageBytesReader = std::function<std::expected<PageBytes, BrowserError>(std::string_view url)>;

// The bytes of a "data:" address (percent-encoded or ";base64"). Error:
// DataUrl "not a data address", "data address without data" or "data address
// holds invalid base64".
std::expected<PageBytes, BrowserError> decode_data_url(std::string_view url);

// The bytes behind a "blob:" address, read in the tab's own document (only
// the page that made it can); blocks until the page answers. Fails with the
// tab lookup's error, or Eval for the page's failed or unusable answer.
std::expected<PageBytes, BrowserError> read_blob_bytes(const std::string& tab_id, std::string_view url);

// "/tabs/{canonical id}"; "/tabs/" for text that is not a tab id.
std::optional<std::string> browser_tab_page_path(const std::string& tab_id);

// The browser shell's start-up: the retry handler and the page path provider
// of the transfer layer. False when either was registered before.
bool register_browser_download_hooks();

}  // namespace orvane::browser
