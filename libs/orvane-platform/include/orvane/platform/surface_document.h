#pragma once
// Whether a surface's page has content to show yet: its document has left
// "loading" and its body has at least one element. A float showing a URL is
// revealed once this says so.
//
// Threads: any thread but a web view's UI thread (it waits for the page's
// answer).
#include <optional>
#include <string_view>

namespace orvane::platform {

// True when the live web view of `webtag` has first content, false when it
// has none yet or its page could not be asked; none without a live web view.
std::optional<bool> surface_document_ready(std::string_view webtag);

}  // namespace orvane::platform
