// The media preview window: loading and showing the current item, painting,
// paging, automatic advance, failures and the messages to the requester.
#include <orvane/windows/components/media_preview.h>

#include "media_loading.h"
#include "video_controls.h"
#include "video_player.h"

#include <orvane/base/thread.h>
#include <orvane/log/logging.h>
#include <orvane/messaging/messaging_registry.h>
#include <orvane/windows/chrome/window_host.h>

#include <ostrel/winsys/window_system.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace orvane::windows::components {
namespace preview_impl {

namespace ws = ostrel::winsys;

constexpr std::string_view kPreviewLog = "orvane_windows_sdk::media_preview";
constexpr std::string_view kPreviewClass = "OrvaneMediaPreview";
constexpr std::string_view kSurfaceClass = "OrvaneMediaPreviewSurface";
// Several timers could reach the same window procedure, so WM_TIMER compares its id with this one
// and leaves others to the default handling.
constexpr std::uintptr_t kPreviewTimer = 0x4F565056;  // OVPV
constexpr std::uint32_t kPreviewTickMs = 250;
// Time an image stays up when its item gives no duration_ms; the timer uses it in the Next and
// Loop modes only.
constexpr std::uint32_t kDefaultImageMs = 3000;
// Private messages; for the video ones WPARAM is the generation of the load that made the player.
constexpr std::uint32_t kVideoPlaying = 0x8001;
constexpr std::uint32_t kVideoEnded = 0x8002;
constexpr std::uint32_t kVideoFailed = 0x8003;
// Carries no generation, although its value lies between the video messages, so the window
// procedure has to leave it out of its generation check.
constexpr std::uint32_t kPreviewReplaced = 0x8004;
constexpr std::uint32_t kVideoNotPlaying = 0x8005;
constexpr std::uint32_t kVideoLoaded = 0x8006;

// Owned by the preview window through its user data from run_preview until WM_NCDESTROY, and used
// only on that window's thread.
struct PreviewState {
    MediaPreviewRequest request;
    std::shared_ptr<ComponentServices> services;
    // Index into request.sources, kept below its size; clamped at the start and wrapped or checked
    // before each change.
    std::size_t current = 0;
    // Failures in a row, not in total: a loaded image, a playing video or a move by go_to sets it
    // back to 0.
    std::size_t failures = 0;
    // Raised for each load, so that messages posted by the player of an earlier item can be told
    // apart and dropped.
    std::uint64_t generation = 0;
    std::optional<ws::Image> image;
    ws::Hwnd surface = ws::Hwnd::Null;
    std::optional<VideoPlayer> player;
    ws::Hwnd bar = ws::Hwnd::Null;  // the video's control bar
    double volume = 1.0;
    std::uint32_t elapsed_ms = 0;
    bool open_sent = false, shown = false, playing = false, finished = false;
};

// The open previews by the end subscription they report to.
// One preview thread per open preview, joined once it has ended (at the next
// open) or at the stop; `stopping` keeps a preview that starts during the stop
// from staying open.
struct PreviewThread {
    base::Thread thread;
    // Set by the thread as its last step, so the next open can tell which threads can be joined
    // without a long wait.
    std::shared_ptr<std::atomic<bool>> ended;
};
struct OpenPreviews {
    OpenPreviews() = default;
    OpenPreviews(const OpenPreviews&) = delete;
    OpenPreviews& operator=(const OpenPreviews&) = delete;
    // A preview thread left unjoined would end the process.
    ~OpenPreviews() { stop(); }

    // Closes every open preview and joins its thread; a preview that starts
    // meanwhile closes at once.
    void stop() {
        // The threads are moved out and joined without the lock, because run_preview takes the
        // same mutex to add and remove its window; joining under it would deadlock.
        std::vector<PreviewThread> ending;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            for (const auto& [id, window] : windows) (void)ws::post_message(window, kPreviewReplaced, 0, 0);
            ending = std::move(threads);
        }
        // The last holder may be a preview thread itself, which cannot wait for its own end.
        for (auto& t : ending)
            if (!t.thread.join()) (void)t.thread.detach();
        // Only lowered after the joins: a thread that had not yet listed its window when the loop
        // above ran still sees the flag and closes itself. Previews opened later stay open again.
        std::lock_guard lock(mutex);
        stopping = false;
    }

