#pragma once
// The shell's error for a mini-app framework failure that a service of the
// shell runtime passes on (services.h).
#include <orvane/shell/shell_error.h>

namespace orvane::ovapp {
struct OvAppError;
}

namespace orvane::shell::runtime {

// The display text stays the OvAppError's. A refusal of the request as asked
// (an invalid parameter, an unsupported operation, a surface conflict or a
// locked surface role) is Refused, a missing resource NotFound, anything else
// Failed.
ShellError shell_error_from(const ovapp::OvAppError& error);

}  // namespace orvane::shell::runtime
