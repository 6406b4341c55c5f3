#include <ostrel/winsys/webview_content.h>

#include <orvane/webview/command_bridge.h>
#include <orvane/webview/input.h>
#include <orvane/webview/queries.h>

#include <orvane/messaging/run_to_end.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace ostrel::winsys {

struct WebViewContent::Impl {
    orvane::webview::WebViewAddress view;
    Hwnd window = Hwnd::Null;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::shared_ptr<const Image> frame;
    std::atomic<std::uint64_t> delivered{0};
    bool refresh_queued = false;  // under `mutex`: refreshes coalesce
    // Under `mutex`: the live frame waiting to be acknowledged once drawn.
    std::optional<std::int64_t> pending_ack;
    std::atomic<std::uint64_t> acknowledged{0};
    std::shared_ptr<orvane::webview::ScreencastSink> sink;  // under `mutex`: set while live

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            jobs.push_back(std::move(job));
        }
        ready.notify_one();
    }

    void run() {
        pthread_setname_np(pthread_self(), "winsys-webview");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    // Queues one refresh unless one is waiting already.
    void queue_refresh() {
        {
            std::lock_guard lock(mutex);
            if (refresh_queued) return;
            refresh_queued = true;
        }
        post([this] {
            {
                std::lock_guard lock(mutex);
                refresh_queued = false;
            }
            (void)capture();
        });
    }

    // A live frame: decoded on the worker, so the engine's thread only hands it on.
    void take_live_frame(orvane::webview::ScreencastFrame live) {
        auto image = decode_image(live.image);
        if (!image) return;  // unacknowledged: the engine sends no more until the next start
        {
            std::lock_guard lock(mutex);
            if (!sink) return;
            frame = std::make_shared<const Image>(std::move(*image));
            pending_ack = live.ack_id;
        }
        if (window != Hwnd::Null) notify_content_changed(window);
    }

    // The drawn live frame makes room for the next one.
    void acknowledge(std::int64_t id) {
        auto [tx, rx] = orvane::messaging::oneshot<std::expected<std::string, orvane::webview::WebViewError>>();
        orvane::webview::post_webview_command(
            view.queue, view.ui_key,
            orvane::webview::command::CallDevToolsMethod{"Page.screencastFrameAck",
                                                         "{\"sessionId\":" + std::to_string(id) + "}", std::move(tx)});
        ++acknowledged;
    }

    void set_sink(std::shared_ptr<orvane::webview::ScreencastSink> next) {
        {
            std::lock_guard lock(mutex);
            if ((sink != nullptr) == (next != nullptr)) return;
            sink = next;
            pending_ack.reset();
        }
        auto [tx, rx] = orvane::messaging::oneshot<orvane::webview::UnitResult>();
        orvane::webview::post_webview_command(view.queue, view.ui_key,
                                              orvane::webview::command::Screencast{std::move(next), std::move(tx)});
    }

    std::expected<void, Error> capture() {
        auto png = orvane::webview::capture_preview_png(view);
        if (!png) return std::unexpected(Error::ImageDecode);
        auto image = decode_image(*png);
        if (!image) return std::unexpected(image.error());
        {
            std::lock_guard lock(mutex);
            frame = std::make_shared<const Image>(std::move(*image));
        }
        if (window != Hwnd::Null) notify_content_changed(window);
        return {};
    }

    // Touch contacts down on the page (worker thread only): each touch event
    // carries all of them.
    std::map<std::uint32_t, orvane::webview::TouchPoint> touches;

    void deliver_touch(const ContentPointerEvent& e) {
        using K = ContentPointerEvent::Kind;
        const bool known = touches.contains(e.pointer_id);
        if (e.kind != K::Down && !known) return;  // a contact that began off the page
        std::string type = e.kind == K::Down ? (known ? "touchMove" : "touchStart") : e.kind == K::Up ? "touchEnd" : "touchMove";
        if (e.kind == K::Up) touches.erase(e.pointer_id);
        else touches[e.pointer_id] = {e.x, e.y, e.pointer_id, e.pressure > 0 ? e.pressure : 1.0};
        std::vector<orvane::webview::TouchPoint> points;
        for (const auto& [id, p] : touches) points.push_back(p);
        (void)orvane::messaging::run_to_end(orvane::webview::dispatch_touch_event(view, std::move(type), std::move(points)));
    }

    void deliver(const ContentPointerEvent& e) {
        using K = ContentPointerEvent::Kind;
        static constexpr const char* names[] = {"none", "left", "right", "middle", "back", "forward"};
        const std::string button = names[static_cast<int>(e.button)];
        if (e.pointer == ContentPointerEvent::Pointer::Touch) {
            deliver_touch(e);
        } else if (e.pointer == ContentPointerEvent::Pointer::Pen) {
            const std::string type = e.kind == K::Move ? "mouseMoved" : e.kind == K::Down ? "mousePressed" : "mouseReleased";
            (void)orvane::messaging::run_to_end(orvane::webview::dispatch_pen_event(
                view, type, e.x, e.y, e.kind == K::Move ? std::string("none") : button, std::uint8_t(e.buttons),
                e.click_count, e.pressure));
        } else if (e.kind == K::Wheel) {
            (void)orvane::messaging::run_to_end(orvane::webview::dispatch_mouse_wheel(view, e.x, e.y, e.wheel_delta_x, e.wheel_delta_y));
        } else {
            const std::string type = e.kind == K::Move ? "mouseMoved" : e.kind == K::Down ? "mousePressed" : "mouseReleased";
            (void)orvane::messaging::run_to_end(orvane::webview::dispatch_mouse_event(
                view, type, e.x, e.y, e.kind == K::Move ? std::string("none") : button, std::uint8_t(e.buttons),
                e.click_count));
        }
        ++delivered;
        // A press, release or wheel usually changes the page: show the result.
        if (e.kind != K::Move) queue_refresh();
    }
};

