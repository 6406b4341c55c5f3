// The video player over a GStreamer playbin with an appsink: the owner's state
// machine, bus messages carried to the window's thread, frames kept for the
// window to paint.
#include "video_player.h"

#include "media_sources.h"

#include <orvane/base/gst_sample_frame.h>
#include <orvane/base/text.h>
#include <orvane/log/logging.h>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace orvane::windows::components {

namespace player_impl {

using namespace std::chrono_literals;

// An open that has not finished within this time no longer blocks a new one.
constexpr auto kOpenPatience = 10s;
// Frames above this size are not kept (the largest a 4K video gives twice over).
constexpr std::int64_t kMaxFramePixels = 16 << 20;

// Both names travel as application messages on the playbin's own bus. The stop message is passed
// on to the window's thread like any media message; the quit message ends bus_loop and goes no
// further.
constexpr const char* kStoppedMessage = "ostrel-player-stopped";
constexpr const char* kQuitMessage = "ostrel-player-quit";

// Both create and resolve_video_source call this, in either order and from any thread; call_once
// lets the first caller initialize while the others wait for it.
void ensure_gst() {
    static std::once_flag once;
    std::call_once(once, [] { (void)gst_init_check(nullptr, nullptr, nullptr); });
}

struct MessageRef {
    void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using OwnedMessage = std::unique_ptr<GstMessage, MessageRef>;

std::string gerror_text(GError* e) { return e && e->message ? e->message : "unknown error"; }

// The double nearest to the largest int64 is 2^63, one above what the type holds, so the
// comparison must be >= for the cast below to stay in range. 1.5 gives 1500000000; infinity gives
// the maximum.
std::int64_t to_nanoseconds(double seconds) {
    if (!(seconds > 0)) return 0;  // NaN and negatives give 0
    const double ns = seconds * 1e9;
    if (ns >= double(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(ns);
}

}  // namespace player_impl

using namespace player_impl;

// Held by shared_ptr so that tasks posted to the window can keep a weak_ptr and do nothing once
// the player is gone. `mutex` guards the playback state and `frame_mutex` the picture alone, so
// decoding and painting do not contend with the state. State changes, seeks and sink calls are
// made after `mutex` is released.
struct VideoPlayer::Impl : std::enable_shared_from_this<VideoPlayer::Impl> {
    ws::Hwnd window = ws::Hwnd::Null;
    PlayerEventSink sink;
    GstElement* playbin = nullptr;
    GstBus* bus = nullptr;
    std::thread bus_thread;

    mutable std::mutex mutex;
    // Where switch_source wants to resume, in seconds. on_async_done takes it once when the new
    // media is ready; a new set_source discards it.
    std::optional<double> pending_seek;
    std::optional<std::string> source;
    // Set while an open is under way, and cleared when the media is ready, on an error, on stop
    // and before another source is opened. While it is set and younger than kOpenPatience, play
    // does not open again.
    std::optional<ws::Clock::time_point> open_started;
    float rate = 1.0f;
    bool media_ready = false;
    // A wish the pipeline has not confirmed yet; `playing` is the confirmed state. on_play_event
    // turns the first into the second.
    bool play_requested = false;
    bool playing = false;
    bool loop = false;
    bool failed = false;  // one error per open or play: the pipeline reports a failure from several elements
    std::optional<double> seeking_to;  // a seek under way: its target stands for the position
    bool at_end = false;       // ended without looping: the next play starts over
    bool quiet_pause = false;  // the pause that holds the last frame at the end is no pause of the owner's

    mutable std::mutex frame_mutex;
    std::shared_ptr<const ws::Image> frame;
    std::atomic<bool> repaint_posted{false};

    // create can give up before the bus exists or without a playbin, so each is released only if
    // present. The bus thread borrows the bus pointer and must be joined before the reference is
    // dropped.
    ~Impl() {
        // The bus thread first: a pipeline going to NULL flushes its bus, the quit message with it.
        if (bus) {
            gst_bus_post(bus, gst_message_new_application(nullptr, gst_structure_new_empty(kQuitMessage)));
            if (bus_thread.joinable()) bus_thread.join();
            gst_object_unref(bus);
        }
        if (playbin) {
            (void)gst_element_set_state(playbin, GST_STATE_NULL);  // streaming threads end here
            gst_object_unref(playbin);
        }
    }

    // The caller must not hold `mutex`: it is not recursive, and a sink that asks for position()
    // or calls play() would deadlock.
    void raise(PlayerEvent e) {
        if (sink) sink(e);
    }

    // ---- streaming thread: a decoded frame
    void take_sample(GstSample* sample) {
        // Without a usable frame the previous picture stays on show.
        auto frame = orvane::base::opaque_frame_from_sample(sample, kMaxFramePixels);
        if (!frame) return;
        auto image = std::make_shared<ws::Image>();
        image->width = frame->width, image->height = frame->height;
        image->pixels = std::move(frame->pixels);
        present(std::move(image));
    }

    void present(std::shared_ptr<const ws::Image> image) {
        {
            std::lock_guard lock(frame_mutex);
            frame = std::move(image);
        }
        // One repaint in flight at a time: a slow window skips frames instead of queueing them.
        if (!repaint_posted.exchange(true)) {
            // The task may run after the player is gone, hence the weak reference. If posting
            // fails the flag is taken back, or no later frame would ever ask for a repaint.
            std::weak_ptr<Impl> weak = weak_from_this();
            const ws::Hwnd w32 = window;
            if (!ws::post_task(w32, [weak, w32] {
                    // Cleared before the repaint, so a frame stored after this point posts its own
                    // task. A frame stored earlier is covered by the coming paint, which takes the
                    // newest one.
                    if (auto self = weak.lock()) self->repaint_posted = false;
                    (void)ws::invalidate_rect(w32, std::nullopt, false);
                }))
                repaint_posted = false;
        }
    }

    // ---- window thread: one bus message
    void on_message(GstMessage* m) {
        switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_ERROR: {
            GError* err = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &err, &debug);
            std::string text = gerror_text(err);
            g_clear_error(&err);
            g_free(debug);
            bool first;
            {
                std::lock_guard lock(mutex);
                // Elements quote the address they failed on: only its scheme, host and path go on.
                if (source && !source->empty()) {
                    const std::string shown = url_for_log(*source);
                    // The search goes on behind the inserted text: with a match at 10 and a
                    // replacement of 20 characters it resumes at 30. Starting again at 10 would
                    // never end if the replacement contained the source. An empty source is
                    // excluded because it matches everywhere.
                    for (auto at = text.find(*source); at != std::string::npos; at = text.find(*source, at + shown.size()))
                        text.replace(at, source->size(), shown);
                }
                // Later errors of the same failure are logged but neither reset the pipeline nor
                // reach the sink, until play or open_source clears `failed`.
                first = !failed;
                failed = true;
                play_requested = false;
                playing = false;
                // Lets the next play reopen at once instead of waiting out the patience time.
                // `media_ready` is left alone: after a failure in mid-playback, play starts the
                // pipeline again from READY without a new open.
                open_started.reset();
            }
            orvane::log::info(kPlayerLog, "player error: {}", text);
            if (!first) return;
            (void)gst_element_set_state(playbin, GST_STATE_READY);
            raise({PlayerEvent::Kind::Error, 0, "playback failed: " + text});
            return;
        }
        case GST_MESSAGE_STATE_CHANGED: {
            // Each element inside the playbin reports its own state changes; only those of the
            // playbin as a whole count.
            if (GST_MESSAGE_SRC(m) != GST_OBJECT(playbin)) return;
            GstState old_state, new_state, pending;
            gst_message_parse_state_changed(m, &old_state, &new_state, &pending);
            if (pending != GST_STATE_VOID_PENDING) return;  // a transition still under way (or a lost state)
            if (new_state == GST_STATE_PLAYING) on_play_event();
            else if (new_state == GST_STATE_PAUSED && old_state == GST_STATE_PLAYING) on_pause_event();
            return;
        }
        case GST_MESSAGE_ASYNC_DONE:
            if (GST_MESSAGE_SRC(m) == GST_OBJECT(playbin)) on_async_done();
            return;
        case GST_MESSAGE_EOS: on_ended(); return;
        case GST_MESSAGE_APPLICATION: {
            const GstStructure* s = gst_message_get_structure(m);
            if (s && gst_structure_has_name(s, kStoppedMessage)) {
                {
                    std::lock_guard lock(mutex);
                    // Only `playing` is cleared: a play called after stop, whose request still
                    // waits for the reopened media, must survive this message.
                    playing = false;
                }
                raise({PlayerEvent::Kind::Stopped, 0, {}});
            }
            return;
        }
        default: return;
        }
    }

