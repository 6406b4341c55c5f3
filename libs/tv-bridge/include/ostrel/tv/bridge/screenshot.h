#pragma once
// A TV's screenshot: over airkan a signed capture request to the TV's
// controller and the download of the image it names; over ADB the ADB
// client's screenshot. The bytes are passed on as the TV made them.
//
// Every call blocks its thread for the exchanges: run it on the blocking pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ostrel/adb/device.h"
#include "ostrel/tv/client.h"
#include "ostrel/tv/error.h"

namespace vesk {
struct Error;
}

namespace ostrel::tv::bridge {

// The largest image accepted from a TV (32 MiB).
inline constexpr std::size_t kScreenshotDownloadLimit = 0x2000000;
// The capture request's parameters before signing.
inline constexpr std::string_view kCaptureParameters = "action=capturescreen&compressrate=100";

// The capture request's settings.
struct CaptureSettings {
    // Signs the capture parameters (it enters the signature, it is not sent):
    // 32 lower-case hex digits the TV-side service accepts.
    std::string token = "5d1a9c3e7f20b84c6e9d0a1b2c3f4e5d";
};

// How a TV is driven: the airkan link (index 0) or the ADB device (index 1),
// each shared by reference counting.
using TvTransport = std::variant<std::shared_ptr<const Tv>, std::shared_ptr<adb::Device>>;

// `url` as a URL on the TV whose control base URL is `base`: a path ("/...")
// is appended to `base`; a URL that starts with `base` + "/" is kept; anything
// else is Protocol "<context>: URL is not on the TV: <url>".
std::expected<std::string, TvError> resolve_tv_url(std::string_view base, std::string_view url,
                                                   std::string_view context);

// GET of `url` on the link's control HTTP client, the body kept up to `limit`
// bytes. Errors, each starting with `context`: the HTTP client's; Rejected
// ": HTTP <status>" (body not read); Protocol ": too large" for an announced
// length above `limit` (body not read); Protocol ": unexpected size <n>" for
// an empty body or one that passes `limit` (the download stops there, n is
// what had arrived).
std::expected<std::string, TvError> fetch_tv_image(const Tv& link, const std::string& url, std::string_view context,
                                                   std::size_t limit);

// The capture over airkan: "capturescreen" signed with the settings' token,
// its reply checked (status, data, code), the URL it names resolved on the TV
// and signed again with the reply's token when it has one, then downloaded
// ("download screenshot", kScreenshotDownloadLimit).
std::expected<std::string, TvError> airkan_capture_screen(const Tv& link, const CaptureSettings& settings = {});

// The screenshot body: airkan_capture_screen (max_width and quality have no
// effect there) or the ADB client's screenshot; failures as TV script errors.
std::expected<std::string, vesk::Error> tv_screenshot(const TvTransport& target, std::uint32_t max_width,
                                                      std::uint8_t quality, const CaptureSettings& settings = {});

}  // namespace ostrel::tv::bridge