namespace {

// Hands the engine's live frames to the content's worker; holds it weakly, so
// frames after the content went are dropped.
class LiveFrames final : public orvane::webview::ScreencastSink {
public:
    explicit LiveFrames(std::weak_ptr<WebViewContent::Impl> content) : content_(std::move(content)) {}
    void frame(orvane::webview::ScreencastFrame live) override {
        auto impl = content_.lock();
        if (!impl) return;
        impl->post([raw = impl.get(), live = std::move(live)]() mutable { raw->take_live_frame(std::move(live)); });
    }

private:
    std::weak_ptr<WebViewContent::Impl> content_;
};

}  // namespace

WebViewContent::WebViewContent(const orvane::webview::WebViewAddress& view, Hwnd window)
    : impl_(std::make_shared<Impl>()) {
    impl_->view = view;
    impl_->window = window;
    // Detached: it owns the state with us and ends after the request under way,
    // so dropping a content on the thread its request waits for cannot deadlock.
    std::jthread([impl = impl_] { impl->run(); }).detach();
}

WebViewContent::~WebViewContent() {
    impl_->set_sink(nullptr);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->ready.notify_all();
}

std::shared_ptr<const Image> WebViewContent::frame() {
    std::optional<std::int64_t> ack;
    std::shared_ptr<const Image> current;
    {
        std::lock_guard lock(impl_->mutex);
        ack = std::exchange(impl_->pending_ack, std::nullopt);
        current = impl_->frame;
    }
    if (ack) impl_->acknowledge(*ack);
    return current;
}

void WebViewContent::set_live(bool live) {
    impl_->set_sink(live ? std::make_shared<LiveFrames>(impl_) : nullptr);
}

std::uint64_t WebViewContent::live_frames_acknowledged() const { return impl_->acknowledged.load(); }

void WebViewContent::pointer(const ContentPointerEvent& event) {
    impl_->post([impl = impl_.get(), event] { impl->deliver(event); });
}

bool WebViewContent::drag(const ContentDragEvent& event) {
    static constexpr const char* types[] = {"dragEnter", "dragOver", "dragCancel", "drop"};
    auto params = orvane::webview::drag_event_params(types[int(event.kind)], event.x, event.y, event.items,
                                                     event.files, event.operations, 0);
    impl_->post([impl = impl_.get(), params = std::move(params)]() mutable {
        (void)orvane::messaging::run_to_end(
            orvane::webview::run_input_devtools_method(impl->view, "Input.dispatchDragEvent", std::move(params)));
        // A drop usually changes the page: show the result.
        impl->queue_refresh();
    });
    return true;
}

std::expected<void, Error> WebViewContent::refresh() { return impl_->capture(); }

void WebViewContent::request_refresh() { impl_->queue_refresh(); }

std::uint64_t WebViewContent::pointer_events_delivered() const { return impl_->delivered.load(); }

}  // namespace ostrel::winsys