    // Three cases: a requested start is reported; a return to PLAYING while already playing, as
    // after a seek, passes silently; anything else is paused again. The last also catches a
    // pause() that came while the pipeline was still on its way to PLAYING.
    void on_play_event() {
        bool requested, already;
        {
            std::lock_guard lock(mutex);
            requested = play_requested;
            already = playing;
            if (requested) playing = true;
            play_requested = false;
        }
        if (requested) raise({PlayerEvent::Kind::Playing, 0, {}});
        // Playback the owner did not ask for is suppressed; resuming after a seek is not new playback.
        else if (!already) (void)gst_element_set_state(playbin, GST_STATE_PAUSED);
    }

    void on_pause_event() {
        {
            std::lock_guard lock(mutex);
            playing = false;
            // The flag is used up here, so it silences one pause and the owner's next one is
            // reported.
            if (std::exchange(quiet_pause, false)) return;
        }
        raise({PlayerEvent::Kind::Paused, 0, {}});
    }

    // The first preroll of an open is the media item being set.
    void on_async_done() {
        std::optional<double> seek_to;
        float r;
        {
            std::lock_guard lock(mutex);
            // Every flushing seek also ends in this message, so from here on position() asks the
            // pipeline again. The check below lets only the first one after an open continue.
            seeking_to.reset();
            if (!open_started || media_ready) return;
            GstState current, pending;
            // The zero timeout makes this a look at the state, not a wait, since the lock is held
            // on the window's thread. A message left over from an earlier open finds the new one
            // still in transition and is ignored.
            if (gst_element_get_state(playbin, &current, &pending, 0) != GST_STATE_CHANGE_SUCCESS ||
                current < GST_STATE_PAUSED)
                return;  // an earlier open's message
            media_ready = true;
            open_started.reset();
            seek_to = std::exchange(pending_seek, std::nullopt);
            r = rate;
        }
        // A freshly opened pipeline stands at 0 with rate 1, so a seek is needed only to change
        // either. Resuming at 42 s with rate 1.5 takes one seek for both; a plain open at rate 1
        // takes none.
        if (seek_to || r != 1.0f) seek_with_rate(seek_to.value_or(0), r);
        gint64 d = 0;
        const double duration = gst_element_query_duration(playbin, GST_FORMAT_TIME, &d) && d > 0 ? double(d) / 1e9 : 0;
        raise({PlayerEvent::Kind::MetadataLoaded, duration, {}});
        bool requested;
        {
            // Read after the event, because the sink may have called play or pause while handling
            // MetadataLoaded.
            std::lock_guard lock(mutex);
            requested = play_requested;
        }
        if (requested) (void)gst_element_set_state(playbin, GST_STATE_PLAYING);
    }

