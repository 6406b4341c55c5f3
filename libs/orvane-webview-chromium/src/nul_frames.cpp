#include "nul_frames.h"

namespace orvane::webview::chromium {

void NulFrameReader::feed(std::string_view data, const std::function<void(std::string_view frame)>& frame,
                          const std::function<void()>& oversized) {
    while (!data.empty()) {
        const auto nul = data.find('\0');
        const std::string_view segment = data.substr(0, nul);
        if (!skipping_) {
            if (segment.size() > max_ - buffer_.size()) {
                buffer_.clear();
                buffer_.shrink_to_fit();
                skipping_ = true;
                oversized();
            } else {
                buffer_.append(segment);
            }
        }
        if (nul == std::string_view::npos) return;
        data.remove_prefix(nul + 1);
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        frame(buffer_);
        buffer_.clear();
    }
}

}  // namespace orvane::webview::chromium
