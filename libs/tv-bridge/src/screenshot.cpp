#include "ostrel/tv/bridge/screenshot.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "ostrel/adb/screen.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/records.h"
#include "ostrel/tv/bridge/transports.h"
#include "ostrel/tv/crypto.h"
#include "ostrel/tv/http.h"
#include "vesk/value.h"

namespace ostrel::tv::bridge {
namespace {

constexpr std::string_view kCaptureAction = "capturescreen";
constexpr std::string_view kDownloadContext = "download screenshot";

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

std::expected<std::string, TvError> resolve_tv_url(std::string_view base, std::string_view url,
                                                   std::string_view context) {
    if (url.starts_with('/')) return std::string(base) + std::string(url);
    // The base must be followed by "/": a longer port or host must not pass.
    if (url.size() > base.size() && url.starts_with(base) && url[base.size()] == '/') return std::string(url);
    return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("{}: URL is not on the TV: {}", context, url)));
}

std::expected<std::string, TvError> fetch_tv_image(const Tv& link, const std::string& url, std::string_view context,
                                                   std::size_t limit) {
    HttpRequest request;
    request.url = url;
    request.max_bytes = limit;
    std::optional<std::uint16_t> refused_status;
    bool too_large = false;
    request.on_head = [&](std::uint16_t status, std::optional<std::uint64_t> announced) {
        if (status < 200 || status > 299) {
            refused_status = status;
            return false;
        }
        if (announced && *announced > limit) {
            too_large = true;
            return false;
        }
        return true;
    };
    auto reply = link.http().send(request);
    if (!reply) {
        if (reply.error().body_bytes > limit)
            return std::unexpected(TvError(TvErrorKind::Protocol,
                                           fmt::format("{}: unexpected size {}", context, reply.error().body_bytes)));
        return std::unexpected(tv_error_from_http(context, std::move(reply.error())));
    }
    if (refused_status || !reply->success())
        return std::unexpected(
            TvError(TvErrorKind::Rejected, fmt::format("{}: HTTP {}", context, status_text(reply->status))));
    if (too_large) return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("{}: too large", context)));
    if (reply->body.empty())
        return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("{}: unexpected size 0", context)));
    return std::move(reply->body);
}

std::expected<std::string, TvError> airkan_capture_screen(const Tv& link, const CaptureSettings& settings) {
    const auto& keys = link.client().keys();
    const std::string signed_capture = sign_query(kCaptureParameters, settings.token, now_ms(), keys);
    auto body = controller_get(link, kCaptureAction, "/controller?" + signed_capture);
    if (!body) return std::unexpected(std::move(body.error()));

    std::optional<RawScreenshot> shot;
    auto head = read_envelope(kCaptureAction, *body, [&](orvane::json::Reader& r) -> orvane::json::Status {
        auto read = read_raw_screenshot(r);
        if (!read) return std::unexpected(read.error());
        shot = std::move(*read);
        return {};
    });
    if (!head) return std::unexpected(std::move(head.error()));
    // The status is judged first, whatever the data holds.
    if (head->status != 0)
        return std::unexpected(
            TvError(TvErrorKind::Rejected, fmt::format("{}: status {}: {}", kCaptureAction, head->status, head->msg)));
    if (!shot) return std::unexpected(TvError(TvErrorKind::Protocol, fmt::format("{}: no data", kCaptureAction)));
    if (shot->code != 0)
        return std::unexpected(TvError(TvErrorKind::Rejected, fmt::format("{}: code {}", kCaptureAction, shot->code)));

    auto url = resolve_tv_url(link.control_base(), shot->url, kCaptureAction);
    if (!url) return std::unexpected(std::move(url.error()));
    if (shot->token && !shot->token->empty()) {
        const auto mark = url->find('?');
        const std::string before = mark == std::string::npos ? *url : url->substr(0, mark);
        const std::string_view query =
            mark == std::string::npos ? std::string_view() : std::string_view(*url).substr(mark + 1);
        *url = before + "?" + sign_query(query, *shot->token, now_ms(), keys);
    }
    return fetch_tv_image(link, *url, kDownloadContext, kScreenshotDownloadLimit);
}

std::expected<std::string, vesk::Error> tv_screenshot(const TvTransport& target, std::uint32_t max_width,
                                                      std::uint8_t quality, const CaptureSettings& settings) {
    if (const auto* link = std::get_if<std::shared_ptr<const Tv>>(&target)) {
        auto image = airkan_capture_screen(**link, settings);
        if (!image) return std::unexpected(tv_error_to_api(std::move(image.error())));
        return std::move(*image);
    }
    auto image = adb::screenshot(*std::get<std::shared_ptr<adb::Device>>(target), max_width, quality);
    if (!image) return std::unexpected(adb_error_to_api(std::move(image.error())));
    return std::move(*image);
}

}  // namespace ostrel::tv::bridge
