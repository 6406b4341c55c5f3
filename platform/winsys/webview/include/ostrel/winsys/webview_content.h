#pragma once
#include <string>
// A web view as a content layer of the window system: its pixels come from
// the engine's live frames while it is live, and from the engine's screenshot
// of the page (taken on request, before the first live frame, and after each
// press, release or wheel that reached the page); pointer input over the layer
// goes to the page as trusted input through the engine: touch contacts as
// touch events, a pen as mouse events of pointer type "pen". The window system itself knows
// nothing of web views; the window host places one of these per web view.
//
// Threads: one worker thread per content does the engine round trips, so
// neither frame() nor pointer() blocks the window's thread (which may be the
// web-view UI thread the engine answers on); a second one decodes live frames,
// and a third sends pointer input in order: mouse and pen events without
// waiting for the engine's answer to the one before, touch and wheel events
// once the events before them are answered.
#include <ostrel/winsys/compositor.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

namespace orvane::webview {
struct WebViewAddress;
}

namespace ostrel::winsys {

// A live frame's picture as the engine sends it (PNG; any other format
// decode_image reads), as premultiplied pixel words; sizes are checked against
// DecodeLimits before any pixel is allocated. Errors: ImageTooLarge, ImageDecode.
// The picture may take the storage of `reuse` (a frame no longer shown).
std::expected<Image, Error> decode_live_frame(std::span<const std::uint8_t> bytes, Image reuse = {});

class WebViewContent final : public ContentSource {
public:
    // `window` hears of new frames (notify_content_changed); Null for none.
    WebViewContent(const orvane::webview::WebViewAddress& view, Hwnd window);
    ~WebViewContent() override;  // finishes the request under way; drops the rest
    WebViewContent(const WebViewContent&) = delete;
    WebViewContent& operator=(const WebViewContent&) = delete;

    std::shared_ptr<const Image> frame() override;
    // Whether the page has a picture yet, for a window that does not draw it:
    // unlike frame(), neither counts as drawn nor brings live frames back.
    bool has_frame() const;
    void pointer(const ContentPointerEvent& event) override;
    // A key or typed text for the page: an input method of the engine
    // ("Input.dispatchKeyEvent", "Input.insertText", ...) with its parameters
    // as JSON. It reaches the page after every pointer event that came before
    // it, as a window's own input does: the focus a click gives comes before
    // the keys typed after it.
    void key(std::string method, std::string params);
    // Drags from other programs reach the page as the engine's drag events.
    bool drag(const ContentDragEvent& event) override;
    // The page's accessible tree, read from the engine when the bridge asks
    // (never while no client listens) and read again after input that may
    // have moved the page's focus, which the window's bridge is told of.
    std::shared_ptr<AccessibleContent> accessible_content() override;

    // Takes a new frame now and waits for it (not on the web-view UI thread).
    // A live frame that came meanwhile stays the frame. Errors: ImageDecode
    // when the engine gave no usable picture.
    std::expected<void, Error> refresh();
    // Takes a new frame in the background; the window is told when it is in.
    // Requests made while one waits are one request; while live frames come,
    // none is taken unless input reached the page since the last of them.
    void request_refresh();
    // Live frames on or off: while live, the engine sends the page's frames as
    // it paints them (each one decoded off the engine's thread; the newest is
    // kept, older ones not yet decoded are dropped). On a display a content is
    // live from its first drawing (frame()) until it is turned off; headless,
    // only once turned on. A content whose frames are not drawn stops taking
    // them after a few, until it is drawn again; then it takes a screenshot
    // and the frames come again. A frame the browser took before the newest
    // one offered comes too late and is dropped; since the browser may drop
    // the last frame of a change itself, a screenshot shows the page once it
    // is quiet after input or after frames that came close together.
    void set_live(bool live);
    // How many live frames have been handed to a drawing so far.
    std::uint64_t live_frames_drawn() const;
    // How many pointer events the engine has taken so far (for waiting in tests).
    std::uint64_t pointer_events_delivered() const;
    // Tests only: until the next screenshot, live frames come with the picture
    // of the one before, as the browser's frame does when it drops the next.
    void make_live_frames_stale_for_testing();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel::winsys