    std::mutex mutex;
    std::map<std::uint64_t, ws::Hwnd> windows;
    std::vector<PreviewThread> threads;
    bool stopping = false;
};

// A record of the running window host.
std::shared_ptr<OpenPreviews> open_previews() { return orvane::windows::window_host()->own<OpenPreviews>(); }

// Null before run_preview stores the state and again after WM_NCDESTROY, so callers check the
// result before using it.
PreviewState* preview_of(ws::Hwnd window) { return reinterpret_cast<PreviewState*>(ws::user_data(window)); }

void publish(std::uint64_t subscription, std::string text) {
    orvane::messaging::messaging_publish(subscription, orvane::messaging::MessagePayload::from_json(std::move(text)));
}

// The ordered JSON type keeps the keys as inserted, for example
// {"reason":"completed","lastIndex":2}.
std::string end_message(std::string_view reason, std::size_t last_index) {
    nlohmann::ordered_json end;
    end["reason"] = reason;
    end["lastIndex"] = last_index;
    return end.dump();
}

void send_open(PreviewState& s) {
    if (s.open_sent) return;
    s.open_sent = true;
    publish(s.request.open_subscription, "{}");
}

// Destroys the window, which frees the state: nothing of it may be used afterwards.
void finish_preview(ws::Hwnd window, std::string_view reason) {
    // A missing state or a set `finished` makes a second call do nothing, so the end message goes
    // out once per preview.
    auto* s = preview_of(window);
    if (!s || s->finished) return;
    s->finished = true;
    // Both messages are built from the state, so they must go out before the window is destroyed.
    // A preview that ends before anything was shown still sends its open message here.
    publish(s->request.end_subscription, end_message(reason, s->current));
    send_open(*s);
    (void)ws::destroy_window(window);
}

void mark_shown(ws::Hwnd window) {
    auto* s = preview_of(window);
    if (!s) return;
    s->shown = true;
    s->failures = 0;
    send_open(*s);
}

// True when another item should be tried (it is current now).
bool advance_after_failure(ws::Hwnd window) {
    // Manual stays on the failed item, or ends if nothing was ever shown. Next moves on by one and
    // ends after the last item. Loop wraps round. After finish_preview the state is gone, so those
    // branches return false without touching it.
    auto* s = preview_of(window);
    if (!s) return false;
    ++s->failures;
    const std::size_t count = s->request.sources.size();
    switch (s->request.advance) {
    case PreviewAdvance::Manual:
        if (!s->shown) finish_preview(window, "error");
        return false;
    case PreviewAdvance::Next:
        if (s->current + 1 >= count) {
            // One item shown earlier is enough for "completed"; "error" means that no item of the
            // run could be shown.
            finish_preview(window, s->shown ? "completed" : "error");
            return false;
        }
        ++s->current;
        return true;
    case PreviewAdvance::Loop:
        // With three items the third failure in a row ends the preview, since every item has then
        // been tried once. Without this check a list of broken items would loop for ever.
        if (s->failures >= count) {
            finish_preview(window, "error");
            return false;
        }
        s->current = (s->current + 1) % count;
        return true;
    }
    return false;
}

std::uint32_t player_message(PlayerEvent::Kind kind) {
    switch (kind) {
    case PlayerEvent::Kind::Playing: return kVideoPlaying;
    case PlayerEvent::Kind::Ended: return kVideoEnded;
    case PlayerEvent::Kind::Error: return kVideoFailed;
    case PlayerEvent::Kind::Paused:
    case PlayerEvent::Kind::Stopped: return kVideoNotPlaying;
    case PlayerEvent::Kind::MetadataLoaded: return kVideoLoaded;
    }
    // Reached only for a value outside the enum; the message chosen merely refreshes the control
    // bar.
    return kVideoLoaded;
}

