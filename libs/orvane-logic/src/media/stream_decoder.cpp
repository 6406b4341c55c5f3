// The GStreamer stream decoder: a playbin whose video ends in an appsink, one
// thread reading its bus, and the feed (token, component, reports) that the
// current session gave it.
#include "media/stream_decoder.h"

#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include "fs/network_security/app_network_policy.h"
#include "orvane/base/gst_sample_frame.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/ovapp/core/instance_maps.h"
#include "orvane/ovapp/core/network_access.h"
#include "orvane/ovapp/core/ov_uri.h"

namespace orvane::logic::media {
namespace stream_decoder_impl {
namespace {

constexpr std::string_view kLog = "orvane_logic::media::stream_decoder";
constexpr const char* kQuitMessage = "ostrel-stream-decoder-quit";
// Pictures above this size are not handed on (a 4K picture twice over).
constexpr std::int64_t kMaxFramePixels = 16 << 20;

void ensure_gst() {
    // Both build and resolve_app_stream_source come through here, whichever runs first, and
    // concurrent first calls wait for the one that initialises. gst_init_check reports a failure
    // to its caller where gst_init would end the process; a failed start then shows up in build as
    // a missing playbin.
    static std::once_flag once;
    std::call_once(once, [] { (void)gst_init_check(nullptr, nullptr, nullptr); });
}

// Turns seconds into GStreamer's clock unit, so 1.5 becomes 1500000000. The negated test sends NaN
// to 0 along with zero and negative values. Converting a double beyond the int64 range is
// undefined, so 1e10 seconds (1e19 ns) is held at the maximum instead.
std::int64_t to_nanoseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    const double ns = seconds * 1e9;
    if (ns >= double(std::numeric_limits<std::int64_t>::max())) return std::numeric_limits<std::int64_t>::max();
    return std::int64_t(ns);
}

// The detail defaults to an empty object and not to null, so "playing" is written as
// {"detail":{},"event":"playing"} and a reader can look into detail for every event.
std::string event_json(std::string_view name, nlohmann::json detail = nlohmann::json::object()) {
    return nlohmann::json{{"event", name}, {"detail", std::move(detail)}}.dump();
}

struct MessageUnref {
    void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using OwnedMessage = std::unique_ptr<GstMessage, MessageUnref>;

}  // namespace

// Construction has two steps: a shared_ptr must own the object before build runs, because build
// gives the event thread a weak_from_this. Where both locks are needed, control_ is taken before
// mutex_, and mutex_ is released again before the pipeline changes state.
class GstDecoder final : public video::StreamDecoder, public std::enable_shared_from_this<GstDecoder> {
public:
    explicit GstDecoder(StreamDecoderServices services) : services_(std::move(services)) {}

    // Also runs after a failed build, when there is no thread, playbin or bus; hence the test
    // before each release. The event thread is dealt with first, while the bus still exists.
    ~GstDecoder() override {
        quit_->store(true);
        if (events_.joinable()) {
            // The event loop holds a strong reference while it handles a message. If that turns
            // out to be the last one, this destructor runs on the event thread, and a thread
            // cannot join itself.
            if (events_.get_id() == std::this_thread::get_id()) {
                // Released by an event it published: the loop sees the flag once the handler returns.
                events_.detach();
            } else {
                gst_bus_post(bus_, gst_message_new_application(nullptr, gst_structure_new_empty(kQuitMessage)));
                events_.join();
            }
        }
        if (playbin_) {
            (void)gst_element_set_state(playbin_, GST_STATE_NULL);  // the streaming threads end here
            gst_object_unref(playbin_);
        }
        if (bus_) gst_object_unref(bus_);
    }

