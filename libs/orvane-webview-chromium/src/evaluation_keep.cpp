/*
 * Keeps a running estimate of the bytes evaluations leave in a page, and a mark at which a
 * collection is due. Reaching the mark lets one caller through and parks the mark out of reach,
 * until collected() sets the next one.
 */
#include "evaluation_keep.h"

#include <algorithm>
#include <limits>

namespace orvane::webview::chromium {

namespace {
constexpr std::uint64_t kNotDue = std::numeric_limits<std::uint64_t>::max();
}

bool EvaluationKeep::count(std::size_t text_bytes) {
    const std::uint64_t cost = 2 * std::uint64_t{text_bytes} + kKeptBytesPerScript;
    const auto kept = kept_.fetch_add(cost, std::memory_order_relaxed) + cost;
    auto due = due_at_.load(std::memory_order_relaxed);
    // The one that takes the due mark asks; the others count on.
    return kept >= due && due_at_.compare_exchange_strong(due, kNotDue, std::memory_order_relaxed);
}

void EvaluationKeep::collected(std::chrono::steady_clock::duration took) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    const auto budget = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)) *
                                                      kKeptBytesPerCollectionMs,
                                                  kCollectAfterKeptBytes, kMaxCollectAfterKeptBytes);
    // The total is never reset, so the budget is added to its present value; evaluations made
    // during the collection do not use it up.
    due_at_.store(kept_.load(std::memory_order_relaxed) + budget, std::memory_order_relaxed);
}

}  // namespace orvane::webview::chromium
