#pragma once
// Images of the swiper and the media preview: local sources through the app's
// path rules, remote ones through its network access policy, bytes capped and
// the declared size checked before any pixel is allocated. Swiper loads run on
// a small bounded pool of loader threads, not one thread per image.
//
// Threads: any thread; load_media_image blocks for the whole read or transfer.
#include <orvane/windows/components/host.h>

#include "media_sources.h"

#include <ostrel/winsys/image.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::windows::components {

inline constexpr std::string_view kSwiperLog = "orvane_windows_sdk::native_components::swiper";

// At most this many loader threads run at once; further loads wait in order.
inline constexpr std::size_t kImageLoaders = 2;

// Why an image could not be shown: the source gave no bytes (refused, missing
// download), or the bytes gave no image (also: larger than the limits).
enum class MediaLoadError : std::uint8_t { NotFound, Network, Decode };

struct MediaImageRequest {
    std::string app_id;
    std::string source;
    bool network = false;  // `source` is an http(s) URL
    ostrel::winsys::DecodeLimits limits;
};

// Reads or downloads the source and decodes it. A network source the app may
// not reach, a failed or redirected download or an answer other than 2xx gives
// Network; a local source the app's rules refuse gives NotFound; a file that
// cannot be read, bytes over the limit, a declared size over the limits or
// undecodable bytes give Decode.
std::expected<ostrel::winsys::Image, MediaLoadError> load_media_image(ComponentServices& services,
                                                                      const MediaImageRequest& request);

// Queues `job` for the loader pool. False (the job dropped, a warning logged)
// when no loader thread runs and none could be started.
bool post_image_load(std::function<void()> job);

}  // namespace orvane::windows::components