    // Returns the error, or nothing on success. The event thread starts as the last step, so a
    // failed build leaves no thread behind.
    std::optional<platform::PlatformError> build() {
        ensure_gst();
        playbin_ = gst_element_factory_make("playbin", nullptr);
        GError* err = nullptr;
        // TRUE gives the bin a ghost pad for its unlinked sink pad, which playbin needs in order
        // to link to it. The caps make videoconvert deliver BGRx whatever format the stream was
        // decoded to.
        GstElement* video_sink =
            gst_parse_bin_from_description("videoconvert ! appsink name=frames caps=video/x-raw,format=BGRx", TRUE, &err);
        if (!playbin_ || !video_sink) {
            if (err) log::warn(kLog, "failed to create the stream pipeline: {}", err->message);
            g_clear_error(&err);
            if (video_sink) gst_object_unref(video_sink);
            if (playbin_) gst_object_unref(playbin_);
            // The destructor must not release the playbin a second time.
            playbin_ = nullptr;
            return platform::PlatformError::platform("GStreamer's playbin is not available");
        }
        // A new element carries a floating reference; sinking it makes this decoder an owner,
        // matched by the unref in the destructor.
        gst_object_ref_sink(playbin_);
        GstElement* appsink = gst_bin_get_by_name(GST_BIN(video_sink), "frames");
        // At most two pictures wait, and the oldest is dropped when another comes, so a slow
        // consumer loses pictures instead of holding up the pipeline. With sync on, pictures come
        // out at their clock time and not as fast as they decode. Not keeping the last sample lets
        // its buffer go back early.
        g_object_set(appsink, "max-buffers", 2u, "drop", TRUE, "sync", TRUE, "enable-last-sample", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        // The preroll picture arrives before the pipeline plays, so opening a stream or seeking
        // while paused still shows a picture.
        callbacks.new_preroll = [](GstAppSink* s, gpointer self) {
            if (GstSample* sample = gst_app_sink_pull_preroll(s)) {
                static_cast<GstDecoder*>(self)->take_sample(sample);
                gst_sample_unref(sample);
            }
            return GST_FLOW_OK;
        };
        // The sample is owned here and only lent to take_sample. GST_FLOW_OK is returned even if
        // no picture was handed on, since an error flow would end the stream.
        callbacks.new_sample = [](GstAppSink* s, gpointer self) {
            if (GstSample* sample = gst_app_sink_pull_sample(s)) {
                static_cast<GstDecoder*>(self)->take_sample(sample);
                gst_sample_unref(sample);
            }
            return GST_FLOW_OK;
        };
        // The pipeline goes to NULL before the decoder does, so the raw pointer outlives every callback.
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
        // gst_bin_get_by_name returned a reference of its own; the bin keeps the appsink alive
        // from here on.
        gst_object_unref(appsink);
        g_object_set(playbin_, "video-sink", video_sink, nullptr);
        // Only the checked address is fetched: a redirect could lead past the app's network access.
        g_signal_connect(playbin_, "source-setup", G_CALLBACK(+[](GstElement*, GstElement* source, gpointer) {
                             // playbin picks the source element by the URI's scheme, and setting a
                             // property that an element lacks, such as a file source here, makes
                             // GObject log a warning.
                             if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "automatic-redirect"))
                                 g_object_set(source, "automatic-redirect", FALSE, nullptr);
                         }),
                         nullptr);
        bus_ = gst_element_get_bus(playbin_);
        gst_object_ref(bus_);  // the loop's own reference: it may outlive the decoder
        // The loop gets the bus, a weak pointer and the shared flag, but no raw pointer to the
        // decoder, so it neither keeps the decoder alive while idle nor touches it once it is
        // gone.
        events_ = std::thread(&GstDecoder::event_loop, bus_, weak_from_this(), quit_);
        return std::nullopt;
    }

    // One playbin serves feed after feed: open and reset_stream bring it back to READY, and
    // nothing has to be rebuilt.
    bool can_reuse() override { return true; }
    bool supports_hard_reset_in_place() override { return true; }

    std::expected<void, platform::PlatformError> reset_stream(bool) override {
        // The feed ends before the state changes, so samples and messages that still arrive during
        // the change find no feed and are ignored.
        std::lock_guard control(control_);
        end_feed();
        (void)gst_element_set_state(playbin_, GST_STATE_READY);
        return {};
    }

