#include "download/http_download.h"

#include <optional>
#include <utility>

#include "common/blocking_pool.h"

namespace orvane::ovapp::detail {

std::expected<messaging::OneshotReceiver<HttpDownloadOutcome>, std::string> start_http_download(
    HttpDownloadRequest request) {
    auto download = transfer::HttpDownload::open(std::move(request));
    if (!download) return std::unexpected(std::move(download.error().text));
    auto [sender, receiver] = messaging::oneshot<HttpDownloadOutcome>();
    post_blocking([download = std::optional(std::move(*download)), sender = std::move(sender)]() mutable {
        auto outcome = download->run([&] { return !sender.receiver_alive() || blocking_pool_stopping(); });
        download.reset();  // the file is closed before anyone hears the outcome
        (void)sender.send(std::move(outcome));
    });
    return std::move(receiver);
}

}  // namespace orvane::ovapp::detail
