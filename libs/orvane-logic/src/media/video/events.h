#pragma once
// The native player's events for one component, as JSON text on the
// component's subscription ({"event": name, "detail": {...}}): they keep the
// stream state in step with what the player does, recover a failed or
// stalled decoder (live streams at most once in 2000 ms of the state's
// clock), and on "unmount" release the component's subscription, source and
// stream-seek callback. Nothing reaches scripts.
//
// Threads: the publishing thread; never fails.
#include <optional>
#include <string>

#include "media/video/stream.h"

namespace orvane::logic::media::video {

// A play request with a stream source: clears paused, sets the play intent
// and starts or resumes the session (failures are warnings).
void stream_play_request(const std::string& component_id, VideoContextState& state);

void on_video_player_event(const std::string& component_id, VideoContextState& state,
                           const std::optional<std::string>& message);

}  // namespace orvane::logic::media::video
