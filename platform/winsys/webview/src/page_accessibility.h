#pragma once
// A web view's accessible tree for the accessibility bus: the engine's tree,
// read when the bridge asks, unless the last read is recent and nothing
// changed since (no input, no drawing), with each node's box in the content
// layer's pixels.
#include <ostrel/winsys/accessibility.h>

#include <orvane/webview/command_bridge.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace ostrel::winsys {

class PageAccessibility final : public AccessibleContent {
public:
    PageAccessibility(orvane::webview::WebViewAddress view, Hwnd window);

    // A read whose nodes differ from the read before (other ids or parents)
    // has the bridge told, so it can tell readers of the children changed.
    std::shared_ptr<const AccessibleContentTree> tree() override;
    // Through the node's element (its id is the element's while the document
    // lasts); the page is read again afterwards and the bridge told.
    bool press(std::uint32_t node) override;
    bool focus(std::uint32_t node) override;

    // Input reached the page and was answered: the focus or a field may have
    // changed. Once a client has read the tree, it is read again and the
    // bridge told. Any thread; never waits for the engine.
    void input_answered();
    // The page drew a new frame `width` pixels of the layer wide (by which
    // CSS pixels become the layer's): a read older than a moment is read
    // again when asked. Any thread.
    void page_drawn(std::int32_t width);

private:
    using Action = orvane::webview::UnitResult (*)(const orvane::webview::WebViewAddress&, std::int64_t);
    // Does the action on the node's element; what the page did then is read again and told.
    bool act(std::uint32_t node, Action action, std::string_view what);

    orvane::webview::WebViewAddress view_;
    Hwnd window_;
    std::int32_t frame_width_ = 0;
    std::mutex mutex_;
    std::shared_ptr<const AccessibleContentTree> tree_;
    std::chrono::steady_clock::time_point read_at_{};
    bool changed_ = false;  // input since the read
    bool drawn_ = false;    // a frame since the read
    bool asked_ = false;    // a client has asked: changes are worth telling
};

}  // namespace ostrel::winsys