// Pushes the player's state to the control bar.
void refresh_controls(PreviewState& s) {
    if (!s.player || s.bar == ws::Hwnd::Null) return;
    BarSnapshot snapshot;
    // The preview offers no speed change: controls_action ignores every action it does not list.
    snapshot.rate = 1.0;
    snapshot.position = s.player->position();
    snapshot.duration = s.player->duration();
    snapshot.volume = s.volume;
    snapshot.playing = s.playing;
    snapshot.progress_shown = true;
    set_bar_snapshot(s.bar, snapshot);
}

void controls_action(ws::Hwnd window, const BarAction& action) {
    auto* s = preview_of(window);
    if (!s || !s->player) return;
    switch (action.kind) {
    case BarAction::Kind::TogglePlay:
        // `playing` is not changed here. It follows the player's own Playing, Paused and Stopped
        // events, which come back as window messages.
        if (s->playing) s->player->pause();
        else s->player->play();
        break;
    // The bar's fullscreen place closes a preview, which is full-screen already.
    case BarAction::Kind::ToggleFullscreen: finish_preview(window, "manual"); return;
    case BarAction::Kind::Seek: s->player->seek(action.value); break;
    case BarAction::Kind::SetVolume:
        // A value outside the range is cut to it, so 1.3 becomes 1.0, and the bar and the player
        // get the same number.
        s->volume = std::clamp(action.value, 0.0, 1.0);
        s->player->set_volume(s->volume);
        break;
    default: return;
    }
    refresh_controls(*s);
}

void show_controls(PreviewState& s) {
    if (s.bar == ws::Hwnd::Null) return;
    show_bar(s.bar);
    refresh_controls(s);
}

// Starts the video item; false when it failed at once.
bool start_video(ws::Hwnd window, PreviewState& s, const MediaPreviewItem& item) {
    ws::show_window(s.surface, ws::SW_SHOWNA);
    // Copied into the callback below, so each event carries the number of the load that made its
    // player, even after the state has moved on.
    const std::uint64_t generation = s.generation;
    // The callback holds the window handle and not the state, and only posts. The event is thus
    // handled on the window's thread, and one that arrives after the window has gone cannot reach
    // freed state.
    auto player = VideoPlayer::create(s.surface, [window, generation](const PlayerEvent& e) {
        if (e.kind == PlayerEvent::Kind::Error)
            orvane::log::warn(kPreviewLog, "previewMedia video error: {}", e.message);
        (void)ws::post_message(window, player_message(e.kind), ws::WParam(generation), 0);
    });
    if (!player) return false;
    // Until the source is resolved the player is only a local, so a refused source destroys it on
    // return and leaves the state without a player.
    auto uri = resolve_video_source(*s.services, s.request.app_id, item.path);
    if (!uri) {
        orvane::log::warn(kPreviewLog, "previewMedia: video source refused {}", url_for_log(item.path));
        return false;
    }
    s.player = std::move(*player);
    s.player->set_source(std::move(*uri));
    s.player->play();
    s.bar = create_bar(window, [window](const BarAction& a) { controls_action(window, a); });
    const ws::Rect client = ws::client_rect(window);
    (void)ws::move_window(s.surface, 0, 0, client.width(), client.height());
    if (s.bar != ws::Hwnd::Null) {
        place_bar(s.bar, client.width(), client.height());
        show_controls(s);
    }
    ws::invalidate_rect(window, std::nullopt, true);
    // True means started, not shown: the item counts as shown once kVideoPlaying arrives, and a
    // later error comes in as kVideoFailed.
    return true;
}

bool load_image(ws::Hwnd window, PreviewState& s, const MediaPreviewItem& item) {
    const bool network = is_network_source(item.path, true);
    // Blocks the window's thread for the whole read or download, so no key, click or close is
    // handled until it returns.
    auto image = load_media_image(*s.services, {s.request.app_id, item.path, network, {}});
    if (image) {
        s.image = std::move(*image);
        // `shown` is left alone here; paint_preview sets it through mark_shown once the image has
        // really been drawn.
        s.failures = 0;
        ws::invalidate_rect(window, std::nullopt, true);
        return true;
    }
    const std::string shown = url_for_log(item.path);
    if (network && image.error() != MediaLoadError::Decode)
        orvane::log::warn(kPreviewLog, "previewMedia: failed to download {}", shown);
    else if (image.error() == MediaLoadError::NotFound)
        orvane::log::warn(kPreviewLog, "previewMedia: image source refused {}", shown);
    else
        orvane::log::warn(kPreviewLog, "previewMedia: failed to decode image {}", shown);
    return false;
}

