/*
 * Reveals the main window shortly after the first frame and tells callers when a page's web view
 * is ready. For the first, a named thread waits and then posts the reveal to the window's own
 * thread. For the second, a page is looked up by its webtag and answers at once if ready;
 * otherwise a readiness callback answers later through the source's spawn. A one-shot slot keeps
 * each request to a single answer, and an empty answer means there is no page or no installed
 * source.
 */
#include <orvane/windows/components/page_hooks.h>

#include "installed_hosts.h"

#include <orvane/windows/chrome/window_host.h>

#include <orvane/windows/chrome/support.h>
#include <orvane/windows/webtag.h>

#include <ostrel/winsys/window_system.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace orvane::windows::components {
namespace hooks_impl {

namespace ws = ostrel::winsys;

std::atomic<bool>& first_frame_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

constexpr auto kRevealDelay = std::chrono::milliseconds(180);

// Holds the callback until it is taken; taking it is the only way to call it.
class OneShot {
public:
    explicit OneShot(PageWebViewCallback callback) : callback_(std::move(callback)) {}
    void answer(std::optional<PageWebViewReady> value) {
        PageWebViewCallback taken;
        {
            // The lock covers only the exchange. The callback runs outside it, so it may call back
            // into this code, and of two racing answers only the first finds a callback.
            std::lock_guard lock(mutex_);
            taken = std::exchange(callback_, nullptr);
        }
        if (taken) taken(std::move(value));
    }

private:
    std::mutex mutex_;
    PageWebViewCallback callback_;
};

void reveal(const std::shared_ptr<FirstFrameWindowHost>& host, ws::Hwnd window) {
    (void)ws::set_window_pos(window, ws::HWND_TOP, 0, 0, 0, 0,
                             ws::SWP_SHOWWINDOW | ws::SWP_NOMOVE | ws::SWP_NOSIZE | ws::SWP_NOZORDER);
    ws::bring_window_to_top(window);
    ws::set_foreground_window(window);
    // The surface is marked visible only if the host still knows an owner for this window.
    if (auto key = host->owner_key(window)) host->set_surface_visibility(*key, true);
}

}  // namespace hooks_impl

using namespace hooks_impl;

bool first_frame_started() noexcept { return first_frame_flag().load(); }

void on_first_frame(std::shared_ptr<FirstFrameWindowHost> host) {
    // Set even when there is no usable main window, so first_frame_started tells of the frame and
    // not of the reveal.
    first_frame_flag().store(true);
    const auto window = host->usable_main_window();
    if (!window) return;
    (void)chrome::spawn_named_thread("orvane-windows-first-frame", [host = std::move(host), window = *window] {
        // A wait that reports false gives up the reveal.
        if (!chrome::wait_on_named_thread(kRevealDelay)) return;
        // A window gone meanwhile drops the task.
        (void)ws::post_task(window, [host, window] { reveal(host, window); });
    });
}

void when_page_webview_ready(const std::shared_ptr<PageWebViewSource>& source, std::string_view webtag_view,
                             PageWebViewCallback callback) {
    // Copied, because the callbacks below can outlive the text behind the view.
    const std::string webtag(webtag_view);
    const std::string app_id(webtag_app_id(webtag));
    const std::uint64_t instance = parse_webtag_instance(webtag).value_or(0);
    auto slot = std::make_shared<OneShot>(std::move(callback));
    auto page = source->find_page(app_id, instance, webtag);
    if (!page) {
        // Answered through spawn, unlike the ready case below, which calls back before this
        // function returns.
        source->spawn([slot] { slot->answer(std::nullopt); });
        return;
    }
    if (auto ready = page->readiness(); ready && page->has_webview()) {
        slot->answer(PageWebViewReady{webtag, *ready});
        return;
    }
    // Creation is only started here; its result arrives through on_readiness.
    if (page->creates_on_demand()) page->start_webview_creation();
    source->spawn([source, slot, page, app_id, instance, webtag] {
        page->on_readiness([source, slot, app_id, instance, webtag](WebViewReadiness readiness) {
            // Not on the publishing thread, which may hold the page's own locks
            // (or be destroying it); the page is looked up again, as it may
            // have gone while its web view was made.
            source->spawn([source, slot, app_id, instance, webtag, readiness = std::move(readiness)]() mutable {
                if (source->find_page(app_id, instance, webtag))
                    slot->answer(PageWebViewReady{webtag, std::move(readiness)});
                else
                    slot->answer(std::nullopt);
            });
        });
    });
}

bool install_page_webview_source(std::shared_ptr<PageWebViewSource> source) {
    return installed_hosts()->set_once(&InstalledHosts::page_webview_source, std::move(source));
}

std::shared_ptr<PageWebViewSource> installed_page_webview_source() {
    return installed_hosts()->get(&InstalledHosts::page_webview_source);
}

void with_page_webview(std::string_view webtag, PageWebViewCallback callback) {
    if (auto source = installed_page_webview_source()) {
        when_page_webview_ready(source, webtag, std::move(callback));
        return;
    }
    // Without an installed source the caller is still answered, on its own thread.
    if (callback) callback(std::nullopt);
}

}  // namespace orvane::windows::components
