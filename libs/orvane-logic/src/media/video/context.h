#pragma once
// ov.createVideoContext and the JSVideoContext methods play, pause, stop,
// seek, requestFullScreen, exitFullScreen and setStreamSource.
//
// Threads: the worker of the calling context; the player-event callback runs
// on whoever publishes to the component's subscription.
#include <memory>
#include <string>

namespace orvane::logic::media::video {

struct VideoContextState;

// The live state of (app, component), made when there is none; tests look at it.
std::shared_ptr<VideoContextState> video_context_state(const void* app, const std::string& component_id);

void register_video_context_operations();

}  // namespace orvane::logic::media::video