    void on_ended() {
        bool again;
        {
            std::lock_guard lock(mutex);
            again = loop;
            playing = false;
            // When looping, the restart counts as requested; otherwise on_play_event would take it
            // for unasked playback and pause it.
            play_requested = loop;
        }
        if (again) {
            float r;
            {
                std::lock_guard lock(mutex);
                r = rate;
            }
            seek_with_rate(0, r);
            (void)gst_element_set_state(playbin, GST_STATE_PLAYING);
            return;
        }
        {
            std::lock_guard lock(mutex);
            // `at_end` makes the next play start from 0, while `quiet_pause` keeps the pause below
            // from reaching the owner, who gets Ended alone.
            at_end = quiet_pause = true;
        }
        // Paused on the last frame.
        (void)gst_element_set_state(playbin, GST_STATE_PAUSED);
        raise({PlayerEvent::Kind::Ended, 0, {}});
    }

    // GStreamer changes the rate through a seek, so each seek carries the rate along, and a plain
    // seek must pass the current one or it would fall back. The flush drops data already queued,
    // and the accurate flag asks for the exact time rather than a nearby keyframe. The end is left
    // unchanged.
    void seek_with_rate(double seconds, float r) {
        {
            std::lock_guard lock(mutex);
            // Recorded before the seek is sent, so position() gives the target and not the old
            // time until the seek completes.
            seeking_to = std::max(seconds, 0.0);
        }
        (void)gst_element_seek(playbin, r, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                               GST_SEEK_TYPE_SET, to_nanoseconds(seconds), GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    }

    // Only starts the open; on_async_done finishes it once the pipeline has prerolled. set_source
    // and switch_source clear `open_started` first, so a new source is never held back by the one
    // before it.
    void open_source() {
        std::string uri;
        {
            std::lock_guard lock(mutex);
            const auto now = ws::current_clock()->now();
            if (open_started && now - *open_started < kOpenPatience) return;
            if (!source) return;
            uri = *source;
            open_started = now;
            media_ready = false;
            failed = at_end = false;
        }
        orvane::log::info(kPlayerLog, "opening video source {}", url_for_log(uri));
        {
            std::lock_guard lock(frame_mutex);
            // The old source's picture must not stand for the new one: paint shows black and
            // has_frame is false until a new frame arrives.
            frame.reset();
        }
        (void)gst_element_set_state(playbin, GST_STATE_READY);
        // The pipeline is brought down to READY first because playbin takes up a new address on
        // its way from READY to PAUSED.
        g_object_set(playbin, "uri", uri.c_str(), nullptr);
        // PAUSED makes the pipeline decode a first frame without playing. On an immediate failure
        // the open no longer counts as under way, so a play can try again at once.
        if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            orvane::log::warn(kPlayerLog, "failed to open video source {}", url_for_log(uri));
            std::lock_guard lock(mutex);
            open_started.reset();
        }
    }

