#pragma once
// A web view as a content layer of the window system: its pixels come from
// the engine's screenshot of the page (taken on request, and after each press,
// release or wheel that reached the page) and, while it is live, from the
// engine's live frames; pointer input over the layer
// goes to the page as trusted input through the engine: touch contacts as
// touch events, a pen as mouse events of pointer type "pen". The window system itself knows
// nothing of web views; the window host places one of these per web view.
//
// Threads: one worker thread per content does the engine round trips, so
// neither frame() nor pointer() blocks the window's thread (which may be the
// web-view UI thread the engine answers on).
#include <ostrel/winsys/compositor.h>

#include <expected>
#include <memory>

namespace orvane::webview {
struct WebViewAddress;
}

namespace ostrel::winsys {

class WebViewContent final : public ContentSource {
public:
    // `window` hears of new frames (notify_content_changed); Null for none.
    WebViewContent(const orvane::webview::WebViewAddress& view, Hwnd window);
    ~WebViewContent() override;  // finishes the request under way; drops the rest
    WebViewContent(const WebViewContent&) = delete;
    WebViewContent& operator=(const WebViewContent&) = delete;

    std::shared_ptr<const Image> frame() override;
    void pointer(const ContentPointerEvent& event) override;
    // Drags from other programs reach the page as the engine's drag events.
    bool drag(const ContentDragEvent& event) override;

    // Takes a new frame now and waits for it (not on the web-view UI thread).
    // Errors: ImageDecode when the engine gave no usable picture.
    std::expected<void, Error> refresh();
    // Takes a new frame in the background; the window is told when it is in.
    // Requests made while one waits are one request.
    void request_refresh();
    // Live frames on or off: while live, the engine sends the page's frames as
    // it paints them, one more each time a frame of ours is drawn (frame()), so
    // a window that is not drawn takes none.
    void set_live(bool live);
    // How many live frames have been acknowledged to the engine so far.
    std::uint64_t live_frames_acknowledged() const;
    // How many pointer events the engine has taken so far (for waiting in tests).
    std::uint64_t pointer_events_delivered() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel::winsys
