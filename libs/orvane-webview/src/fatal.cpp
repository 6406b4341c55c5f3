/*
 * Logs the message as an error, then throws it as std::runtime_error, so callers never resume.
 */
#include "fatal.h"

#include "log_targets.h"

#include <orvane/log/logging.h>

#include <stdexcept>
#include <string>

namespace orvane::webview {

void fatal(std::string_view message) {
    orvane::log::error(kTargetWebview, message);
    throw std::runtime_error(std::string(message));
}

}  // namespace orvane::webview
