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

    // Frames that begin with `prefix` are held to `max_bytes` instead (at most
    // the general limit): they are told apart by their first bytes, before the
    // rest is kept.
    void limit_frames_starting_with(std::string prefix, std::size_t max_bytes) {
        prefix_ = std::move(prefix);
        prefix_max_ = max_bytes < max_ ? max_bytes : max_;
    }

    // Takes the next bytes read from the pipe. Calls `frame` with each complete
    // frame (without its NUL; valid only during the call) and `oversized` once
    // for each frame that passed its limit (given), in the order they end or
    // pass it. Bytes after the last NUL are kept for the next call.
    //
    // The browser writes a message and its NUL apart, so a reader woken by the
    // message would wait a second wake for the NUL. `early`, when given, is
    // offered the unfinished frame at the end of a piece that holds all of it
    // so far and ends with '}'; it returns true when that is a whole message
    // it took, and the bytes up to the frame's NUL are then passed over. Only
    // a frame begun in this piece is offered, so a long one costs at most one
    // look at a piece.
    using Early = std::function<bool(std::string_view frame)>;
    void feed(std::string_view data, const std::function<void(std::string_view frame)>& frame,
              const std::function<void(std::size_t limit)>& oversized, const Early& early = {});

    // Bytes of the unfinished frame held (0 while skipping one).
    std::size_t pending() const noexcept { return buffer_.size(); }

private:
    // The limit of the frame held in buffer_ that goes on with `next`.
    std::size_t limit_of(std::string_view next) const;

    std::size_t max_;
    std::string prefix_;
    std::size_t prefix_max_ = 0;
    std::string buffer_;
    bool skipping_ = false;  // inside a frame longer than its limit, or one taken early
};

}  // namespace orvane::webview::chromium
