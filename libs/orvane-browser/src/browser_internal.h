#pragma once
// Helpers the browser sources share.
#include <string_view>

#include "orvane/browser/browser_error.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::browser {

inline constexpr std::string_view kLogTarget = "orvane::browser";

// The mini-app error as a browser error with the same display text.
inline BrowserError from_ovapp_error(const ovapp::OvAppError& error) { return BrowserError::from_app(error); }

}  // namespace orvane::browser
