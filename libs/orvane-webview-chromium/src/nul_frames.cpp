/*
 * Cuts a byte stream into frames at each NUL. feed works piece by piece: limit_of picks the limit
 * that applies, and the piece is then passed on directly, appended to buffer_, or dropped with
 * skipping_ set until the frame's NUL. buffer_ and skipping_ carry an unfinished frame over to the
 * next call.
 */
#include "nul_frames.h"

#include <algorithm>

namespace orvane::webview::chromium {

// Compares the prefix with buffer_ and next as if joined: with prefix "abcd" and "ab" held, next
// must begin with "cd".
std::size_t NulFrameReader::limit_of(std::string_view next) const {
    if (prefix_.empty()) return max_;
    const std::string_view prefix = prefix_;
    const std::size_t held = std::min(buffer_.size(), prefix.size());
    if (std::string_view(buffer_).substr(0, held) != prefix.substr(0, held)) return max_;
    const std::string_view rest = prefix.substr(held);
    // Too short to tell yet: the next bytes decide.
    if (next.size() < rest.size()) return max_;
    return next.starts_with(rest) ? prefix_max_ : max_;
}

void NulFrameReader::feed(std::string_view data, const std::function<void(std::string_view frame)>& frame,
                          const std::function<void(std::size_t limit)>& oversized, const Early& early) {
    while (!data.empty()) {
        const auto nul = data.find('\0');
        const std::string_view segment = data.substr(0, nul);
        // A frame read whole in this piece is handed over where it lies, not copied first.
        bool whole = false;
        if (!skipping_) {
            // Checked before appending, so buffer_ never grows past max_.
            if (const std::size_t limit = limit_of(segment); buffer_.size() + segment.size() > limit) {
                buffer_.clear();
                buffer_.shrink_to_fit();
                skipping_ = true;
                oversized(limit);
            } else if (buffer_.empty() && nul != std::string_view::npos) {
                whole = true;
            } else if (buffer_.empty() && early && segment.ends_with('}') && early(segment)) {
                skipping_ = true;  // up to its NUL, which has not come yet
            } else {
                buffer_.append(segment);
            }
        }
        if (nul == std::string_view::npos) return;
        data.remove_prefix(nul + 1);
        // The NUL ending a skipped frame only clears the flag; no frame is reported for it.
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        if (whole) {
            frame(segment);
            continue;
        }
        frame(buffer_);
        buffer_.clear();
    }
}

}  // namespace orvane::webview::chromium
