#pragma once
// Conversions between the mini-app runtime's errors and the update code's errors.
// They live here because this library sees both types.
#include "orvane/ovapp/common/error.h"
#include "orvane/update/update_error.h"
#include "orvane/update/update_offer.h"

namespace orvane::ovapp {

// ResourceNotFound, InvalidParameter, IoError keep their kind; UnsupportedOperation
// and SurfaceRoleLocked become UnsupportedOperation; a host error (VeskJSHost) maps
// by its code (the runtime-floor code keeps the text alone); everything else is a
// runtime error with the message.
update::UpdateError update_error_from_ovapp_error(const OvAppError& e);

// A provider's error keeps its code, message and data; an update error becomes
// InvalidParameter with the update error's text.
OvAppError to_ovapp_error(const update::FetchError& e);

}  // namespace orvane::ovapp
