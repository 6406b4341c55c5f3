#pragma once
// The framing of the browser's pipe: messages end with a NUL byte. A pure
// splitter over the bytes as they arrive, so that it can be tested and fuzzed
// without a browser.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::webview::chromium {

class NulFrameReader {
public:
    // Frames longer than `max_frame_bytes` (without the NUL) are skipped unread.
    explicit NulFrameReader(std::size_t max_frame_bytes) : max_(max_frame_bytes) {}

    // Takes the next bytes read from the pipe. Calls `frame` with each complete
    // frame (without its NUL; valid only during the call) and `oversized` once
    // for each frame that passed the limit, in the order they end or pass it.
    // Bytes after the last NUL are kept for the next call.
    void feed(std::string_view data, const std::function<void(std::string_view frame)>& frame,
              const std::function<void()>& oversized);

    // Bytes of the unfinished frame held (0 while skipping one).
    std::size_t pending() const noexcept { return buffer_.size(); }

private:
    std::size_t max_;
    std::string buffer_;
    bool skipping_ = false;  // inside a frame longer than the limit
};

}  // namespace orvane::webview::chromium