// A close that waits in the queue, taken out of it. Looked for between items,
// since a long run of failing items would otherwise keep it waiting to the end.
bool close_waiting(ws::Hwnd window) {
    ws::Message close;
    return ws::peek_message(close, window, kPreviewReplaced, kPreviewReplaced, ws::PM_REMOVE);
}

// Loops instead of calling itself, so a long list of failing items does not deepen the stack. It
// ends when an item has started or when advance_after_failure has no other to try, which may mean
// that the window is already destroyed.
void show_current_item(ws::Hwnd window) {
    for (bool first = true;; first = false) {
        if (!first && close_waiting(window)) {
            finish_preview(window, "interrupted");
            return;
        }
        // Fetched anew in each round, because the calls of the round before may have ended the
        // preview and freed the state.
        auto* s = preview_of(window);
        if (!s) return;
        // Must come before start_video, which captures the new number; messages still queued from
        // the old player then no longer match.
        ++s->generation;
        s->image.reset();
        if (s->player) s->player->stop();
        s->player.reset();
        // The handle is cleared before the bar is destroyed, so code that runs during the
        // destruction finds no bar to refresh.
        if (s->bar != ws::Hwnd::Null) (void)ws::destroy_window(std::exchange(s->bar, ws::Hwnd::Null));
        s->playing = false;
        s->elapsed_ms = 0;
        // Hidden for images, which are painted on the parent window; start_video shows the surface
        // again.
        ws::show_window(s->surface, ws::SW_HIDE);
        // Sent for every attempt, so the requester also hears of items that then fail: if item 1
        // is broken, Next sends index 1 and then index 2.
        publish(s->request.change_subscription, nlohmann::json{{"index", s->current}}.dump());
        const MediaPreviewItem item = s->request.sources[s->current];
        if (item.video ? start_video(window, *s, item) : load_image(window, *s, item)) return;
        if (!advance_after_failure(window)) return;
    }
}

void go_to(ws::Hwnd window, int delta) {
    auto* s = preview_of(window);
    if (!s) return;
    const auto count = std::int64_t(s->request.sources.size());
    // Signed arithmetic, because going back from item 0 must give -1 and not a huge unsigned
    // number.
    std::int64_t i = std::int64_t(s->current) + delta;
    // Going back from the first item leads to the last in every mode. Going forward past the last
    // ends a Next preview and wraps to 0 in the others, so a single looping item is loaded again.
    if (i < 0) i = count - 1;
    if (i >= count) {
        if (s->request.advance == PreviewAdvance::Next) {
            finish_preview(window, "completed");
            return;
        }
        i = 0;
    }
    s->current = std::size_t(i);
    s->failures = 0;
    show_current_item(window);
}

