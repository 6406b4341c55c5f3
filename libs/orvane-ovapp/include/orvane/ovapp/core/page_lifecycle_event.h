#pragma once
// The lifecycle events a page's logic receives, numbered as the logic worker
// and a page's state record store them.
#include <cstdint>
#include <string_view>

namespace orvane::ovapp {

enum class PageLifecycleEvent : std::uint8_t {
    OnLoad = 0,
    OnReady = 1,
    OnShow = 2,
    OnHide = 3,
    OnUnload = 4,
    OnPullDownRefresh = 5,
};
// The stored value for "no event recorded".
inline constexpr std::uint8_t kNoLifecycleEvent = 6;

// "onLoad", "onReady", "onShow", "onHide", "onUnload", "onPullDownRefresh";
// "unknown" for a value outside the six.
std::string_view page_lifecycle_event_name(PageLifecycleEvent event);

}  // namespace orvane::ovapp