    // Runs on the bus thread and touches no member of Impl, only the borrowed bus and the weak
    // reference. The pop has no timeout, so the destructor must post the quit message to end it.
    static void bus_loop(GstBus* bus, ws::Hwnd window, std::weak_ptr<Impl> weak) {
        for (;;) {
            OwnedMessage m(gst_bus_timed_pop(bus, GST_CLOCK_TIME_NONE));
            if (!m) continue;
            if (GST_MESSAGE_TYPE(m.get()) == GST_MESSAGE_APPLICATION) {
                const GstStructure* s = gst_message_get_structure(m.get());
                if (s && gst_structure_has_name(s, kQuitMessage)) return;
            }
            // Other message types, such as tags and buffering, are released here without waking
            // the window's thread.
            switch (GST_MESSAGE_TYPE(m.get())) {
            case GST_MESSAGE_ERROR:
            case GST_MESSAGE_STATE_CHANGED:
            case GST_MESSAGE_ASYNC_DONE:
            case GST_MESSAGE_EOS:
            case GST_MESSAGE_APPLICATION: break;
            default: continue;
            }
            // A task dropped with its window releases the message with it.
            (void)ws::post_task(window, [weak, m = std::move(m)]() mutable {
                if (auto self = weak.lock()) self->on_message(m.get());
            });
        }
    }
};

std::optional<VideoPlayer> VideoPlayer::create(ws::Hwnd window, PlayerEventSink sink) {
    ensure_gst();
    auto impl = std::make_shared<Impl>();
    impl->window = window;
    impl->sink = std::move(sink);
    impl->playbin = gst_element_factory_make("playbin", nullptr);
    GError* err = nullptr;
    GstElement* video_sink =
        gst_parse_bin_from_description("videoconvert ! appsink name=frames caps=video/x-raw,format=BGRx", TRUE, &err);
    if (!impl->playbin || !video_sink) {
        orvane::log::warn(kPlayerLog, "failed to create the video pipeline: {}",
                          err ? gerror_text(err) : std::string("playbin is not available"));
        g_clear_error(&err);
        if (video_sink) gst_object_unref(video_sink);
        return std::nullopt;
    }
    // The factory gives a floating reference; sinking it makes the player the owner, which the
    // destructor's unref relies on.
    gst_object_ref_sink(impl->playbin);
    GstElement* appsink = gst_bin_get_by_name(GST_BIN(video_sink), "frames");
    // With two buffers at most and dropping on, old frames give way instead of blocking the
    // decoder. Sync hands frames out by the pipeline's clock, and without the last sample the sink
    // does not hold on to one more frame.
    g_object_set(appsink, "max-buffers", 2u, "drop", TRUE, "sync", TRUE, "enable-last-sample", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    // The preroll callback delivers the picture while paused, so a video shows its first frame
    // before it plays and a seek during a pause updates the picture.
    callbacks.new_preroll = [](GstAppSink* s, gpointer data) {
        GstSample* sample = gst_app_sink_pull_preroll(s);
        if (sample) {
            static_cast<Impl*>(data)->take_sample(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    callbacks.new_sample = [](GstAppSink* s, gpointer data) {
        GstSample* sample = gst_app_sink_pull_sample(s);
        if (sample) {
            static_cast<Impl*>(data)->take_sample(sample);
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    // The pipeline is stopped before the Impl goes, so the raw pointer outlives every callback.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, impl.get(), nullptr);
    gst_object_unref(appsink);
    g_object_set(impl->playbin, "video-sink", video_sink, nullptr);
    // A redirect could lead past the app's network access: the checked address is the only one fetched.
    g_signal_connect(impl->playbin, "source-setup", G_CALLBACK(+[](GstElement*, GstElement* source, gpointer) {
                         if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "automatic-redirect"))
                             g_object_set(source, "automatic-redirect", FALSE, nullptr);
                     }),
                     nullptr);
    impl->bus = gst_element_get_bus(impl->playbin);
    // Started last, when the pipeline is complete. It gets a weak reference, since a strong one
    // would keep the player from ever being destroyed.
    impl->bus_thread = std::thread(&Impl::bus_loop, impl->bus, window, std::weak_ptr<Impl>(impl));
    return VideoPlayer(std::move(impl));
}

// Drops any waiting play request and resume position, so the owner has to call play for the new
// source. Rate, loop, volume and mute carry over.
void VideoPlayer::set_source(std::string uri) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->source = std::move(uri);
        impl_->media_ready = impl_->play_requested = impl_->playing = false;
        impl_->open_started.reset();
        impl_->pending_seek.reset();
    }
    impl_->open_source();
}

void VideoPlayer::switch_source(std::string uri, double resume_at, bool resume_playing) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->source = std::move(uri);
        impl_->media_ready = impl_->playing = false;
        impl_->open_started.reset();
        // A position of 0 or below, or NaN, means a start from the beginning without a seek.
        impl_->pending_seek = resume_at > 0 ? std::optional(resume_at) : std::nullopt;
        impl_->play_requested = resume_playing;
    }
    impl_->open_source();
}

// Ready media starts at once, from 0 if it had ended. Otherwise the request is kept and
// on_async_done starts playback, with a new open only if none is under way: a play 4 s after the
// open just waits, one after 12 s opens again.
void VideoPlayer::play() {
    bool ready, restart;
    float rate;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->play_requested = true;
        impl_->failed = false;
        ready = impl_->media_ready;
        restart = ready && std::exchange(impl_->at_end, false);
        rate = impl_->rate;
        if (!ready) {
            const auto now = ws::current_clock()->now();
            if (impl_->open_started && now - *impl_->open_started < kOpenPatience) return;
            if (!impl_->source) return;
        }
    }
    if (restart) impl_->seek_with_rate(0, rate);
    if (ready) (void)gst_element_set_state(impl_->playbin, GST_STATE_PLAYING);
    else impl_->open_source();
}