std::int32_t truncated(double v) {
    // Written as a negation so that NaN also gives 0. Values too large for the type are capped,
    // since converting them would be undefined behaviour; 12.9 gives 12.
    if (!(v > 0)) return 0;
    return v >= double(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                 : std::int32_t(v);
}

void paint_preview(ws::Hwnd window, PreviewState& s) {
    bool drawn = false;
    {
        auto paint = ws::begin_paint(window);
        if (!paint) return;
        auto& canvas = paint->canvas();
        const ws::Rect client = ws::client_rect(window);
        canvas.clear(ws::Color::rgb(0));
        if (s.image && s.image->width > 0 && s.image->height > 0) {
            // The smaller ratio fits the whole image and keeps its shape. An 800 x 540 image in a
            // 1920 x 1080 window has ratios 2.4 and 2, so it is drawn at 1600 x 1080 with 160 free
            // on the left and right. Small images are enlarged.
            const double scale = std::min(double(client.width()) / s.image->width, double(client.height()) / s.image->height);
            const std::int32_t w = truncated(s.image->width * scale), h = truncated(s.image->height * scale);
            canvas.draw_image(*s.image, {double((client.width() - w) / 2), double((client.height() - h) / 2), double(w),
                                         double(h)});
            drawn = true;
        }
        const std::size_t count = s.request.sources.size();
        if (count > 1 && s.request.show_index_indicator)
            canvas.draw_text(std::to_string(s.current + 1) + " / " + std::to_string(count),
                             {double(client.width() / 2 - 20), 24, 200, 40}, ws::Font{}, ws::Color::rgb(0xFFFFFF),
                             ws::TEXT_LEFT | ws::TEXT_SINGLE_LINE);
    }
    // Done after the paint object has gone out of scope. Only an image counts here; a video is
    // marked as shown by kVideoPlaying.
    if (drawn) mark_shown(window);
}

ws::LResult preview_window_proc(ws::Hwnd window, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    auto* s = preview_of(window);
    // Messages sent while the window is being created, or after its state was released, get the
    // default handling.
    if (!s) return ws::def_window_proc(window, msg, w, l);
    const bool current_video = (msg >= kVideoPlaying && msg <= kVideoLoaded && msg != kPreviewReplaced);
    // If the user pages away from a video just as it ends, its late kVideoEnded would otherwise
    // advance the new item as well.
    if (current_video && std::uint64_t(w) != s->generation) return 0;  // a player of an earlier item
    switch (msg) {
    case ws::WM_PAINT: paint_preview(window, *s); return 0;
    // Reports the background as erased, since paint_preview clears the whole canvas itself; a
    // separate erase could flicker.
    case ws::WM_ERASEBKGND: return 1;
    case ws::WM_KEYDOWN:
        if (w == ws::VK_ESCAPE) finish_preview(window, "manual");
        else if (w == ws::VK_LEFT) go_to(window, -1);
        else if (w == ws::VK_RIGHT) go_to(window, +1);
        return 0;
    case ws::WM_TIMER: {
        if (w != kPreviewTimer) break;
        refresh_controls(*s);
        // Only images advance by time; a video advances when it ends. Time is counted in ticks of
        // 250 ms, so the default 3000 ms is reached on the 12th tick and a duration of 600 ms on
        // the third, at 750 ms.
        if (!s->player && !s->finished && s->request.advance != PreviewAdvance::Manual) {
            s->elapsed_ms += kPreviewTickMs;
            // go_to may end the preview and free the state, so nothing may use `s` after it.
            if (s->elapsed_ms >= s->request.sources[s->current].duration_ms.value_or(kDefaultImageMs)) go_to(window, +1);
        }
        return 0;
    }
    case ws::WM_LBUTTONDOWN: {
        const std::int32_t x = ws::lparam_x(l), width = ws::client_rect(window).width();
        if (s->request.sources.size() > 1) {
            // The outer fifths of the window page: at a width of 1920, x below 384 goes back and x
            // above 1536 goes forward. A click between them closes an image but only brings up the
            // bar of a video.
            if (x < width / 5) return go_to(window, -1), 0;
            if (x > width * 4 / 5) return go_to(window, +1), 0;
        }
        if (!s->player) finish_preview(window, "manual");
        else show_controls(*s);
        return 0;
    }
    case ws::WM_MOUSEMOVE: show_controls(*s); return 0;
    case kVideoPlaying:
        s->playing = true;
        mark_shown(window);
        refresh_controls(*s);
        return 0;
    case kVideoEnded:
        s->playing = false;
        if (s->request.advance != PreviewAdvance::Manual) go_to(window, +1);
        else refresh_controls(*s);
        return 0;
    case kVideoFailed:
        // A true result means that the next item is already current and still has to be loaded; on
        // false the window may be gone.
        if (advance_after_failure(window)) show_current_item(window);
        return 0;
    case kPreviewReplaced: finish_preview(window, "interrupted"); return 0;
    case kVideoNotPlaying:
        s->playing = false;
        refresh_controls(*s);
        return 0;
    case kVideoLoaded: refresh_controls(*s); return 0;
    case ws::WM_NCDESTROY: {
        // Takes back the ownership that run_preview gave to the window; the state is freed when
        // this case returns.
        std::unique_ptr<PreviewState> owned(s);  // releases the player
        // From here on preview_of gives null, which is what its callers test for.
        ws::set_user_data(window, 0);
        // Ends the message loop in run_preview, and with it the preview's thread.
        ws::post_quit_message(0);
        return ws::def_window_proc(window, msg, w, l);
    }
    default: break;
    }
    return ws::def_window_proc(window, msg, w, l);
}

ws::LResult preview_surface_proc(ws::Hwnd surface, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    switch (msg) {
    case ws::WM_MOUSEMOVE:
    case ws::WM_LBUTTONDOWN:
    // Input is passed on so the parent handles it in one place. The coordinates need no
    // conversion, because the surface lies at the parent's origin with the parent's size.
    case ws::WM_KEYDOWN: return ws::send_message(ws::parent(surface), msg, w, l);
    case ws::WM_PAINT: {
        auto* s = preview_of(ws::parent(surface));
        auto paint = ws::begin_paint(surface);
        if (!paint) return 0;
        const ws::Rect client = ws::client_rect(surface);
        paint->canvas().clear(ws::Color::rgb(0));
        if (s && s->player) s->player->paint(paint->canvas(), client);
        return 0;
    }
    default: return ws::def_window_proc(surface, msg, w, l);
    }
}

void register_preview_classes() {
    // Window classes belong to the process, so a later preview on another thread finds them
    // registered already.
    if (!ws::class_registered(kPreviewClass))
        (void)ws::register_class({std::string(kPreviewClass), 0, preview_window_proc, ws::Color::rgb(0), ws::CursorId::Arrow});
    if (!ws::class_registered(kSurfaceClass))
        (void)ws::register_class({std::string(kSurfaceClass), 0, preview_surface_proc, ws::Color::rgb(0), ws::CursorId::Arrow});
}

// Used when no window could be made: only the end message is sent, with index 0, as no item was
// reached.
void send_open_failure(std::uint64_t end_subscription) { publish(end_subscription, end_message("error", 0)); }

ws::Rect foreground_monitor() {
    // Falls back step by step: the foreground window's monitor, the primary one, the first listed,
    // and last a fixed size so the window still gets an area.
    if (auto m = ws::monitor_from_window(ws::foreground_window(), ws::MONITOR_DEFAULTTONEAREST)) return m->bounds;
    const auto all = ws::monitors();
    const auto primary = std::find_if(all.begin(), all.end(), [](const ws::Monitor& m) { return m.primary; });
    if (primary != all.end()) return primary->bounds;
    return all.empty() ? ws::Rect::from_xywh(0, 0, 1920, 1080) : all.front().bounds;
}

void run_preview(std::shared_ptr<ComponentServices> services, MediaPreviewRequest request) {
    register_preview_classes();
    const ws::Rect bounds = foreground_monitor();
    ws::CreateParams p;
    p.class_name = std::string(kPreviewClass);
    // Keeps the preview above ordinary windows without making it the active window when it
    // appears.
    p.ex_style = ws::WS_EX_NOACTIVATE | ws::WS_EX_TOPMOST;
    p.style = ws::WS_POPUP | ws::WS_VISIBLE | ws::WS_CLIPCHILDREN;
    p.x = bounds.left, p.y = bounds.top, p.width = bounds.width(), p.height = bounds.height();
    const auto window = ws::create_window(p);
    ws::Hwnd surface = ws::Hwnd::Null;
    if (window) {
        ws::CreateParams sp;
        sp.class_name = std::string(kSurfaceClass);
        sp.style = ws::WS_CHILD | ws::WS_CLIPSIBLINGS;
        sp.x = 0, sp.y = 0, sp.width = bounds.width(), sp.height = bounds.height();
        sp.parent = *window;
        surface = ws::create_window(sp).value_or(ws::Hwnd::Null);
    }
    if (!window || surface == ws::Hwnd::Null) {
        if (window) (void)ws::destroy_window(*window);
        send_open_failure(request.end_subscription);
        return;
    }
    const auto id = request.end_subscription;
    auto state = std::make_unique<PreviewState>();
    const auto last = std::int64_t(request.sources.size()) - 1;
    // Needs at least one source, which open_media_preview ensures. With three items a start index
    // of 7 becomes 2, and -1 becomes 0.
    state->current = std::size_t(std::clamp<std::int64_t>(request.start_index, 0, last));
    state->request = std::move(request);
    state->services = std::move(services);
    state->surface = surface;
    // The window owns the state from this line on; `request` and `services` were moved into it,
    // which is why the id was copied out earlier.
    ws::set_user_data(*window, std::uintptr_t(state.release()));
    (void)ws::set_timer(*window, kPreviewTimer, kPreviewTickMs);
    {
        const auto o = open_previews();
        // Listing the window and testing `stopping` under one lock leaves no gap: stop() either
        // finds the window in the map or has set the flag already.
        std::lock_guard lock(o->mutex);
        o->windows[id] = *window;
        if (o->stopping) (void)ws::post_message(*window, kPreviewReplaced, 0, 0);
    }
    // May already end the preview. The quit message posted by WM_NCDESTROY then waits in the
    // queue, and the loop below returns at once.
    show_current_item(*window);
    (void)ws::run_message_loop();
    const auto o = open_previews();
    std::lock_guard lock(o->mutex);
    // A later preview may have taken the id over; its entry stays.
    if (auto it = o->windows.find(id); it != o->windows.end() && it->second == *window)
        o->windows.erase(it);
}

}  // namespace preview_impl