    // Replaces whatever feed is current. It returns once the start is under way, without waiting
    // for the media: a failure found later is published as "waiting", and readiness shows as the
    // first ASYNC_DONE in on_message.
    std::expected<void, platform::PlatformError> open(video::DecoderFeed feed) override {
        auto uri = services_.resolve ? services_.resolve(feed.source)
                                     : std::expected<std::string, std::string>(std::unexpected("no source rules"));
        // The source is resolved before anything is touched, so a refused source leaves the
        // running stream as it was.
        if (!uri) return std::unexpected(platform::PlatformError::invalid_parameter(std::move(uri.error())));
        std::lock_guard control(control_);
        // Three steps in this order: silence the old feed, take the pipeline down to READY, where
        // playbin accepts a new URI, and only then install the new feed. Installed earlier, the
        // new feed would be credited with the old stream's last pictures.
        end_feed();
        (void)gst_element_set_state(playbin_, GST_STATE_READY);
        {
            std::lock_guard lock(mutex_);
            feed_ = std::move(feed);
            // Progress belongs to one feed. A failed_ left over from the last stream would swallow
            // this one's error report, and a leftover reported_playing_ its first "playing".
            ready_ = want_paused_ = failed_ = reported_playing_ = false;
            pending_seek_.reset();
            seeking_.reset();
        }
        g_object_set(playbin_, "uri", uri->c_str(), nullptr);
        // The feed is already in place at this point, because streaming threads may deliver the
        // preroll picture before this call returns.
        if (gst_element_set_state(playbin_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            end_feed();
            (void)gst_element_set_state(playbin_, GST_STATE_READY);
            return std::unexpected(platform::PlatformError::platform("the stream could not be started"));
        }
        return {};
    }

    std::expected<void, platform::PlatformError> set_paused(std::uint64_t token, bool paused) override {
        std::lock_guard control(control_);
        {
            std::lock_guard lock(mutex_);
            // A token that is no longer current counts as success: a session that was replaced
            // must not disturb its successor. The check stays true through the state change
            // because feeds are replaced only under control_.
            if (!current(token)) return {};
            // Set before the state change, since the event thread compares the resulting message
            // with it and would otherwise drop the "pause" or "playing" event.
            want_paused_ = paused;
        }
        if (gst_element_set_state(playbin_, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return std::unexpected(platform::PlatformError::platform(paused ? "the stream could not pause"
                                                                            : "the stream could not resume"));
        return {};
    }

    std::expected<void, platform::PlatformError> seek_to(std::uint64_t token, double seconds) override {
        std::lock_guard control(control_);
        {
            std::lock_guard lock(mutex_);
            if (!current(token)) return {};
            // Before the media is ready the seek waits for it.
            if (!ready_) {
                // Only the latest early request is kept. After seek_to 10 and then 25 before the
                // media is ready, the first ASYNC_DONE starts a seek to 25, and the ASYNC_DONE of
                // that seek publishes "seeked" with 25.
                pending_seek_ = seconds;
                return {};
            }
            // Recorded before the seek starts, because its ASYNC_DONE may be handled on the event
            // thread before seek_now returns.
            seeking_ = seconds;
        }
        if (!seek_now(seconds)) {
            std::lock_guard lock(mutex_);
            // Without this, the next unrelated ASYNC_DONE would publish "seeked" for a seek that
            // never began.
            seeking_.reset();
            return std::unexpected(platform::PlatformError::platform("the stream cannot seek"));
        }
        return {};
    }

    std::expected<void, platform::PlatformError> close(std::uint64_t token) override {
        std::lock_guard control(control_);
        {
            std::lock_guard lock(mutex_);
            // A session closing late, after another feed was opened, gets success and the newer
            // stream plays on.
            if (!current(token)) return {};
        }
        end_feed();
        (void)gst_element_set_state(playbin_, GST_STATE_READY);
        return {};
    }

    // Takes no token: whichever feed is current ends.
    std::expected<void, platform::PlatformError> stop() override {
        std::lock_guard control(control_);
        end_feed();
        (void)gst_element_set_state(playbin_, GST_STATE_NULL);
        return {};
    }

    std::expected<void, platform::PlatformError> notify_seek() override { return {}; }

private:
    // mutex_ held.
    bool current(std::uint64_t token) const {
        // False without a feed, even for kCurrentFeed, so operations on an idle decoder do
        // nothing.
        return feed_ && (token == video::kCurrentFeed || feed_->token == token);
    }

    // Takes mutex_ itself, so it must be called without it; the callers hold control_. Clearing
    // ready_ makes later seeks wait for the next stream.
    void end_feed() {
        std::lock_guard lock(mutex_);
        feed_.reset();
        ready_ = false;
    }

    // Flushing throws away what is queued, so the seek takes effect at once and also works while
    // paused. The accurate flag lands on the requested time instead of a nearby keyframe, at the
    // price of decoding up to it.
    bool seek_now(double seconds) {
        return gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                                       GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                       to_nanoseconds(seconds));
    }

    // In seconds: 2500000000 ns gives 2.5. A failed query or a negative position gives 0.
    double position() {
        gint64 p = 0;
        return gst_element_query_position(playbin_, GST_FORMAT_TIME, &p) && p > 0 ? double(p) / 1e9 : 0;
    }

    void publish(std::string json) {
        if (services_.publish) services_.publish(std::move(json));
    }

    // ---- a streaming thread
    void take_sample(GstSample* sample) {
        std::string component;
        {
            std::lock_guard lock(mutex_);
            // No feed means the stream was ended and this picture is a leftover.
            if (!feed_) return;
            // Copied so that converting the picture and calling show run without mutex_; otherwise
            // each picture would hold up the operations and the event thread.
            component = feed_->component_id;
        }
        // The limit is 16777216 pixels: 3840x2160 (8294400) fits, 7680x4320 (33177600) does not. A
        // sample that yields no frame is skipped and the stream goes on.
        auto opaque = base::opaque_frame_from_sample(sample, kMaxFramePixels);
        if (!opaque) return;
        auto frame = std::make_shared<platform::StreamFrame>();
        frame->width = opaque->width, frame->height = opaque->height;
        frame->pixels = std::move(opaque->pixels);
        if (services_.show) services_.show(component, std::move(frame));
    }

    // ---- the event thread
    static void event_loop(GstBus* bus, std::weak_ptr<GstDecoder> weak, std::shared_ptr<std::atomic<bool>> quit) {
        (void)pthread_setname_np(pthread_self(), "ov-stream-decode");
        while (!quit->load()) {
            // Sleeps without a timeout until a message comes. The flag is read again after waking,
            // so that a message arriving during shutdown is not handled.
            OwnedMessage m(gst_bus_timed_pop(bus, GST_CLOCK_TIME_NONE));
            if (!m || quit->load()) continue;
            // The decoder is locked for one message at a time. When this reference is the last,
            // the decoder is destroyed here, which is why the loop afterwards uses only its own
            // bus reference and flag.
            if (auto self = weak.lock()) self->on_message(m.get());
        }
        gst_object_unref(bus);
    }

    void on_message(GstMessage* m) {
        switch (GST_MESSAGE_TYPE(m)) {
        case GST_MESSAGE_STATE_CHANGED: {
            // Each element inside the pipeline posts its own state changes; only those of the
            // playbin speak for the whole stream.
            if (GST_MESSAGE_SRC(m) != GST_OBJECT(playbin_)) return;
            GstState old_state, new_state, pending;
            gst_message_parse_state_changed(m, &old_state, &new_state, &pending);
            if (pending != GST_STATE_VOID_PENDING) return;  // still on its way (a stop passes PAUSED)
            const bool now_playing = new_state == GST_STATE_PLAYING;
            // Reaching PAUSED counts only when coming from PLAYING, so the preroll (READY to
            // PAUSED) is not reported as a pause.
            if (!now_playing && !(new_state == GST_STATE_PAUSED && old_state == GST_STATE_PLAYING)) return;
            {
                std::lock_guard lock(mutex_);
                // Only the session's own changes, once each: a flushing seek passes PAUSED on its own.
                if (!feed_ || want_paused_ == now_playing || reported_playing_ == now_playing) return;
                // Traced for a normal run: open leaves both flags false, so reaching PLAYING
                // publishes "playing". set_paused(true) sets want_paused_, and PLAYING to PAUSED
                // then publishes "pause". A repeated message finds reported_playing_ unchanged and
                // stops above.
                reported_playing_ = now_playing;
            }
            if (now_playing) publish(event_json("playing"));
            else publish(event_json("pause", {{"currentTime", position()}}));
            return;
        }
        // The playbin posts this both when a new stream has prerolled and when a flushing seek has
        // finished; ready_ tells the two apart. The first one for a feed reports the duration and
        // starts a waiting seek, later ones report the seek that landed.
        case GST_MESSAGE_ASYNC_DONE: {
            if (GST_MESSAGE_SRC(m) != GST_OBJECT(playbin_)) return;
            std::function<void(std::uint64_t)> on_duration;
            std::optional<double> seek_first, landed;
            {
                std::lock_guard lock(mutex_);
                if (!feed_) return;
                if (!ready_) {
                    ready_ = true;
                    // The callback is copied out and called without mutex_, so it may call back
                    // into the decoder, whose operations take that lock.
                    on_duration = feed_->on_duration;
                    seek_first = std::exchange(pending_seek_, std::nullopt);
                    if (seek_first) seeking_ = seek_first;
                } else {
                    landed = std::exchange(seeking_, std::nullopt);
                }
            }
            if (on_duration) {
                // Nanoseconds become whole milliseconds: 12345678901 is reported as 12345. A
                // stream without a known length, such as a live one, gets no duration report.
                gint64 d = 0;
                if (gst_element_query_duration(playbin_, GST_FORMAT_TIME, &d) && d > 0)
                    on_duration(std::uint64_t(d / GST_MSECOND));
            }
            if (seek_first) {
                // mutex_ was released above, which keeps the order of control_ before mutex_.
                std::lock_guard control(control_);
                (void)seek_now(*seek_first);
            }
            // The published time is the one that was asked for, not a position read back from the
            // pipeline.
            if (landed) publish(event_json("seeked", {{"time", *landed}}));
            return;
        }
        case GST_MESSAGE_EOS: {
            std::function<void()> on_ended;
            {
                std::lock_guard lock(mutex_);
                if (!feed_) return;
                // As with the duration, the callback runs without mutex_ and may start a seek or
                // close the feed. The feed stays in place after the end.
                on_ended = feed_->on_ended;
            }
            if (on_ended) on_ended();
            publish(event_json("ended"));
            return;
        }
        case GST_MESSAGE_ERROR: {
            GError* err = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(m, &err, &debug);
            // The source could not be had (a missing file, an unreachable host) is no decoding failure to recover from.
            const bool source_failed = err && err->domain == GST_RESOURCE_ERROR;
            // Copied now, because the error that owns the message is freed two steps on.
            const std::string text = err && err->message ? err->message : "unknown error";
            g_clear_error(&err);
            g_free(debug);
            std::string component;
            {
                std::lock_guard lock(mutex_);
                if (!feed_ || std::exchange(failed_, true)) return;  // one report per feed: several elements fail at once
                component = feed_->component_id;
            }
            log::warn(kLog, "stream decoding failed component_id={} err={}", component, text);
            {
                // Going down to READY waits for the streaming threads to stop, which works here
                // because this is the event thread and not one of them. "waiting" is published
                // afterwards, so its receiver finds the pipeline already halted.
                std::lock_guard control(control_);
                (void)gst_element_set_state(playbin_, GST_STATE_READY);
            }
            publish(event_json("waiting", {{"reason", source_failed ? "source_failed" : "decode_failed"},
                                           {"errMsg", text}}));
            return;
        }
        default: return;
        }
    }

    StreamDecoderServices services_;
    GstElement* playbin_ = nullptr;
    GstBus* bus_ = nullptr;
    std::thread events_;
    // Shared with the event thread, which may read it after the decoder is destroyed.
    std::shared_ptr<std::atomic<bool>> quit_ = std::make_shared<std::atomic<bool>>(false);
    // Serialises the pipeline's state changes; never taken by a streaming thread.
    std::mutex control_;
    // The feed and its progress; held only briefly, never across a state change.
    std::mutex mutex_;
    // Empty means that nothing is reported or shown. It is set and cleared under both control_ and
    // mutex_, so holding either one is enough to rely on it not being replaced.
    std::optional<video::DecoderFeed> feed_;
    bool ready_ = false;        // prerolled since the feed was opened
    bool want_paused_ = false;  // the session asked for a pause
    bool failed_ = false;       // an error was reported for this feed
    bool reported_playing_ = false;  // "playing" was the last of "playing" and "pause" published
    std::optional<double> pending_seek_;  // asked before the media was ready
    std::optional<double> seeking_;       // a seek under way, reported when it lands
};

}  // namespace stream_decoder_impl

std::expected<std::shared_ptr<video::StreamDecoder>, platform::PlatformError> make_gstreamer_stream_decoder(
    StreamDecoderServices services) {
    // build needs the shared_ptr to exist already. If it fails, the decoder is dropped here and
    // its destructor releases what there is.
    auto decoder = std::make_shared<stream_decoder_impl::GstDecoder>(std::move(services));
    if (auto failed = decoder->build()) return std::unexpected(std::move(*failed));
    return decoder;
}

std::expected<std::string, std::string> resolve_app_stream_source(std::string_view app_id, std::string_view source) {
    const auto app = ovapp::lookup_ovapp(app_id);
    if (!app) return std::unexpected(std::string("the app is not running"));
    const std::string text(base::trim_white_space(source));
    if (text.empty()) return std::unexpected(std::string("the stream source is empty"));
    const auto lower = base::ascii_lower(std::string_view(text).substr(0, 8));
    if (lower.starts_with("http://") || lower.starts_with("https://")) {
        // The address is allowed by its host alone; one without a host is refused with a text of
        // its own.
        const auto host = fs::url_host(text);
        if (!host || !ovapp::check_network_access(*app, host->host))
            return std::unexpected("network access to " + (host ? host->host : std::string("an address without a host")) +
                                   " is not allowed");
        return text;
    }
    std::string path = text;
    if (lower.starts_with("file://")) {
        // A file URL names an absolute path: only the app's own locations.
        path = ovapp::percent_decode_path(std::string_view(text).substr(7));
        if (!ovapp::is_absolute_app_path(*app, path)) return std::unexpected(std::string("the file is outside the app's locations"));
    }
    auto resolved = ovapp::resolve_api_path(*app, path);
    if (!resolved) return std::unexpected(resolved.error().message);
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined is reported as not
    // found, just like a directory.
    if (!std::filesystem::is_regular_file(*resolved, ec)) return std::unexpected("stream source not found: " + text);
    stream_decoder_impl::ensure_gst();
    GError* err = nullptr;
    // Escapes characters that a URI cannot hold. The returned string is allocated by GLib, so it
    // is copied and then freed.
    gchar* uri = gst_filename_to_uri(resolved->c_str(), &err);
    if (!uri) {
        std::string why = err && err->message ? err->message : "not a file name";
        g_clear_error(&err);
        return std::unexpected(std::move(why));
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

void use_app_stream_decoder(const std::shared_ptr<video::VideoContextState>& state, std::string app_id,
                            StreamFrameShow show) {
    // The state will hold the functions built below. A shared_ptr captured in them would form a
    // cycle and keep the state alive for good.
    const std::weak_ptr<video::VideoContextState> weak = state;
    StreamDecoderServices services;
    services.resolve = [app_id](std::string_view source) { return resolve_app_stream_source(app_id, source); };
    services.publish = [weak](std::string json) {
        // The id is copied under the lock and published after it is released. Without a state or a
        // subscription the event is dropped.
        std::optional<std::uint64_t> subscription;
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->subscription_mutex);
            subscription = s->subscription;
        }
        // The subscription's callback holds the state itself.
        if (subscription) messaging::messaging_publish(*subscription, messaging::MessagePayload::from_json(std::move(json)));
    };
    services.show = show ? std::move(show)
                         : StreamFrameShow([app_id](std::string_view component, std::shared_ptr<platform::StreamFrame> frame) {
                               (void)platform::deliver_stream_frame(app_id, component, std::move(frame));
                           });
    // The services are copied into each decoder, so the state can make several one after another.
    state->create_decoder = [services = std::move(services)] { return make_gstreamer_stream_decoder(services); };
    // The old sender is moved into the new function before the member is overwritten, so the
    // wrapper calls the original and not itself.
    state->send_command = [weak, send = std::move(state->send_command)](std::string_view component, std::uint32_t kind,
                                                                        double value) {
        // The original sender goes first and its result is what the caller gets; a decoder that
        // cannot resume does not change it.
        auto sent = send(component, kind, value);
        if (kind == video::kCommandPlay)
            if (auto s = weak.lock()) {
                // Copied out so that decoder_mutex is not held while the pipeline changes state;
                // the copy also keeps the decoder alive during the call.
                std::shared_ptr<video::StreamDecoder> decoder;
                {
                    std::lock_guard lock(s->decoder_mutex);
                    decoder = s->decoder;
                }
                if (decoder) (void)decoder->set_paused(video::kCurrentFeed, false);
            }
        return sent;
    };
}

}  // namespace orvane::logic::media