// `playing` is left set until the pipeline confirms the pause, which raises Paused. If nothing
// plays yet, withdrawing the request is enough.
void VideoPlayer::pause() {
    bool was_playing;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->play_requested = false;
        was_playing = impl_->playing;
    }
    if (was_playing) (void)gst_element_set_state(impl_->playbin, GST_STATE_PAUSED);
}

void VideoPlayer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->media_ready = impl_->play_requested = impl_->playing = false;
        impl_->open_started.reset();
    }
    (void)gst_element_set_state(impl_->playbin, GST_STATE_READY);
    // The stop event follows every message of the media that went before it.
    gst_bus_post(impl_->bus, gst_message_new_application(nullptr, gst_structure_new_empty(kStoppedMessage)));
}

// Before the media is ready the call is ignored, not remembered. Clearing `at_end` makes a play
// after the end continue from the chosen position instead of 0.
void VideoPlayer::seek(double seconds) {
    float r;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->media_ready) return;
        r = impl_->rate;
        impl_->at_end = false;
    }
    impl_->seek_with_rate(seconds, r);
}

void VideoPlayer::set_volume(double v) {
    // clamp would let NaN through, so it is turned into silence first.
    g_object_set(impl_->playbin, "volume", std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0), nullptr);
}

void VideoPlayer::set_muted(bool muted) { g_object_set(impl_->playbin, "mute", gboolean(muted), nullptr); }