using namespace preview_impl;

// Gives a copy, so callers can post to the windows without the lock; one of them may have closed
// by then.
std::vector<ws::Hwnd> open_media_previews() {
    const auto o = open_previews();
    std::lock_guard lock(o->mutex);
    std::vector<ws::Hwnd> out;
    for (const auto& [id, window] : o->windows) out.push_back(window);
    return out;
}

void close_media_preview(std::uint64_t end_subscription) {
    ws::Hwnd window = ws::Hwnd::Null;
    {
        const auto o = open_previews();
        std::lock_guard lock(o->mutex);
        if (auto it = o->windows.find(end_subscription); it != o->windows.end())
            window = it->second;
    }
    // Only asks for the close; the preview ends later on its own thread with the reason
    // "interrupted". An unknown id does nothing.
    if (window != ws::Hwnd::Null) (void)ws::post_message(window, kPreviewReplaced, 0, 0);
}

std::expected<void, ComponentError> open_media_preview(std::shared_ptr<ComponentServices> services,
                                                    MediaPreviewRequest request) {
    if (request.sources.empty()) return std::unexpected(ComponentError{ComponentError::Kind::NoItems, "previewMedia: no items"});
    if (!services)
        return std::unexpected(ComponentError{ComponentError::Kind::NoServices, "previewMedia: no component services"});
    for (const auto window : open_media_previews()) (void)ws::post_message(window, kPreviewReplaced, 0, 0);
    std::vector<PreviewThread> finished;
    std::optional<std::string> failure;
    {
        const auto o = open_previews();
        std::lock_guard lock(o->mutex);
        auto& threads = o->threads;
        // Threads still running are moved to the front and stay; those from `keep` on have ended
        // and are taken out to be joined.
        const auto keep =
            std::partition(threads.begin(), threads.end(), [](const PreviewThread& t) { return !t.ended->load(); });
        std::move(keep, threads.end(), std::back_inserter(finished));
        threads.erase(keep, threads.end());
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // Started under the lock, so the thread is in the list before stop() can take the list
        // over; the new thread has to wait for the same mutex before it can list its window.
        auto started = base::Thread::start(
            {"orvane-media-preview"}, [services = std::move(services), request = std::move(request), ended]() mutable {
                run_preview(std::move(services), std::move(request));
                ended->store(true);
            });
        if (started) threads.push_back({std::move(*started), std::move(ended)});
        else failure = started.error().message;
    }
    // Outside the lock; the ones that have ended return at once.
    for (auto& t : finished) (void)t.thread.join();
    if (failure)
        return std::unexpected(
            ComponentError{ComponentError::Kind::ThreadFailed, "failed to spawn preview thread: " + *failure});
    return {};
}

// Blocks until the preview threads have ended, which includes an image load in progress, as a
// close is only looked for between items.
void stop_media_previews() { open_previews()->stop(); }

}  // namespace orvane::windows::components
