#pragma once
// The stream decoder of a native video component: one GStreamer playbin
// that opens the source a session feeds it (a file of the app's or an
// http(s) address its network access allows), decodes it, hands each picture
// to the component and tells the component's player-event subscription what
// it does:
//   "playing"                       the pipeline plays
//   "pause"   {currentTime}         it paused
//   "seeked"  {time}                a seek landed
//   "ended"   {}                    the end of a non-looping stream
//   "waiting" {reason, errMsg}      decoding failed (reason "decode_failed")
// Events of one decoder are published in the order they happen, from its own
// thread; the feed's duration report comes once the media is ready and its
// ended report at the end.
//
// Threads: the operations may be called from any thread and never wait for
// the stream; frames are handed over on GStreamer's streaming threads. The
// decoder may be released on its own event thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "media/video/stream.h"
#include "orvane/platform/native_video.h"

namespace orvane::logic::media {

using StreamFrameShow = std::function<void(std::string_view component_id, std::shared_ptr<platform::StreamFrame>)>;

// What the decoder needs from the host.
struct StreamDecoderServices {
    // The source text as a URI GStreamer may open, or the refusal's text.
    std::function<std::expected<std::string, std::string>(std::string_view source)> resolve;
    // A player event as JSON text, to the component's subscription.
    std::function<void(std::string event_json)> publish;
    // A decoded picture for the component.
    StreamFrameShow show;
};

// A new decoder; Platform "GStreamer's playbin is not available" when the
// pipeline cannot be made.
std::expected<std::shared_ptr<video::StreamDecoder>, platform::PlatformError> make_gstreamer_stream_decoder(
    StreamDecoderServices services);

// The app's rules for a source text: an http(s) address whose host the app's
// network access allows, or a file the app's path resolution accepts (a
// file:// URL only inside the app's own locations) that exists.
std::expected<std::string, std::string> resolve_app_stream_source(std::string_view app_id, std::string_view source);

// Gives `state` (a component of `app_id`) its decoders: sources by the app's
// rules, events to the state's subscription, pictures to `show` or, by
// default, to the window host's native video component. The state's Play
// command then reaches the decoder too, which is the stream's native player:
// a stream paused and moved while paused goes on where it was moved to.
// Call it before the state is shared; it wraps the state's command sender.
void use_app_stream_decoder(const std::shared_ptr<video::VideoContextState>& state, std::string app_id,
                            StreamFrameShow show = {});

}  // namespace orvane::logic::media
