#pragma once
// What a view's evaluations may have left in its page, and when the page is
// asked for a full collection (kCollectAfterKeptBytes). Any thread.
#include "browser_limits.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orvane::webview::chromium {

class EvaluationKeep {
public:
    // Counts an evaluation of `text_bytes`; true for the one after which the
    // page should collect. No other is due until collected() is told.
    bool count(std::size_t text_bytes);
    // The collection asked for took `took` (until its answer): the next is due
    // once the evaluations since may keep a share in proportion, so that a
    // page with a large heap, whose collection takes long, is asked less often.
    void collected(std::chrono::steady_clock::duration took);

private:
    std::atomic<std::uint64_t> kept_{0};
    std::atomic<std::uint64_t> due_at_{kCollectAfterKeptBytes};
};

}  // namespace orvane::webview::chromium
