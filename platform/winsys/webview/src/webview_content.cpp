#include <ostrel/winsys/webview_content.h>

#include <orvane/webview/command_bridge.h>
#include <orvane/webview/input.h>
#include <orvane/webview/queries.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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

    template <class T>
    static T run_awaitable(asio::awaitable<T> a) {
        asio::io_context io;
        auto f = asio::co_spawn(io, std::move(a), asio::use_future);
        io.run();
        return f.get();
    }

    void deliver(const ContentPointerEvent& e) {
        using K = ContentPointerEvent::Kind;
        static constexpr const char* names[] = {"none", "left", "right", "middle", "back", "forward"};
        const std::string button = names[static_cast<int>(e.button)];
        if (e.kind == K::Wheel) {
            (void)run_awaitable(orvane::webview::dispatch_mouse_wheel(view, e.x, e.y, e.wheel_delta_x, e.wheel_delta_y));
        } else {
            const std::string type = e.kind == K::Move ? "mouseMoved" : e.kind == K::Down ? "mousePressed" : "mouseReleased";
            (void)run_awaitable(orvane::webview::dispatch_mouse_event(
                view, type, e.x, e.y, e.kind == K::Move ? std::string("none") : button, std::uint8_t(e.buttons),
                e.click_count));
        }
        ++delivered;
        // A press, release or wheel usually changes the page: show the result.
        if (e.kind != K::Move) queue_refresh();
    }
};

WebViewContent::WebViewContent(const orvane::webview::WebViewAddress& view, Hwnd window)
    : impl_(std::make_shared<Impl>()) {
    impl_->view = view;
    impl_->window = window;
    // Detached: it owns the state with us and ends after the request under way,
    // so dropping a content on the thread its request waits for cannot deadlock.
    std::jthread([impl = impl_] { impl->run(); }).detach();
}

WebViewContent::~WebViewContent() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->ready.notify_all();
}

std::shared_ptr<const Image> WebViewContent::frame() {
    std::lock_guard lock(impl_->mutex);
    return impl_->frame;
}

void WebViewContent::pointer(const ContentPointerEvent& event) {
    impl_->post([impl = impl_.get(), event] { impl->deliver(event); });
}

std::expected<void, Error> WebViewContent::refresh() { return impl_->capture(); }

void WebViewContent::request_refresh() { impl_->queue_refresh(); }

std::uint64_t WebViewContent::pointer_events_delivered() const { return impl_->delivered.load(); }

}  // namespace ostrel::winsys
