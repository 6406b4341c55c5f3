#pragma once
// The host's own stream provider, "url": params {"url": <text>} name a file
// of the app's or an http(s) address, which the component's decoder opens
// and plays. Two params name the same stream when their urls are equal.
//
// Threads: any; a session's operations only hand work to the decoder.
#include <memory>
#include <string_view>

#include "media/video/stream.h"

namespace orvane::logic::media {

inline constexpr std::string_view kUrlStreamProvider = "url";

std::shared_ptr<video::StreamProvider> make_url_stream_provider();

}  // namespace orvane::logic::media
