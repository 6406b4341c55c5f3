#pragma once
// Helpers the browser sources share.
#include <string>
#include <string_view>

#include "orvane/log/tagged_log.h"

#include "orvane/browser/browser_error.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::browser {

inline constexpr std::string_view kLogTarget = "orvane::browser";

// A warning of the browser core; its text carries its own "[InternalBrowser]" prefix.
inline void log_browser_warning(std::string message) {
    log::emit_tagged(log::LogTag::Browser, log::Level::Warn, std::move(message));
}

// The mini-app error as a browser error with the same display text.
inline BrowserError from_ovapp_error(const ovapp::OvAppError& error) { return BrowserError::from_app(error); }

}  // namespace orvane::browser
