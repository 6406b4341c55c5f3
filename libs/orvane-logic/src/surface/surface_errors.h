#pragma once
// The surface errors of failed surface operations.
//
// Threads: any.
#include <string_view>

#include "orvane/logic/api_error.h"

namespace orvane::logic::surface {

// Kind Closed, "surface handle is closed".
ApiError surface_handle_closed_error();

// By the OvAppError's kind: ResourceNotFound -> NotDeclared, InvalidParameter
// -> InvalidArg, UnsupportedOperation -> UnsupportedPlacement,
// SurfaceConflict -> AlreadyOpenOtherRole, SurfaceRoleLocked -> RoleLocked,
// each with the error's own text; any other -> Failed "surface <operation>
// failed: <display text>".
ApiError surface_operation_error(std::string_view operation, const ovapp::OvAppError& error);

// A host error whose data's `code` reads (ignoring case) as the listing
// status "maintain" or "suspended" stays the ordinary business error;
// anything else is surface_operation_error("open", error).
ApiError surface_open_error(const ovapp::OvAppError& error);

// A host error whose data's `code` names the listing status "maintain" or
// "suspended" (ASCII case ignored).
bool is_blocking_listing_error(const ovapp::OvAppError& error);
// A declared surface's mini-app could not be made available: a blocking
// listing stays the ordinary business error; anything else is NotDeclared
// with the error's debug rendering (`Runtime("...")`).
ApiError declared_availability_error(const ovapp::OvAppError& error);

}  // namespace orvane::logic::surface
