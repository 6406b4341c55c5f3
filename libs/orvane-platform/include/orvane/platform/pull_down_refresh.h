#pragma once
// The platform's start and stop of a page's pull-down refresh: they hand the
// page key to the presenter that the window host installs. A presenter that
// does not take it, or none, fails the call with Platform "Failed to start
// pull down refresh" / "Failed to stop pull down refresh".
//
// Threads: any thread. The slot's lock is held only to copy or replace the
// presenter, never while it runs.
#include <expected>
#include <functional>
#include <string_view>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

// (page key, start) -> whether the page took the refresh.
using PullDownRefreshPresenter = std::function<bool(std::string_view page_key, bool start)>;

// Replaces the presenter; an empty function empties the slot.
void install_pull_down_refresh_presenter(PullDownRefreshPresenter presenter);

std::expected<void, PlatformError> start_pull_down_refresh(std::string_view page_key);
std::expected<void, PlatformError> stop_pull_down_refresh(std::string_view page_key);

}  // namespace orvane::platform
