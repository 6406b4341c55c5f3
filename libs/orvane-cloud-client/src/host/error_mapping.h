#pragma once
// How host failures become ApiErrors.
#include "orvane/base/platform_error.h"
#include "orvane/ovapp/common/error.h"
#include "ostrel/cloud/api_error.h"

namespace ostrel::cloud {

// InvalidParameter → E_INVALID_ARG, NotSupported → E_NOT_SUPPORTED (each with
// its text); every other variant → E_INTERNAL with the display text.
ApiError api_error_from_platform(const orvane::platform::PlatformError& error);

// ResourceNotFound → E_NOT_FOUND, InvalidParameter → E_INVALID_ARG,
// UnsupportedOperation → E_NOT_SUPPORTED (each with its message); VeskJSHost →
// E_INTERNAL "{code}: {message}" (data dropped); others E_INTERNAL with the
// display text.
ApiError api_error_from_ovapp(const orvane::ovapp::OvAppError& error);

}  // namespace ostrel::cloud