void VideoPlayer::set_loop(bool loop) {
    std::lock_guard lock(impl_->mutex);
    impl_->loop = loop;
}

// Before the media is ready the rate is only stored, and on_async_done applies it. Otherwise it
// takes a seek to the current position, which is asked for after the lock is released because
// position() locks too. During a seek that gives the target, so the seek is not undone.
void VideoPlayer::set_rate(double rate) {
    float r;
    bool ready;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->rate = r = float(std::isnan(rate) ? 1.0 : std::clamp(rate, 0.1, 8.0));
        ready = impl_->media_ready;
    }
    if (ready) impl_->seek_with_rate(position(), r);
}

double VideoPlayer::position() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->media_ready) return 0;
        if (impl_->seeking_to) return *impl_->seeking_to;
    }
    gint64 p = 0;
    return gst_element_query_position(impl_->playbin, GST_FORMAT_TIME, &p) && p > 0 ? double(p) / 1e9 : 0;
}

double VideoPlayer::duration() const {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->media_ready) return 0;
    }
    gint64 d = 0;
    return gst_element_query_duration(impl_->playbin, GST_FORMAT_TIME, &d) && d > 0 ? double(d) / 1e9 : 0;
}

// Asks the pipeline for its current segment instead of returning the stored wish; if the query
// fails the answer stays 1.
double VideoPlayer::applied_rate() const {
    GstQuery* q = gst_query_new_segment(GST_FORMAT_TIME);
    double rate = 1.0;
    if (gst_element_query(impl_->playbin, q)) gst_query_parse_segment(q, &rate, nullptr, nullptr, nullptr);
    gst_query_unref(q);
    return rate;
}

bool VideoPlayer::has_source() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->source.has_value();
}

// Covers the time between a play call and the pipeline's report, when `playing` is still false.
bool VideoPlayer::wants_to_play() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->play_requested || impl_->playing;
}

bool VideoPlayer::has_frame() const {
    std::lock_guard lock(impl_->frame_mutex);
    return impl_->frame != nullptr;
}

void VideoPlayer::show_frame(std::shared_ptr<const ws::Image> frame) { impl_->present(std::move(frame)); }

// Only the pointer is copied under the lock. The shared image stays alive while it is drawn, even
// if a streaming thread puts a newer one in its place.
void VideoPlayer::paint(ws::Canvas& canvas, const ws::Rect& dst) const {
    canvas.fill_rect(ws::RectF::from(dst), ws::Color::rgb(0));
    std::shared_ptr<const ws::Image> f;
    {
        std::lock_guard lock(impl_->frame_mutex);
        f = impl_->frame;
    }
    if (!f || f->empty() || dst.width() <= 0 || dst.height() <= 0) return;
    // Letterboxed: the picture keeps its aspect ratio.
    const double s = std::min(double(dst.width()) / f->width, double(dst.height()) / f->height);
    // A 1920 × 1080 picture in a 1000 × 1000 target: the smaller scale is 1000 / 1920, giving 1000
    // × 562.5 with 218.75 of black above and below.
    const double w = f->width * s, h = f->height * s;
    canvas.draw_image(*f, {dst.left + (dst.width() - w) / 2, dst.top + (dst.height() - h) / 2, w, h});
}

// The trimmed text is what gets checked and also what is returned, so the player opens the very
// address that was allowed. Refusals show network addresses through url_for_log only.
std::expected<std::string, std::string> resolve_video_source(ComponentServices& services, std::string_view app_id,
                                                             std::string_view src) {
    const std::string text(orvane::base::trim_white_space(src));
    if (text.empty()) return std::unexpected(std::string("empty video source"));
    if (is_network_source(text, false)) {
        if (!services.media_url_allowed(app_id, text))
            return std::unexpected("network access to " + url_for_log(text) + " is not allowed");
        return text;
    }
    auto file = services.resolve_media_file(app_id, text);
    if (!file) return std::unexpected("video source refused: " + to_string(file.error()));
    // A page's source may be resolved before any player has been created.
    ensure_gst();
    GError* err = nullptr;
    gchar* uri = gst_filename_to_uri(file->c_str(), &err);
    if (!uri) {
        std::string why = gerror_text(err);
        g_clear_error(&err);
        return std::unexpected("video source refused: " + why);
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

}  // namespace orvane::windows::components
